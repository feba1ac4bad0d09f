/*
 * Checks the platform path helpers: where the executable and library live, case-insensitive file
 * lookup, the search for the settings file, the choice of protocol directory, directory creation,
 * file operations with their error codes, and the COM port mapping. The settings path and the port
 * mapping are both cached per process, so the ConfigLookup fixture resets them before and after
 * each test. Environment variables are changed only through ScopedEnv, which restores each one
 * when its scope ends. The shared-library lookup runs in a child process under EXPECT_EXIT, so the
 * loaded copy cannot disturb the test process.
 */
#include "platform/zel_paths.h"

#include "common/test_util.h"
#include "platform/zel_system.h"

#include <zelcomm/zelcomm.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace zel {
namespace {

using zeltest::ScopedEnv;
using zeltest::TempDir;

// Resolves symbolic links and relative parts so the path compares equal to an absolute one the
// library reports; an empty string comes back when realpath fails, e.g. for a missing path.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The result is absolute and ends in a slash, so a file name can be appended directly, as dir +
// "tst_paths" does.
TEST(Directories, ExecutableDirectoryHoldsThisTest) {
    const std::string dir = ExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(FileExists(dir + "tst_paths"));
}

TEST(Directories, NoLibraryDirectoryWhenLinkedIntoTheExecutable) {
    EXPECT_EQ(LibraryPath(), "");
    EXPECT_EQ(LibraryDirectory(), "");
}

// Only whole names match ("zelcomm.in" finds nothing), a trailing slash on the directory is
// accepted, and a directory entry is never returned even when its name matches.
TEST(FindFileNoCase, MatchesNamesWithoutRegardToCase) {
    TempDir dir;
    dir.Write("Zelcomm.ini", "");
    dir.Write("QUBRACOM.DAT", "");
    ASSERT_EQ(::mkdir(dir.File("protocol.dat").c_str(), 0700), 0);

    EXPECT_EQ(FindFileNoCase(dir.path(), "ZELCOMM.INI"), dir.File("Zelcomm.ini"));
    EXPECT_EQ(FindFileNoCase(dir.path() + "/", "zelcomm.INI"), dir.File("Zelcomm.ini"));
    EXPECT_EQ(FindFileNoCase(dir.path(), "zelcomm.in"), "");
    EXPECT_EQ(FindFileNoCase(dir.path(), "Protocol.dat"), "");  // a directory
    EXPECT_EQ(FindFileNoCase(dir.File("missing"), "Zelcomm.ini"), "");
    EXPECT_EQ(FindFileNoCase(dir.path(), ""), "");

    // An exact match wins over another spelling.
    dir.Write("zelcomm.ini", "");
    // With both Zelcomm.ini and zelcomm.ini present, each exact spelling returns itself, so the
    // result does not depend on the order of directory entries.
    EXPECT_EQ(FindFileNoCase(dir.path(), "zelcomm.ini"), dir.File("zelcomm.ini"));
    EXPECT_EQ(FindFileNoCase(dir.path(), "Zelcomm.ini"), dir.File("Zelcomm.ini"));

    // An empty directory is the current one.
    char cwd[PATH_MAX];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // The old working directory is restored before the result is checked, so a failed expectation
    // cannot leave later tests inside a directory that TempDir removes. With an empty directory
    // the result is the bare relative name, e.g. "QUBRACOM.DAT".
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string found = FindFileNoCase("", "qubracom.dat");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(found, "QUBRACOM.DAT");
}

// Resetting in both SetUp and TearDown keeps one test's cached settings path or port mapping from
// leaking into the next.
class ConfigLookup : public testing::Test {
protected:
    void SetUp() override {
        ResetConfigPath();
        ResetPortMapping();
    }
    void TearDown() override {
        ResetConfigPath();
        ResetPortMapping();
    }
};

// The variable's value is returned without checking that the file exists, and the C entry point
// ZelConfigPath reports the same path.
TEST_F(ConfigLookup, VariableNamesTheFileEvenIfMissing) {
    TempDir dir;
    dir.Write("ZELCOMM.INI", "");  // not looked for: the variable decides
    ScopedEnv env("ZELCOMM_INI", dir.File("other.ini").c_str());
    EXPECT_EQ(ConfigPath(), dir.File("other.ini"));
    EXPECT_EQ(std::string(ZelConfigPath()), dir.File("other.ini"));
}

// After the program's own places (none holds a settings file in the build
// tree): the user's XDG place, then /etc/zelcomm/. A relative
// XDG_CONFIG_HOME is ignored, as the XDG rules say.
TEST_F(ConfigLookup, UserPlaceAfterTheProgramsOwn) {
    TempDir dir;
    const std::string xdg = dir.File("xdg");
    const std::string home = dir.File("home");
    ASSERT_TRUE(MakeDirectories(xdg + "/zelcomm") && MakeDirectories(home + "/.config/zelcomm"));
    const std::string inXdg = dir.Write("xdg/zelcomm/zelcomm.ini", "");
    const std::string inHome = dir.Write("home/.config/zelcomm/ZELCOMM.INI", "");
    // An absolute XDG_CONFIG_HOME is used directly. When it is unset, empty or relative, the
    // lookup falls back to $HOME/.config/zelcomm/, where the upper-case ZELCOMM.INI is still
    // found.
    struct Case {
        const char* xdgConfigHome;
        std::string expected;
    } cases[] = {
        {xdg.c_str(), inXdg},
        {nullptr, inHome},
        {"", inHome},
        {"relative/config", inHome},
    };
    ScopedEnv noIni("ZELCOMM_INI", nullptr);
    ScopedEnv homeEnv("HOME", home.c_str());
    for (const Case& c : cases) {
        ScopedEnv xdgEnv("XDG_CONFIG_HOME", c.xdgConfigHome);
        // ConfigPath keeps its first decision, so without a reset every case would see the first
        // case's result.
        ResetConfigPath();
        EXPECT_EQ(ConfigPath(), c.expected) << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)");
        EXPECT_EQ(std::string(ZelConfigPath()), c.expected);
        // A successful lookup leaves no error text behind.
        EXPECT_STREQ(ZelLastErrorText(), "");
    }
}

