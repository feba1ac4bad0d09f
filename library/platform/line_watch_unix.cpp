// epoll for the serial event thread, poll for the thread that reads a reply.
#include "platform/zel_line_watch.h"

#include "platform/zel_system.h"

#include <cerrno>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace zel {

namespace {

// Caps the extra descriptors that WaitForLineOrSignals polls. Entries of fds past the fourth are
// ignored, so the pollfd array never holds more than five entries, counting the port.
constexpr int kMaxWakeFds = 4;

// errno is read once, before SetLastError could change it. The same number is recorded as the last
// error and mapped into error, and callers return the kPortFailed this gives back.
unsigned Failed(PortError& error) {
    const int number = errno;
    SetLastError(number);
    error = PortErrorOfErrno(number);
    return kPortFailed;
}

}  // namespace

// Both signal descriptors are added to a new epoll set. If either is negative or cannot be added,
// the set is closed and epollFd_ stays -1, so every later Watch returns false.
LineWatch::LineWatch(const StopSignal& stop, const StopSignal& nudge) : stopFd_(stop.Fd()), nudgeFd_(nudge.Fd()) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) return;
    for (int fd : {stopFd_, nudgeFd_}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (fd < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e) != 0) {
            ::close(epollFd_);
            epollFd_ = -1;
            return;
        }
    }
}

LineWatch::~LineWatch() {
    if (epollFd_ >= 0) ::close(epollFd_);
}

bool LineWatch::Watch(const SerialPort& port) {
    // Only one port is watched at a time. A second Watch while a port is watched returns true and
    // adds nothing, and after a failed constructor Watch returns false.
    if (portFd_ >= 0 || epollFd_ < 0) return portFd_ >= 0;
    epoll_event e{};
    e.events = EPOLLIN;  // hang-up and errors are always reported
    e.data.fd = port.Fd();
    if (port.Fd() < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, port.Fd(), &e) != 0) {
        SetLastError(port.Fd() < 0 ? EBADF : errno);
        return false;
    }
    portFd_ = port.Fd();
    return true;
}

void LineWatch::Unwatch() {
    // exchange clears portFd_ before the descriptor leaves the set. Wait, which compares each
    // event against portFd_, then drops events already fetched for the old port, and a second
    // Unwatch does nothing.
    const int fd = portFd_.exchange(-1);
    if (fd >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

unsigned LineWatch::Wait(int timeoutMs, PortError& error) {
    error = PortError::kNone;
    epoll_event events[3];
    int n;
    do {
        // Three slots are enough for the stop, nudge and port descriptors. A negative timeout
        // waits without limit, and after EINTR the wait starts again with the full timeout.
        n = ::epoll_wait(epollFd_, events, 3, timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Failed(error);
    unsigned bits = 0;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == stopFd_) {
            bits |= kPortStopped;
            continue;
        }
        if (events[i].data.fd == nudgeFd_) {
            bits |= kPortNudged;
            continue;
        }
        // A port taken out meanwhile reports nothing.
        if (events[i].data.fd != portFd_) continue;
        if (events[i].events & EPOLLIN) bits |= kPortReadable;
        if (events[i].events & (EPOLLHUP | EPOLLERR)) bits |= kPortHangup;
    }
    return bits;
}

unsigned WaitForLineOrSignals(const SerialPort* port, const int* fds, int fdCount, int timeoutMs,
                              PortError& error) {
    error = PortError::kNone;
    pollfd p[kMaxWakeFds + 1];
    nfds_t n = 0;
    // When a port is watched, it always takes index 0. The result loop relies on this to tell its
    // events apart from those of the wake descriptors.
    const bool watchPort = port && port->Fd() >= 0;
    if (watchPort) p[n++] = pollfd{port->Fd(), POLLIN, 0};
    for (int i = 0; i < fdCount && i < kMaxWakeFds; ++i)
        if (fds[i] >= 0) p[n++] = pollfd{fds[i], POLLIN, 0};
    int r;
    do {
        r = ::poll(p, n, timeoutMs < 0 ? -1 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Failed(error);
    unsigned bits = 0;
    for (nfds_t i = 0; i < n; ++i) {
        if (!p[i].revents) continue;
        if (watchPort && i == 0) {
            if (p[i].revents & POLLIN) bits |= kPortReadable;
            if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) bits |= kPortHangup;
        } else {
            // Any wake descriptor with events counts as a stop. The extra descriptors are not told
            // apart from each other.
            bits |= kPortStopped;
        }
    }
    return bits;
}

}  // namespace zel
