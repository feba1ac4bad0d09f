// Files, directories, the configuration file lookup and the port mapping.
#include "platform/zel_paths.h"
#include "platform/zel_serial_port.h"

#include "platform/zel_process_global.h"
#include "platform/zel_profile.h"
#include "platform/zel_system.h"

#include <zelcomm/zelcomm.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZELCOMM_LIBDIR_TO_DATADIR
// The build may set this. InstalledDataDirectory appends it to the library directory.
#define ZELCOMM_LIBDIR_TO_DATADIR "../share/zelcomm"
#endif

namespace zel {

namespace {

// Matched without regard to case by FindFileNoCase, so "zelcomm.ini" is found as well.
constexpr const char* kConfigFileName = "ZELCOMM.INI";
constexpr const char* kSystemConfigDirectory = "/etc/zelcomm/";
// The data directory relative to the library directory, from the install
// layout (lib/ or lib/x86_64-linux-gnu/ against share/zelcomm/).
constexpr const char* kLibraryToDataDirectory = ZELCOMM_LIBDIR_TO_DATADIR;

// An object inside this library: dladdr on its address names the file the
// library code was loaded from.
const char kLibraryAnchor = 0;

// The trailing slash is kept: "/usr/lib/libx.so" gives "/usr/lib/". A path without any slash gives
// an empty string.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// readlink does not add a terminator and fills at most the buffer. A result as long as the buffer
// may be cut off, so the buffer doubles from 256 to 512 and onward, and the function gives up with
// an empty string once it reaches 65536.
std::string ReadExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n < 0) {
            SetLastError(errno);
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        if (buffer.size() >= 65536) return std::string();
        buffer.resize(buffer.size() * 2);  // may have been cut: try again larger
    }
}

