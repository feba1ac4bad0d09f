// Loading the configuration file.
#include "platform/zel_profile.h"

#include "platform/zel_system.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zel {

// Reads at most kMaxFileSize bytes and parses them with FromText; bytes past that limit are not
// read. An open or read failure stores errno with SetLastError and returns a default Profile.
Profile Profile::Load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno);
        return Profile();
    }
    std::string content;
    char buffer[65536];
    bool failed = false;
    while (content.size() < kMaxFileSize) {
        const size_t want = std::min(sizeof buffer, kMaxFileSize - content.size());
        const ssize_t n = ::read(fd, buffer, want);
        // A read interrupted by a signal is retried, not counted as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(errno);  // for example a directory
            failed = true;
            break;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // After a failed read, the partial content is dropped and not parsed.
    if (failed) return Profile();
    return FromText(content);
}

}  // namespace zel
