// How processes that use the library end: each exit path runs in a process
// of its own (a C program linked with the library, one that loads it with
// dlopen, the Python interpreter) and is judged by its exit status, its
// standard error and the protocol the library wrote until its unload.
#include "common/child_process.h"
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

using zeltest::ChildResult;
using zeltest::Lines;
using zeltest::TempDir;

namespace {

const std::string kSanitizer = ZELCOMM_SANITIZER;

// A number printed by a host on its line "<key> <number>", or with a label
// on "<key> ... <label> <number> ..."; -1 when there is none.
long long Printed(const std::string& out, const std::string& key, const std::string& label = "") {
    for (const std::string& line : Lines(out)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != key) continue;
        if (!label.empty())
            while (words >> word && word != label) {
            }
        long long value = -1;
        words >> value;
        return value;
    }
    return -1;
}

// The interpreter carries no sanitizer runtime: under AddressSanitizer it
// is preloaded (added to `env`); under another sanitizer Python cannot load
// the library at all.
bool PythonCanLoadTheLibrary(std::vector<std::string>& env) {
    if (kSanitizer.empty()) return true;
    if (kSanitizer != "address" || std::string(ZELCOMM_ASAN_RUNTIME).empty()) return false;
    env.push_back("LD_PRELOAD=" ZELCOMM_ASAN_RUNTIME);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the interpreter's own allocations at exit
    return true;
}

std::string PythonSkipReason() {
    return kSanitizer == "address" ? "no AddressSanitizer runtime found to preload"
                                   : "an uninstrumented interpreter cannot load a library built with " + kSanitizer;
}

class ExitPath : public ::testing::Test {
protected:
    // The configuration the child's library reads: the protocol with trace
    // lines (64) and its end line (4).
    void Configure(const std::string& more) {
        dir_.Write("ZELCOMM.INI", "[Startup]\nProtocol=68\n" + more);
    }

    ChildResult Run(const std::vector<std::string>& argv, std::vector<std::string> env = {}) {
        env.push_back("ZELCOMM_INI=" + dir_.File("ZELCOMM.INI"));
        env.push_back("ZELCOMM_PROTOCOL_DIR=" + dir_.path());
        return zeltest::RunChild(argv, env, dir_);
    }

    // Status 0, nothing on standard error, and a protocol that went through
    // the unload: the controller disconnected and destroyed, the file closed
    // with its end line.
    void ExpectCleanEnd(const ChildResult& r, bool controllerDestroyed = true) {
        EXPECT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "standard error of the child";
        const std::string protocol = zeltest::ReadWholeFile(dir_.File("Protocol.dat"));
        if (controllerDestroyed) {
            EXPECT_NE(protocol.find("[TKvSerial::CloseIt(), WaitForReplyThread->Waiting?]"), std::string::npos)
                << "the unload disconnected";
            EXPECT_NE(protocol.find("[TController0::~TController() done]"), std::string::npos);
        }
        const size_t end = protocol.rfind("[Protocol terminated: ");
        ASSERT_NE(end, std::string::npos) << "protocol without its end line:\n" << Tail(protocol);
        EXPECT_EQ(protocol.find('[', end + 1), std::string::npos) << "lines after the end line";
    }

    // Each of the controllers made by handle was destroyed before the end.
    void ExpectHandlesDestroyed(std::initializer_list<long long> numbers) {
        const std::string protocol = zeltest::ReadWholeFile(dir_.File("Protocol.dat"));
        for (long long number : numbers) {
            EXPECT_NE(protocol.find("[TController" + std::to_string(number) + "::~TController() done]"),
                      std::string::npos)
                << "controller " << number << " was not destroyed";
        }
    }

    static std::string Tail(const std::string& text) {
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }

    TempDir dir_;
};