// dladdr1 with RTLD_DL_LINKMAP also returns the link map of the object holding kLibraryAnchor. The
// path is made canonical with realpath, and if that fails the name is returned as dladdr reported
// it.
std::string ResolveLibraryPath() {
    Dl_info info{};
    struct link_map* map = nullptr;
    if (::dladdr1(&kLibraryAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !info.dli_fname) {
        return std::string();
    }
    // The main program's link map has an empty name: the library code is
    // linked into the executable itself.
    if (!map || !map->l_name || map->l_name[0] == '\0' || info.dli_fname[0] == '\0') {
        return std::string();
    }
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty directory gives the name alone, so lookups relative to the current directory keep
// working.
std::string Join(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Released by the unload hook only, as ZelConfigPath hands out its text.
struct CachedPaths {
    std::mutex mutex;
    bool configKnown = false;  // the members below are guarded by mutex
    std::string config;
    bool portsKnown = false;
    // The device paths of COM1 to COM8 from [Ports] or their defaults, at index port - 1.
    std::array<std::string, 8> ports;
    std::array<std::string, 8> named;  // SetPortName: before [Ports]
};

ProcessGlobal<CachedPaths> gCachedPaths;
CachedPaths& Cache() { return gCachedPaths.Get(); }
std::mutex& PathMutex() { return Cache().mutex; }

// The executable's directory and the library's own path, found once.
struct FixedPaths {
    std::once_flag once;
    std::string executableDirectory;
    std::string libraryPath;
};

ProcessGlobal<FixedPaths> gFixedPaths;

// call_once runs both lookups once per process, even with concurrent first callers. An empty
// result from a failed lookup is kept and never retried.
const FixedPaths& Fixed() {
    FixedPaths& paths = gFixedPaths.Get();
    std::call_once(paths.once, [&paths] {
        paths.executableDirectory = DirectoryOf(ReadExecutablePath());
        paths.libraryPath = ResolveLibraryPath();
    });
    return paths;
}

// A variable that is unset and one set to an empty string are treated alike.
const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string WithSlash(std::string directory) {
    if (!directory.empty() && directory.back() != '/') directory += '/';
    return directory;
}

// An XDG base directory: the variable when it holds an absolute path (a
// relative one is ignored, as freedesktop.org's rule says), else $HOME +
// fallback.
// Empty when neither is known.
std::string XdgDirectory(const char* variable, const char* homeFallback) {
    // For example, XDG_CONFIG_HOME=cfg is relative and is ignored, so HOME=/home/u gives
    // "/home/u/.config/".
    if (const char* value = NonEmptyEnv(variable)) {
        if (value[0] == '/') return WithSlash(value);
    }
    if (const char* home = NonEmptyEnv("HOME")) return WithSlash(home) + homeFallback;
    return std::string();
}

// ZELCOMM_INI is returned as given, without checking that the file exists. Otherwise the first
// directory in search order that holds a case-insensitive match wins.
std::string LookUpConfigPath() {
    if (const char* named = NonEmptyEnv("ZELCOMM_INI")) return named;
    for (const std::string& dir : ConfigSearchDirectories()) {
        std::string found = FindFileNoCase(dir, kConfigFileName);
        if (!found.empty()) return found;
    }
    return std::string();
}

// Creating files in a directory needs both write and search permission, so both are checked.
bool DirectoryWritable(const std::string& directory) {
    return !directory.empty() && ::access(directory.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string ExecutableDirectory() { return Fixed().executableDirectory; }

std::string LibraryPath() { return Fixed().libraryPath; }

std::string LibraryDirectory() { return DirectoryOf(LibraryPath()); }

// The exact spelling wins at once. Among several case variants without an exact match, the lowest
// in byte order wins, so "Zelcomm.Ini" beats "zelcomm.ini" whatever order readdir gives.
// Directories with a matching name are skipped, and an empty directory means the current one.
std::string FindFileNoCase(const std::string& directory, const std::string& name) {
    if (name.empty()) return std::string();
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) {
        SetLastError(errno);
        return std::string();
    }
    std::string best;
    bool exact = false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* candidate = entry->d_name;
        if (::strcasecmp(candidate, name.c_str()) != 0) continue;
        if (IsDirectory(Join(directory, candidate))) continue;
        if (name == candidate) {
            best = candidate;
            exact = true;
            break;
        }
        if (!exact && (best.empty() || best > std::string(candidate))) best = candidate;
    }
    ::closedir(dir);
    return best.empty() ? std::string() : Join(directory, best);
}

// The lookup runs once and its result is cached. The returned reference is to the cached string,
// whose contents change after ResetConfigPath and the next lookup.
const std::string& ConfigPath() {
    std::lock_guard<std::mutex> lock(PathMutex());
    CachedPaths& cache = Cache();
    if (!cache.configKnown) {
        cache.config = LookUpConfigPath();
        cache.configKnown = true;
    }
    return cache.config;
}

// The next ConfigPath call searches again, so a changed ZELCOMM_INI or a newly created file is
// picked up.
void ResetConfigPath() {
    std::lock_guard<std::mutex> lock(PathMutex());
    CachedPaths& cache = Cache();
    cache.configKnown = false;
    cache.config.clear();
}

// The order is library directory, executable directory, user configuration, then /etc/zelcomm/;
// empty entries are skipped. A library in /usr/lib/ and a program in /usr/bin/ give "/usr/lib/",
// "/usr/bin/", "$HOME/.config/zelcomm/", "/etc/zelcomm/".
std::vector<std::string> ConfigSearchDirectories() {
    std::vector<std::string> directories;
    for (const std::string& dir : {LibraryDirectory(), ExecutableDirectory()}) {
        if (!dir.empty()) directories.push_back(dir);
    }
    const std::string userConfig = XdgDirectory("XDG_CONFIG_HOME", ".config/");
    if (!userConfig.empty()) directories.push_back(userConfig + "zelcomm/");
    directories.push_back(kSystemConfigDirectory);
    return directories;
}

std::string ConfigNotFoundText() {
    std::string places;
    for (const std::string& dir : ConfigSearchDirectories()) places += (places.empty() ? "" : ", ") + dir;
    return std::string("no settings file ") + kConfigFileName + " was found (looked in " + places +
           "): the library runs on its defaults; put one in one of these places or name it with ZELCOMM_INI";
}

// Opening the file and reading one byte shows the error a later read would meet, such as EACCES
// from open or EISDIR from read. An empty result means there is nothing to report.
std::string ConfigReadProblem(const std::string& path) {
    if (path.empty()) return std::string();
    int error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
    } else {
        char byte;
        if (::read(fd, &byte, 1) < 0) error = errno;
        ::close(fd);
    }
    // A file named by ZELCOMM_INI that does not exist reads as empty, as it
    // always did.
    if (error == 0 || error == ENOENT) return std::string();
    return "cannot read settings file " + path + ": " + PlainErrorText(error) +
           "; the library runs on its defaults (make it a readable file, e.g. chmod a+r, or name another "
           "with ZELCOMM_INI)";
}

std::string InstalledDataDirectory() {
    const std::string libraryDir = LibraryDirectory();
    if (libraryDir.empty()) return std::string();
    // The result is not normalised: "/usr/lib/" gives "/usr/lib/../share/zelcomm/".
    return WithSlash(libraryDir + kLibraryToDataDirectory);
}

// The order is ZELCOMM_PROTOCOL_DIR, then the executable directory if it is writable, then the XDG
// state directory plus "zelcomm/". With no state directory known, the executable directory is
// returned even though it is not writable.
std::string ProtocolDirectory(bool create) {
    if (const char* named = NonEmptyEnv("ZELCOMM_PROTOCOL_DIR")) return WithSlash(named);
    const std::string executableDir = ExecutableDirectory();
    if (DirectoryWritable(executableDir)) return executableDir;
    const std::string stateDir = XdgDirectory("XDG_STATE_HOME", ".local/state/");
    if (stateDir.empty()) return executableDir;
    const std::string directory = stateDir + "zelcomm/";
    if (create) MakeDirectories(directory);  // a failure shows when the file is created
    return directory;
}

// The hint depends on whether the user named the directory through ZELCOMM_PROTOCOL_DIR.
std::string ProtocolPlaceHint(const std::string& directory) {
    if (NonEmptyEnv("ZELCOMM_PROTOCOL_DIR")) {
        return "Create the directory " + directory +
               " (mkdir -p) or set ZELCOMM_PROTOCOL_DIR to a directory you can write to";
    }
    return "Set ZELCOMM_PROTOCOL_DIR to a directory you can write to, or switch the protocol off "
           "(Protocol=0 in the settings file)";
}

// An empty result means nothing to report: either the directory exists, or it was named by the
// user, or it has just been created.
std::string ProtocolDirectoryProblem(const std::string& directory) {
    // A directory named by the user is not created: the hint asks for it.
    if (NonEmptyEnv("ZELCOMM_PROTOCOL_DIR") || IsDirectory(directory)) return std::string();
    if (MakeDirectories(directory)) return std::string();
    return "cannot create directory " + directory + ": " + PlainErrorText(LastError());
}

// Each prefix ending at a slash is created with mode 0700. "a/b/" tries "a", then "a/b", then
// "a/b/" itself. A leading '/' gives an empty first prefix, which is skipped. EEXIST is accepted
// here, and the check after the loop catches a step that exists but is no directory.
bool MakeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && !IsDirectory(partial) && ::mkdir(partial.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            SetLastError(errno);
            return false;
        }
        start = slash + 1;
    }
    if (IsDirectory(path)) return true;
    SetLastError(ENOTDIR);  // every step existed, the last one is no directory
    return false;
}