TEST_F(ConfigLookup, NoneFoundIsEmptyAndSaysWhereItLooked) {
    // A file in /etc/zelcomm/ would be found last and make the empty result impossible, so the
    // test skips instead of failing.
    if (!FindFileNoCase(std::string("/etc/zelcomm/"), "ZELCOMM.INI").empty())
        GTEST_SKIP() << "this machine has a settings file in /etc/zelcomm/";
    TempDir dir;
    // An empty ZELCOMM_INI names no file: the search still runs and ends empty.
    ScopedEnv noIni("ZELCOMM_INI", "");
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ConfigPath(), "");
    EXPECT_STREQ(ZelConfigPath(), "");
    const std::string reason = ZelLastErrorText();
    // The error text has to name every place searched, the variable included, so a user can tell
    // where to put the file.
    for (const std::string& place : {ExecutableDirectory(), dir.path() + "/.config/zelcomm/",
                                     std::string("/etc/zelcomm/"), std::string("ZELCOMM_INI")}) {
        EXPECT_NE(reason.find(place), std::string::npos) << place << " missing in: " << reason;
    }
    // ConfigNotFoundText builds the same message that ZelConfigPath left as the last error.
    EXPECT_EQ(ConfigNotFoundText(), reason);
}

TEST_F(ConfigLookup, UnreadableFileSaysPathAndReason) {
    TempDir dir;
    const std::string readable = dir.Write("ok.ini", "[Startup]\n");
    // A directory cannot be read as a file, even by root.
    ASSERT_EQ(::mkdir(dir.File("dir.ini").c_str(), 0700), 0);
    // A readable file, a missing one and an empty path all give no problem text. Only the
    // existing-but-unreadable directory below produces a message.
    EXPECT_EQ(ConfigReadProblem(readable), "");
    EXPECT_EQ(ConfigReadProblem(dir.File("missing.ini")), "");  // reads as empty, as always
    EXPECT_EQ(ConfigReadProblem(""), "");
    ScopedEnv env("ZELCOMM_INI", dir.File("dir.ini").c_str());
    EXPECT_EQ(std::string(ZelConfigPath()), dir.File("dir.ini"));
    const std::string reason = ZelLastErrorText();
    // rfind(..., 0) == 0 checks that the message starts with the path and the system's reason;
    // anything after that is allowed.
    EXPECT_EQ(reason.rfind("cannot read settings file " + dir.File("dir.ini") + ": Is a directory", 0), 0u)
        << reason;
}

TEST_F(ConfigLookup, DecidedOnceUntilReset) {
    ScopedEnv first("ZELCOMM_INI", "/first.ini");
    EXPECT_EQ(ConfigPath(), "/first.ini");
    ScopedEnv second("ZELCOMM_INI", "/second.ini");
    // The second value is ignored because the first decision is cached; ResetConfigPath makes the
    // next call read the environment again.
    EXPECT_EQ(ConfigPath(), "/first.ini");
    ResetConfigPath();
    EXPECT_EQ(ConfigPath(), "/second.ini");
}