// zelsim on a pseudo-terminal, linked to <dir>/line: the library's COM1.
class Zelsim {
public:
    explicit Zelsim(const TempDir& dir) : link_(dir.File("line")) {
        std::vector<std::string> args = {ZELSIM_PATH, "--link", link_, "--identify", "Varne x 224 1 5", "--fast"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, ZELSIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        struct stat st {};
        for (int i = 0; i < 2000 && ::lstat(link_.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~Zelsim() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& Link() const { return link_; }
    bool Running() const { return pid_ > 0; }

private:
    std::string link_;
    pid_t pid_ = -1;
};

TEST_F(ExitPath, LinkedMainReturnsWithTheDemoControllerOpen) {
    Configure("Mode=DEMO\n");
    ExpectCleanEnd(Run({ZEL_HOST_LINKED, "open-and-return", "1"}));
}

TEST_F(ExitPath, LinkedMainReturnsWithALineToZelsimOpen) {
    Zelsim zelsim(dir_);
    ASSERT_TRUE(zelsim.Running());
    Configure("[Ports]\nCOM1=" + zelsim.Link() + "\n");
    ExpectCleanEnd(Run({ZEL_HOST_LINKED, "open-and-return", "1"}));
    const std::string protocol = zeltest::ReadWholeFile(dir_.File("Protocol.dat"));
    EXPECT_NE(protocol.find("[TKvSerial::CloseIt()"), std::string::npos);
}

TEST_F(ExitPath, DlopenSessionAndExitWithoutDlclose) {
    Configure("Mode=DEMO\n");
    ExpectCleanEnd(Run({ZEL_HOST_DLOPEN, ZELCOMM_SHARED_LIBRARY_PATH, "exit-without-dlclose"}));
}

// Each cycle also checks that dlclose unloaded the library and that the
// reload starts fresh (the host fails otherwise).
TEST_F(ExitPath, HundredDlopenDlcloseCyclesLeaveNothingBehind) {
    Configure("Mode=DEMO\n");
    const ChildResult r = Run({ZEL_HOST_DLOPEN, ZELCOMM_SHARED_LIBRARY_PATH, "cycles", "100"});
    ExpectCleanEnd(r);
    ASSERT_NE(Printed(r.out, "after-10"), -1) << r.out;
    EXPECT_EQ(Printed(r.out, "after-last", "fds"), Printed(r.out, "after-10", "fds")) << r.out;
    EXPECT_EQ(Printed(r.out, "after-last", "threads"), 1) << r.out;
    // AddressSanitizer keeps freed memory in quarantine; its leak check at
    // exit stands in for the resident size there.
    if (kSanitizer.empty()) {
        EXPECT_LE(Printed(r.out, "after-last", "rss-kb") - Printed(r.out, "after-10", "rss-kb"), 256) << r.out;
    }
}

// Another thread is inside a call when main exits: the process still ends
// at once and cleanly. The call of the other thread holds the line, so a
// second command is refused with 10 first.
struct WaitCase {
    const char* name;
    bool onLine;  // zelsim and a silent "clear"; else demo mode and Calibrate
    bool controllerDestroyed;
};

class ExitWhileWaiting : public ExitPath, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ExitWhileWaiting, EndsWithinASecond) {
    const WaitCase& p = GetParam();
    std::unique_ptr<Zelsim> zelsim;
    if (p.onLine) {
        zelsim = std::make_unique<Zelsim>(dir_);
        ASSERT_TRUE(zelsim->Running());
        Configure("TimeOut=30000\n[Ports]\nCOM1=" + zelsim->Link() + "\n");
    } else {
        Configure("Mode=DEMO\n");
    }
    const ChildResult r =
        Run(p.onLine ? std::vector<std::string>{ZEL_HOST_LINKED, "exit-while-waiting"}
                     : std::vector<std::string>{ZEL_HOST_LINKED, "exit-while-waiting", "calibrate"});
    ExpectCleanEnd(r, p.controllerDestroyed);
    EXPECT_EQ(Printed(r.out, "second-command"), 10) << r.out;
    const long long exitAt = Printed(r.out, "exit-at");
    ASSERT_GT(exitAt, 0) << r.out;
    EXPECT_LE(r.endMs - exitAt, 1000) << "ms from exit to the end of the process";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitWhileWaiting,
                         ::testing::Values(
                             // The wait on the line is ended by the unload.
                             WaitCase{"SilentLine", true, true},
                             // A demo calibration sleeps on: its state is kept.
                             WaitCase{"DemoCalibration", false, false}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST_F(ExitPath, MainReturnsWithAnAsynchronousCommandPending) {
    Configure("Mode=DEMO\n");
    ExpectCleanEnd(Run({ZEL_HOST_LINKED, "exit-async-pending"}));
}

TEST_F(ExitPath, WindowProcedureExitsFromInsideTheMessageDispatch) {
    Configure("Mode=DEMO\n");
    const ChildResult r = Run({ZEL_HOST_LINKED, "exit-from-window-procedure"});
    ExpectCleanEnd(r);
    EXPECT_EQ(Printed(r.out, "reply-collected"), 0) << r.out;
}

// Several controllers open at the end: the library's own, one made by
// handle with an asynchronous command pending, and one on zelsim's line
// whose command another thread awaits. Each is shut down by the unload.
TEST_F(ExitPath, LinkedMainReturnsWithSeveralControllersOpen) {
    Zelsim zelsim(dir_);
    ASSERT_TRUE(zelsim.Running());
    Configure("Mode=DEMO\nTimeOut=30000\n");
    const ChildResult r = Run({ZEL_HOST_LINKED, "several-open", zelsim.Link()});
    ExpectCleanEnd(r);
    const long long demo = Printed(r.out, "demo-controller"), line = Printed(r.out, "line-controller");
    ASSERT_GT(demo, 0) << r.out;
    ASSERT_GT(line, demo) << r.out;
    ExpectHandlesDestroyed({demo, line});
    const std::string protocol = zeltest::ReadWholeFile(dir_.File("Protocol.dat"));
    EXPECT_NE(protocol.find("C" + std::to_string(line) + "|[TController" + std::to_string(line) +
                            "::KvCCOMDisConnect() done]"),
              std::string::npos)
        << "the line's controller did not disconnect";
    const long long exitAt = Printed(r.out, "exit-at");
    ASSERT_GT(exitAt, 0) << r.out;
    EXPECT_LE(r.endMs - exitAt, 1000) << "ms from exit to the end of the process";
}

TEST_F(ExitPath, DlopenExitWithoutDlcloseAndSeveralControllersOpen) {
    Configure("Mode=DEMO\n");
    ExpectCleanEnd(Run({ZEL_HOST_DLOPEN, ZELCOMM_SHARED_LIBRARY_PATH, "several-without-dlclose"}));
    ExpectHandlesDestroyed({1, 2});
}

// The Python interpreter loads the library with ctypes; the session ends
// with the interpreter.
TEST_F(ExitPath, PythonCtypesSessionAndInterpreterExit) {
    std::vector<std::string> env;
    if (!PythonCanLoadTheLibrary(env)) GTEST_SKIP() << PythonSkipReason();
    Configure("Mode=DEMO\n");
    const std::string script =
        "import ctypes, sys\n"
        "lib = ctypes.CDLL(sys.argv[1])\n"
        "lib.ZelLastErrorText.restype = ctypes.c_char_p\n"
        "assert lib.InitController(1, 3, 1, 9600, 0, 0, 0) == 0, lib.ZelLastErrorText()\n"
        "assert lib.OpenController() == 0, lib.ZelLastErrorText()\n"
        "status = ctypes.c_int(-1)\n"
        "assert lib.GetStatus(ctypes.byref(status)) == 0, lib.ZelLastErrorText()\n"
        "print('status', status.value)\n";
    const ChildResult r = Run({"/usr/bin/python3", "-c", script, ZELCOMM_SHARED_LIBRARY_PATH}, env);
    ExpectCleanEnd(r);
    EXPECT_EQ(Printed(r.out, "status"), 0) << r.out;
}

// Two zelcomm.Controller objects open and moving when the interpreter
// ends: the package closes them before the library unloads.
TEST_F(ExitPath, PythonPackageWithTwoControllersOpenAtInterpreterExit) {
    std::vector<std::string> env = {"ZELCOMM_LIBRARY=" ZELCOMM_SHARED_LIBRARY_PATH};
    if (!PythonCanLoadTheLibrary(env)) GTEST_SKIP() << PythonSkipReason();
    Configure("Mode=DEMO\n");
    const std::string script =
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import zelcomm\n"
        "zelcomm.load()\n"
        "a = zelcomm.Controller(axes=2).open()\n"
        "b = zelcomm.Controller(axes=2).open()\n"
        "a.move_relative(3, 3)\n"
        "b.move_relative(-4, -4)\n"
        "print('controllers', a.number, b.number)\n";
    const ChildResult r = Run({"/usr/bin/python3", "-c", script, ZELCOMM_TEST_SOURCE_DIR "/../python"}, env);
    ExpectCleanEnd(r);
    ASSERT_GT(Printed(r.out, "controllers"), 0) << r.out;
    ExpectHandlesDestroyed({1, 2});
}

}  // namespace