// stat follows symbolic links, so a link whose target is missing counts as missing.
bool FileExists(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    SetLastError(errno);
    return false;
}

// Only character devices count: a regular file or a missing path gives false.
bool IsCharacterDevice(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    return S_ISCHR(st.st_mode);
}

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        SetLastError(errno);
        return std::string();
    }
    return resolved;
}

bool DeleteFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    SetLastError(errno);
    return false;
}

bool MoveFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    SetLastError(errno);
    return false;
}

bool FileModificationTime(const std::string& path, std::time_t& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    out = st.st_mtime;
    return true;
}

std::string PortDevicePath(int port) {
    if (port < 1 || port > 8) return std::string();
    const std::string config = ConfigPath();  // takes the lock itself
    std::lock_guard<std::mutex> lock(PathMutex());
    CachedPaths& cache = Cache();
    // A name set by SetPortName takes precedence over [Ports] and is kept across ResetPortMapping.
    if (!cache.named[static_cast<size_t>(port - 1)].empty()) return cache.named[static_cast<size_t>(port - 1)];
    if (!cache.portsKnown) {
        // All eight entries are read at once and cached. For example, COM3 with no entry becomes
        // "/dev/ttyS2".
        const Profile profile = Profile::Load(config);
        for (int n = 1; n <= 8; ++n) {
            const std::string key = "COM" + std::to_string(n);
            std::string path = profile.ReadString("Ports", key, "");
            if (path.empty()) path = "/dev/ttyS" + std::to_string(n - 1);
            cache.ports[static_cast<size_t>(n - 1)] = path;
        }
        cache.portsKnown = true;
    }
    return cache.ports[static_cast<size_t>(port - 1)];
}

// Setting an empty name removes the override again, since PortDevicePath only uses names that are
// not empty.
bool SetPortName(int port, const std::string& name) {
    if (port < 1 || port > 8) return false;
    std::lock_guard<std::mutex> lock(PathMutex());
    Cache().named[static_cast<size_t>(port - 1)] = name;
    return true;
}

// Names set by SetPortName are kept. The next PortDevicePath reads the profile again from the path
// ConfigPath has cached, which changes only after ResetConfigPath.
void ResetPortMapping() {
    std::lock_guard<std::mutex> lock(PathMutex());
    CachedPaths& cache = Cache();
    cache.portsKnown = false;
    for (std::string& path : cache.ports) path.clear();
}

// Ports outside 1 to 8 map to an empty path and give false.
bool PortPresent(int port) {
    const std::string path = PortDevicePath(port);
    if (path.empty()) return false;
    // A network port is there as far as the machine can tell; connecting
    // shows whether the server is.
    if (SerialPort::IsNetworkPath(path)) return true;
    return IsCharacterDevice(path);
}

}  // namespace zel