// In a child process: loads a copy of the shared library and checks the
// configuration path it decides on. Exit code 0 means it matched.
void LoadLibraryAndCheckConfigPath(const std::string& library, const std::string& expected) {
    // RTLD_LOCAL keeps the copy's symbols out of the global scope, and dlsym on its handle then
    // finds the copy's own ZelConfigPath rather than the one linked into the test.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        // _Exit ends the child without running the test process's destructors or atexit handlers.
        // The codes 2, 3 and 4 separate a failed dlopen, a missing symbol and a wrong path.
        std::_Exit(2);
    }
    auto configPath = reinterpret_cast<const char* (*)()>(::dlsym(handle, "ZelConfigPath"));
    if (!configPath) std::_Exit(3);
    const std::string got = configPath();
    if (got != expected) {
        std::fprintf(stderr, "config path %s, expected %s\n", got.c_str(), expected.c_str());
        std::_Exit(4);
    }
    std::_Exit(0);
}

TEST_F(ConfigLookup, SharedLibraryLooksBesideItself) {
    TempDir dir;
    // The library is copied into the temporary directory, so the only settings file beside it is
    // the one the test writes there.
    const std::string bytes = zeltest::ReadWholeFile(ZELCOMM_SHARED_LIBRARY_PATH);
    ASSERT_FALSE(bytes.empty()) << ZELCOMM_SHARED_LIBRARY_PATH;
    const std::string library = dir.Write("libzelcomm.so.1", bytes);
    // The expected path uses the resolved directory, because the temporary directory may sit below
    // a symbolic link.
    const std::string real = RealPath(dir.path());
    ScopedEnv noIni("ZELCOMM_INI", nullptr);
    ScopedEnv protocol("ZELCOMM_PROTOCOL_DIR", dir.path().c_str());

    // Nothing there yet (nor in the user's place): no settings file.
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    // This check runs only without a system-wide file, which would otherwise be found when the
    // library's directory and the user's place hold none.
    if (FindFileNoCase(std::string("/etc/zelcomm/"), "ZELCOMM.INI").empty()) {
        EXPECT_EXIT(LoadLibraryAndCheckConfigPath(library, ""), testing::ExitedWithCode(0), "");
    }
    // Any spelling of the name is found.
    dir.Write("Zelcomm.ini", "[Startup]\n");
    // The path keeps the spelling found on disk, "Zelcomm.ini", although a different spelling was
    // searched for.
    EXPECT_EXIT(LoadLibraryAndCheckConfigPath(library, real + "/Zelcomm.ini"),
                testing::ExitedWithCode(0), "");
}

TEST(ProtocolDirectory, VariableOrWritableExecutableDirectory) {
    {
        ScopedEnv env("ZELCOMM_PROTOCOL_DIR", "/var/tmp/zel");
        // A trailing slash is added when the value lacks one, and the hint for that place includes
        // a mkdir -p command.
        EXPECT_EQ(ProtocolDirectory(), "/var/tmp/zel/");
        EXPECT_NE(ProtocolPlaceHint("/var/tmp/zel/").find("mkdir -p"), std::string::npos);
    }
    {
        ScopedEnv env("ZELCOMM_PROTOCOL_DIR", "/var/tmp/zel/");
        EXPECT_EQ(ProtocolDirectory(), "/var/tmp/zel/");
    }
    // The build directory of this test can be written to. (An unwritable
    // one, which sends the protocol to $XDG_STATE_HOME/zelcomm/, is tried
    // by the install test as an unprivileged user.)
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        // An empty and an unset variable both fall back to the executable's directory.
        ScopedEnv env("ZELCOMM_PROTOCOL_DIR", value);
        EXPECT_EQ(ProtocolDirectory(), ExecutableDirectory());
    }
}

TEST(Directories, MakeDirectoriesCreatesTheMissingParents) {
    TempDir dir;
    // The call succeeds with or without a trailing slash, and also when every directory already
    // exists.
    EXPECT_TRUE(MakeDirectories(dir.File("a/b/c/")));
    EXPECT_TRUE(MakeDirectories(dir.File("a/b/c")));  // already there
    struct stat st;
    ASSERT_EQ(::stat(dir.File("a/b").c_str(), &st), 0);
    // New directories get mode 0700, as the intermediate a/b shows.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string file = dir.Write("plain", "");
    // A regular file in the middle of the path makes creation fail, with ENOTDIR left in
    // LastError.
    EXPECT_FALSE(MakeDirectories(file + "/below"));
    EXPECT_EQ(LastError(), ENOTDIR);
}

