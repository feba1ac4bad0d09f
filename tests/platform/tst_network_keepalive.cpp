// Network lines notice a server that vanished without closing the
// connection: keep-alive probes and a limit for unacknowledged data.
#include "platform/zel_serial_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A failed getsockopt yields -1, so every EXPECT_GT(..., 0) below also fails when an option cannot
// be read.
int GetOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

TEST(NetworkLine, ProbesAQuietServerAndGivesUpWithinSeconds) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Binding to port 0 of the zero-filled address lets the kernel choose a free port, and
    // getsockname reads that port back.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    zel::PortError error = zel::PortError::kNone;
    // The kernel completes the connection from the listen backlog without accept, so this peer
    // never reads or answers.
    std::unique_ptr<zel::SerialPort> port = zel::SerialPort::Open(address, error, 2000);
    ASSERT_TRUE(port) << zel::PortErrorName(error);
    const int fd = port->Fd();
    EXPECT_EQ(GetOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // Lost after idle + count * interval seconds of silence.
    const int idle = GetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = GetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = GetOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle, 0);
    EXPECT_GT(interval, 0);
    EXPECT_GT(count, 0);
    // E.g. idle 5, interval 2 and count 3 give 5 + 3 * 2 = 11 seconds.
    EXPECT_LE(idle + count * interval, 15);
    // TCP_USER_TIMEOUT is given in milliseconds, so 15000 is the same 15-second bound.
    const int unacked = GetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_GT(unacked, 0);
    EXPECT_LE(unacked, 15000);
    port->Close();
    ::close(listener);
}

}  // namespace
