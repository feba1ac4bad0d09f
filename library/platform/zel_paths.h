// Files, directories and the configuration lookup.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zel {

// Directory of the running executable (/proc/self/exe), with trailing '/'.
std::string ExecutableDirectory();
// Directory of the loaded libzelcomm.so (dladdr), with trailing '/'; empty when
// the library code is linked statically into the executable (tests).
std::string LibraryDirectory();
// Full path of the loaded libzelcomm.so, empty when linked statically.
std::string LibraryPath();

// Looks for a file in a directory, matching its name without regard to case
// (ASCII). An empty directory is the current one. Returns the directory joined
// with the name found, or empty. An exact match is preferred; among several
// other matches the one first in byte order is taken. Directories with a
// matching name are skipped.
std::string FindFileNoCase(const std::string& directory, const std::string& name);

// The configuration file ZELCOMM.INI (any case of the name), looked for in
// this order:
//   1. $ZELCOMM_INI when set and not empty (used as it is, even if the file
//      does not exist);
//   2. the library's directory, 3. the executable's directory;
//   4. $XDG_CONFIG_HOME/zelcomm/ (without that variable ~/.config/zelcomm/);
//   5. /etc/zelcomm/.
// The first file found is the one used. Empty when none was found (the
// library then runs on its defaults; ConfigNotFoundText says where it
// looked). Decided once and cached; ResetConfigPath forgets it (tests; a
// reference obtained earlier must not be used after the reset).
const std::string& ConfigPath();
void ResetConfigPath();
// The directories of steps 2 to 5 above, in order (absent ones left out).
std::vector<std::string> ConfigSearchDirectories();
// "no settings file ZELCOMM.INI was found (looked in ...)" with a hint.
std::string ConfigNotFoundText();
// Why an existing settings file cannot be read ("cannot read settings file
// <path>: <reason>" and a hint); empty when it can, or when there is none.
std::string ConfigReadProblem(const std::string& path);

// The installed data directory (share/zelcomm/), found relative to the
// loaded libzelcomm.so, so that a moved install finds it; with trailing '/'.
// Empty when the library code is linked into the executable.
std::string InstalledDataDirectory();

// The directory for Protocol.dat / Protocol.bak: $ZELCOMM_PROTOCOL_DIR (with a
// trailing '/' added) when set; else the executable's directory when it can
// be written to; else $XDG_STATE_HOME/zelcomm/ (without that variable
// ~/.local/state/zelcomm/), created when missing if `create` is set.
std::string ProtocolDirectory(bool create = true);
// What to do when Protocol.dat cannot be created in `directory`.
std::string ProtocolPlaceHint(const std::string& directory);
// Why the protocol's own directory (not one named by ZELCOMM_PROTOCOL_DIR) is
// missing: "cannot create directory <path>: <reason>"; empty when it exists
// or could be made now.
std::string ProtocolDirectoryProblem(const std::string& directory);

// Creates a directory and its missing parents (mode 0700 for the ones
// created). True when it exists afterwards as a directory; otherwise the
// reason is stored with SetLastError.
bool MakeDirectories(const std::string& path);

// The failing calls below store errno with SetLastError.
// True when the path names anything that exists (symbolic links followed).
bool FileExists(const std::string& path);
// True for a character device (symbolic links followed: /dev/serial/by-id).
bool IsCharacterDevice(const std::string& path);
bool DeleteFile(const std::string& path);
// The absolute path with every symbolic link resolved; empty when the
// path does not exist.
std::string ResolvedPath(const std::string& path);
// Renames within a file system; an existing target is replaced (unlike the
// Windows call, which fails): delete the target first where that matters.
bool MoveFile(const std::string& from, const std::string& to);
// Modification time of a file; false when it cannot be read.
bool FileModificationTime(const std::string& path, std::time_t& out);

// Serial ports: [Ports] COM1..COM8 of the configuration map a port number to a
// device path; without a key COMn is /dev/ttyS<n-1>. A value may also be
// tcp://host:port. port is 1..8; anything else gives an empty path. The
// mapping is read from ConfigPath() once and cached.
std::string PortDevicePath(int port);
// Names the device of port 1..8 for the rest of the run, before any [Ports]
// line (a device path, tcp:// or rfc2217://); an empty name returns the port
// to [Ports]. False for other port numbers.
bool SetPortName(int port, const std::string& name);
// Forgets the cached [Ports] mapping (tests, after changing ZELCOMM_INI).
void ResetPortMapping();
// A port is present when its path exists and is a character device, or is a
// tcp:// address.
bool PortPresent(int port);

}  // namespace zel