TEST(Files, DeleteMoveAndTimes) {
    TempDir dir;
    const std::string a = dir.Write("Protocol.dat", "new");
    const std::string b = dir.Write("Protocol.bak", "old");

    const std::time_t stamp = 1046873229;
    const utimbuf times{stamp, stamp};
    // utime sets both access and modification time to the fixed stamp, so FileModificationTime can
    // be compared exactly.
    ASSERT_EQ(::utime(a.c_str(), &times), 0);
    std::time_t mtime = 0;
    EXPECT_TRUE(FileModificationTime(a, mtime));
    EXPECT_EQ(mtime, stamp);

    // MoveFile overwrites an existing target, so the backup ends up holding "new".
    EXPECT_TRUE(MoveFile(a, b));  // replaces the old backup
    EXPECT_FALSE(FileExists(a));
    EXPECT_EQ(zeltest::ReadWholeFile(b), "new");
    EXPECT_TRUE(DeleteFile(b));
    EXPECT_FALSE(FileExists(b));

    // Failures leave the reason in LastError.
    struct Failing {
        const char* what;
        bool (*call)(const std::string&);
    } failing[] = {
        {"DeleteFile", [](const std::string& p) { return DeleteFile(p); }},
        {"MoveFile", [](const std::string& p) { return MoveFile(p, p + ".x"); }},
        {"FileModificationTime", [](const std::string& p) { std::time_t t; return FileModificationTime(p, t); }},
        {"FileExists", [](const std::string& p) { return FileExists(p); }},
    };
    // Each call gets the path removed above; clearing LastError first means ENOENT must come from
    // that call and not from an earlier failure.
    for (const Failing& f : failing) {
        SetLastError(0);
        EXPECT_FALSE(f.call(a)) << f.what;
        EXPECT_EQ(LastError(), ENOENT) << f.what;
    }
}

TEST(Files, CharacterDevices) {
    TempDir dir;
    const std::string regular = dir.Write("plain", "x");
    // A link to /dev/null counts as a character device, so the check follows symbolic links.
    ASSERT_EQ(::symlink("/dev/null", dir.File("by-id-link").c_str()), 0);
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {"/dev/null", true},     {dir.File("by-id-link"), true}, {regular, false},
        {dir.path(), false},     {dir.File("missing"), false},   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsCharacterDevice(c.path), c.expected) << c.path;
}

// Ports reuses ConfigLookup's reset of the cached settings path and port mapping.
class Ports : public ConfigLookup {};

TEST_F(Ports, MappingFromTheConfigurationFile) {
    TempDir dir;
    // grantpt and unlockpt must both succeed before the slave path from ptsname can be opened; the
    // slave is a character device on any machine.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const std::string regular = dir.Write("not-a-device", "");

    // CRLF line ends and mixed-case section and key names such as "[ports]" and "com2" are read
    // like "[Ports]" and "COM2".
    const std::string ini = dir.Write("zelcomm.ini",
                                      "[ports]\r\n"
                                      "com2 = /dev/null\r\n"
                                      "COM3=tcp://192.0.2.1:4001\r\n"
                                      "COM4=" + dir.File("missing-tty") + "\r\n"
                                      "COM5=" + regular + "\r\n"
                                      "COM6=" + slave + "\r\n"
                                      "COM7=\r\n"
                                      "COM8=RFC2217://[::1]:4002\r\n");
    ScopedEnv env("ZELCOMM_INI", ini.c_str());

    // A network URL of either case and any character device, including a pty slave, count as
    // present; a missing path or a regular file does not. Ports 0, 9, -1 and INT_MIN get no path
    // at all.
    struct Case {
        int port;
        std::string path;
        bool present;
    } cases[] = {
        {2, "/dev/null", true},
        {3, "tcp://192.0.2.1:4001", true},
        {4, dir.File("missing-tty"), false},
        {5, regular, false},
        {6, slave, true},  // a pseudo-terminal counts
        {8, "RFC2217://[::1]:4002", true},
        {0, "", false},
        {9, "", false},
        {-1, "", false},
        {INT_MIN, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortDevicePath(c.port), c.path) << "COM" << c.port;
        EXPECT_EQ(PortPresent(c.port), c.present) << "COM" << c.port;
    }
    // Ports without a value keep their standard device.
    EXPECT_EQ(PortDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(PortDevicePath(7), "/dev/ttyS6");
    ::close(master);
}

TEST_F(Ports, MappingIsCachedUntilReset) {
    TempDir dir;
    const std::string ini = dir.Write("zelcomm.ini", "[Ports]\nCOM2=/dev/null\n");
    ScopedEnv env("ZELCOMM_INI", ini.c_str());
    EXPECT_EQ(PortDevicePath(2), "/dev/null");
    dir.Write("zelcomm.ini", "[Ports]\nCOM2=/dev/zero\n");
    // Rewriting the file changes nothing until ResetPortMapping, since the mapping is read once
    // and cached.
    EXPECT_EQ(PortDevicePath(2), "/dev/null");
    ResetPortMapping();
    EXPECT_EQ(PortDevicePath(2), "/dev/zero");
}

}  // namespace
}  // namespace zel
