// The controller of the benchmarks: the master side of a pseudo-terminal,
// answering every line with "0\r\n" at once (or none while silent).
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

class Peer {
public:
    Peer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char* name = ::ptsname(master_);
        if (!name) return;
        path_ = name;
        // Kept open so that the line stays up while nobody else has it open
        // (between blocks); otherwise the master would see a hang-up.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (slave_ >= 0 && stop_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~Peer() {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : {stop_, slave_, master_})
            if (fd >= 0) ::close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Ok() const { return thread_.joinable(); }
    const std::string& SlavePath() const { return path_; }
    // A silent controller reads every line and answers none.
    void SetSilent(bool silent) { silent_ = silent; }

private:
    void Run() {
        char buf[4096];
        std::string replies;
        for (;;) {
            pollfd p[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) {
                // No reader on the slave for a moment (a reopen): don't spin.
                if (p[0].revents) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            if (silent_) continue;
            replies.clear();
            for (ssize_t k = 0; k < n; ++k)
                if (buf[k] == '\n') replies += "0\r\n";
            size_t done = 0;
            while (done < replies.size()) {
                const ssize_t w = ::write(master_, replies.data() + done, replies.size() - done);
                if (w > 0) {
                    done += static_cast<size_t>(w);
                } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd q{master_, POLLOUT, 0};
                    ::poll(&q, 1, 100);
                } else {
                    break;
                }
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int stop_ = -1;
    std::string path_;
    std::atomic<bool> silent_{false};
    std::thread thread_;
};
