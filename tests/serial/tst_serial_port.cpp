// The platform's serial line: termios settings, exclusive opening, writes
// with a time-out, reads, waits, hang-up and the network variant.
#include "common/test_util.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_serial_port.h"
#include "platform/zel_system.h"
#include "serial/pty_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using zel::PortError;
using zel::SerialPort;
using zeltest::PtyPeer;

// Opens the path and records a non-fatal failure naming the error. `e` starts as kOther, so the
// second check passes only if a successful Open sets it to kNone. EXPECT does not stop the test,
// so callers still ASSERT on the returned pointer.
std::unique_ptr<SerialPort> OpenOrFail(const std::string& path) {
    PortError e = PortError::kOther;
    auto port = SerialPort::Open(path, e);
    EXPECT_TRUE(port) << path << ": " << zel::PortErrorName(e);
    EXPECT_EQ(e, PortError::kNone);
    return port;
}

// One row of the parameterized test: the integer rate handed to Configure, the termios speed
// constant the terminal must then report for both directions, and the two flow-control switches.
struct SettingsCase {
    int baud;
    speed_t speed;
    bool xonXoff;
    bool ctsRts;
};

class LineSettings : public ::testing::TestWithParam<SettingsCase> {};

// Termios settings belong to the terminal, not to the descriptor. So values that Configure applies
// through the port's descriptor must show up through tcgetattr on the peer's descriptor.
TEST_P(LineSettings, AreAppliedAsTheControllerNeedsThem) {
    const SettingsCase& c = GetParam();
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    zel::SerialSettings s;
    s.baudRate = c.baud;
    s.xonXoff = c.xonXoff;
    s.ctsRts = c.ctsRts;
    PortError e;
    ASSERT_TRUE(port->Configure(s, e)) << zel::PortErrorName(e);

    // Read back through another descriptor of the same terminal.
    termios t{};
    ASSERT_EQ(::tcgetattr(peer.Slave(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    // CSIZE masks the data-bit field, so this checks for exactly eight data bits, not just that
    // the CS8 bits are set.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL), 0u) << "8N1 without hang-up on close";
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.ctsRts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xonXoff);
    EXPECT_EQ(t.c_iflag & IXANY, 0u);
    // With INPCK and PARMRK set and ISTRIP clear, termios marks received parity and framing errors
    // in the data stream. It also doubles a genuine 0xFF byte, as the byte-carrying test below
    // shows.
    EXPECT_EQ(t.c_iflag & (INPCK | PARMRK), static_cast<tcflag_t>(INPCK | PARMRK));
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | IGNPAR | ISTRIP | ICRNL | INLCR | IGNCR), 0u);
    // Raw mode: no line editing, no echo, no signal characters, and no output translation. Bytes
    // pass unchanged in both directions.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // With VMIN and VTIME both zero, a read returns at once with whatever is buffered, or 0 if
    // nothing is. This is why Read reports 0 rather than blocking later on.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The start and stop characters that IXON and IXOFF act on. They are checked even when
    // software flow control is off.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);

    // The port's own reading agrees.
    zel::SerialLineState st;
    ASSERT_TRUE(port->ReadLineState(st));
    EXPECT_EQ(st.baudRate, c.baud);
    EXPECT_EQ(st.dataBits, 8);
    EXPECT_EQ(st.parity, 0);
    EXPECT_EQ(st.ixon, c.xonXoff);
    EXPECT_EQ(st.crtscts, c.ctsRts);
    EXPECT_TRUE(st.parmrk);
    EXPECT_FALSE(st.canonical);
}

// The four rows cover every combination of the two flow-control switches, across low and high
// rates.
INSTANTIATE_TEST_SUITE_P(Rates, LineSettings,
                         ::testing::Values(SettingsCase{9600, B9600, true, false},
                                           SettingsCase{300, B300, false, false},
                                           SettingsCase{115200, B115200, false, true},
                                           SettingsCase{19200, B19200, true, true}));

// 12345 has no termios speed constant, so Configure must fail with kBadSetting rather than pick a
// nearby rate.
TEST(SerialPort, RefusesARateTheControllersDoNotUse) {
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    zel::SerialSettings s;
    s.baudRate = 12345;
    PortError e;
    EXPECT_FALSE(port->Configure(s, e));
    EXPECT_EQ(e, PortError::kBadSetting);
}

// While one SerialPort holds the terminal, a second Open fails with kInUse. Resetting the first
// pointer destroys it, and the reopen then succeeds. The reopened port is a temporary and is
// closed again at once.
TEST(SerialPort, IsOpenedExclusively) {
    PtyPeer peer;
    auto first = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(first);
    PortError e = PortError::kNone;
    EXPECT_FALSE(SerialPort::Open(peer.SlavePath(), e)) << "a second opener must be refused";
    EXPECT_EQ(e, PortError::kInUse);
    first.reset();
    EXPECT_TRUE(SerialPort::Open(peer.SlavePath(), e)) << "closing gives the port free again";
}

// Each case opens a path that is not a serial line and checks both the PortError and the errno.
// For example, "/dev/null" opens but is no terminal, giving kNotATerminal with ENOTTY. A directory
// gives kOther with EISDIR.
TEST(SerialPort, PathsThatAreNoSerialLineFailCleanly) {
    zeltest::TempDir dir;
    const std::string file = dir.Write("plain.txt", "text");
    struct Case {
        std::string path;
        PortError error;
        int errnoValue;
    };
    const Case cases[] = {
        {dir.File("missing"), PortError::kNotFound, ENOENT},
        {"", PortError::kNotFound, ENOENT},
        {"/dev/null", PortError::kNotATerminal, ENOTTY},
        {file, PortError::kNotATerminal, ENOTTY},
        {dir.path(), PortError::kOther, EISDIR},
    };
    for (const Case& c : cases) {
        // Zeroes the recorded error first, so the errno check below sees only what this Open set.
        zel::SetLastError(0);
        PortError e = PortError::kNone;
        EXPECT_FALSE(SerialPort::Open(c.path, e)) << c.path;
        EXPECT_EQ(e, c.error) << c.path;
        EXPECT_EQ(zel::LastError(), c.errnoValue) << c.path;
    }
}

TEST(SerialPort, CarriesBytesBothWaysAndMarksDataByteFF) {
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    PortError e;
    ASSERT_TRUE(port->Configure(zel::SerialSettings{}, e));
    EXPECT_EQ(port->Write("1 nst\r\n", 7, 1000, e), 7);
    EXPECT_EQ(peer.Receive(7), "1 nst\r\n");

    // Four bytes go in, and five must come out, because the 0xFF is doubled by PARMRK.
    peer.Send(std::string("A\xff" "B\n", 4));
    zel::StopSignal stop;
    ASSERT_NE(port->WaitForEvents(stop, 2000, true, e) & zel::kPortReadable, 0u);
    std::string raw;
    char buf[64];
    // At most 50 reads, sleeping 5 ms after each empty one. This gives the five bytes roughly 250
    // ms to arrive.
    for (int i = 0; i < 50 && raw.size() < 5; ++i) {
        const int n = port->Read(buf, sizeof buf, e);
        ASSERT_GE(n, 0);
        raw.append(buf, static_cast<size_t>(n));
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(raw, std::string("A\xff\xff" "B\n", 5)) << "PARMRK doubles a data byte 0xFF";
    EXPECT_EQ(port->Read(buf, sizeof buf, e), 0) << "nothing waits: 0, not an error";
    EXPECT_EQ(e, PortError::kNone);
}

// Nobody reads the master side, so 4 MiB fills the pseudo-terminal's buffer and Write blocks.
// After its 100 ms time-out it must return the partial count with kTimeout and ETIMEDOUT. The 90
// ms to 1 s window checks that the time-out is actually honoured.
TEST(SerialPort, WriteGivesUpAtTheTimeOutWhenNobodyReads) {
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    PortError e;
    ASSERT_TRUE(port->Configure(zel::SerialSettings{}, e));
    const std::string big(4 * 1024 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    const int written = port->Write(big.data(), static_cast<int>(big.size()), 100, e);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(written, static_cast<int>(big.size()));
    EXPECT_EQ(e, PortError::kTimeout);
    EXPECT_EQ(zel::LastError(), ETIMEDOUT);
    EXPECT_GE(took, std::chrono::milliseconds(90));
    EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(SerialPort, FlushDiscardsWhatHasArrived) {
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    PortError e;
    ASSERT_TRUE(port->Configure(zel::SerialSettings{}, e));
    peer.Send("stale reply\r\n");
    zel::StopSignal stop;
    // Waiting until the reply is readable ensures the bytes are already buffered when Flush runs.
    // Bytes arriving after the flush would make the final Read return non-zero.
    ASSERT_NE(port->WaitForEvents(stop, 2000, true, e) & zel::kPortReadable, 0u);
    ASSERT_TRUE(port->Flush(true, true));
    char buf[64];
    EXPECT_EQ(port->Read(buf, sizeof buf, e), 0);
}

// SendBreakChar must put exactly the one given byte on the line. The peer receives that byte and
// nothing else.
TEST(SerialPort, SendBreakCharGoesOutAlone) {
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    PortError e;
    ASSERT_TRUE(port->Configure(zel::SerialSettings{}, e));
    ASSERT_TRUE(port->SendBreakChar('\x03', 500, e));
    EXPECT_EQ(peer.Receive(1), "\x03");
}

TEST(SerialPort, WaitEndsOnStopInputOrHangUp) {
    PtyPeer peer;
    auto port = OpenOrFail(peer.SlavePath());
    ASSERT_TRUE(port);
    PortError e;
    ASSERT_TRUE(port->Configure(zel::SerialSettings{}, e));
    zel::StopSignal stop;
    ASSERT_TRUE(stop.Valid());

    // With nothing arriving and no stop signal, a 20 ms wait returns an empty bit mask.
    EXPECT_EQ(port->WaitForEvents(stop, 20, true, e), 0u) << "time-out: no bits";

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.Signal();
    });
    const auto start = std::chrono::steady_clock::now();
    // A time-out of -1 waits without limit. Only the other thread's Signal after 30 ms can end
    // this wait, and the result must be kPortStopped alone. The one-second check below proves the
    // signal, not something else, ended it.
    EXPECT_EQ(port->WaitForEvents(stop, -1, true, e), static_cast<unsigned>(zel::kPortStopped));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    stopper.join();
    EXPECT_TRUE(stop.IsSignalled()) << "stays set until cleared";
    stop.Clear();
    EXPECT_FALSE(stop.IsSignalled());

    // Closing the master hangs up the slave side. The port must report kPortHangup on the next
    // wait and on every later one, even with a zero time-out.
    peer.CloseMaster();
    const unsigned bits = port->WaitForEvents(stop, 1000, true, e);
    EXPECT_NE(bits & zel::kPortHangup, 0u) << "the terminal reports the hang-up only here";
    EXPECT_NE(port->WaitForEvents(stop, 0, true, e) & zel::kPortHangup, 0u) << "and keeps reporting it";
    EXPECT_EQ(port->WaitForEvents(stop, 10, false, e), 0u) << "a dead port need not be watched";
}

// A connected socket pair stands in for the line. Read returns 3 bytes, then 0 while nothing
// waits. Once the other end closes, Read returns -1 with kDeviceLost, so end of stream is told
// apart from an empty buffer.
TEST(SerialPort, AdoptedStreamReportsItsEndAsLost) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto port = SerialPort::Adopt(sv[0], true);
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->MarksLineErrors());
    PortError e;
    EXPECT_TRUE(port->Configure(zel::SerialSettings{}, e)) << "nothing to configure on a stream";
    ASSERT_EQ(::write(sv[1], "ok\n", 3), 3);
    char buf[16];
    EXPECT_EQ(port->Read(buf, sizeof buf, e), 3);
    EXPECT_EQ(port->Read(buf, sizeof buf, e), 0);
    ::close(sv[1]);
    EXPECT_EQ(port->Read(buf, sizeof buf, e), -1);
    EXPECT_EQ(e, PortError::kDeviceLost);
    // Writing to the closed peer must come back as a failed write with kDeviceLost and must not
    // raise SIGPIPE, which would kill the test process.
    EXPECT_EQ(port->Write("x", 1, 100, e), 0) << "no SIGPIPE, an error";
    EXPECT_EQ(e, PortError::kDeviceLost);
}

// A listening socket on the loopback interface.
class Listener {
public:
    // Binding port zero lets the kernel choose a free port, and getsockname reads the chosen one
    // back into `a`. A failure at any step is recorded without stopping the test.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "listen: " << errno;
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The peer's address is not needed, so both address arguments are null.
    int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    int Port() const { return port_; }
    // Setting fd_ to -1 keeps the destructor from closing the descriptor a second time.
    void Close() {
        ::close(fd_);
        fd_ = -1;
    }
private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(NetworkPort, CarriesTheLineOverTcpWithoutMarks) {
    Listener server;
    const std::string path = "TCP://127.0.0.1:" + std::to_string(server.Port());
    ASSERT_TRUE(SerialPort::IsNetworkPath(path));
    auto port = OpenOrFail(path);
    ASSERT_TRUE(port);
    const int peer = server.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(port->IsNetwork());
    EXPECT_FALSE(port->MarksLineErrors()) << "a 0xFF from the server is plain data";
    PortError e;
    EXPECT_TRUE(port->Configure(zel::SerialSettings{}, e));
    zel::SerialLineState st;
    EXPECT_FALSE(port->ReadLineState(st));
    zel::SerialCounters counters;
    EXPECT_FALSE(port->Counters(counters));

    EXPECT_EQ(port->Write("ge\r\n", 4, 1000, e), 4);
    char buf[16];
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ge\r\n");

    ASSERT_EQ(::send(peer, "1.5\r\n", 5, 0), 5);
    zel::StopSignal stop;
    EXPECT_NE(port->WaitForEvents(stop, 2000, true, e) & zel::kPortReadable, 0u);
    EXPECT_EQ(port->Read(buf, sizeof buf, e), 5);

    ::close(peer);
    // When the server closes, the socket becomes readable at end of stream. Read then returns -1
    // with kDeviceLost rather than 0.
    EXPECT_NE(port->WaitForEvents(stop, 2000, true, e) & zel::kPortReadable, 0u);
    EXPECT_EQ(port->Read(buf, sizeof buf, e), -1);
    EXPECT_EQ(e, PortError::kDeviceLost);
}

// `closed` obtains a free port and closes it again, so connecting there is refused. Each bad path
// must fail with the expected PortError. The failure reason must contain both the expected phrase
// and the text after "//".
TEST(NetworkPort, BadAddressesAndRefusedConnectionsFailWithAReasonNamingTheAddress) {
    Listener closed;
    const int unusedPort = closed.Port();
    closed.Close();
    const std::string refused = "127.0.0.1:" + std::to_string(unusedPort);
    struct Case {
        std::string path;
        PortError error;
        const char* reason;  // part of the failure reason
    };
    const Case cases[] = {
        {"tcp://", PortError::kBadAddress, "no port number"},
        {"tcp://host", PortError::kBadAddress, "no port number"},
        {"tcp://127.0.0.1:", PortError::kBadAddress, "no port number"},
        {"tcp://127.0.0.1:99999", PortError::kBadAddress, "not within 1..65535"},
        {"rfc2217://127.0.0.1:0", PortError::kBadAddress, "not within 1..65535"},
        {"tcp://127.0.0.1:12ab", PortError::kBadAddress, "is no number"},
        {"tcp://[::1:80", PortError::kBadAddress, "no ']'"},
        {"rfc2217://::1:80", PortError::kBadAddress, "in brackets"},
        {"RFC2217://:80", PortError::kBadAddress, "no host"},
        {"tcp://no-such-host.invalid:4001", PortError::kNotFound, "'no-such-host.invalid' not found"},
        {"rfc2217://no-such-host.invalid:4001", PortError::kNotFound, "'no-such-host.invalid' not found"},
        {"tcp://" + refused, PortError::kRefused, "Connection refused; is the device server"},
        {"rfc2217://" + refused, PortError::kRefused, "Connection refused; is the device server"},
    };
    for (const Case& c : cases) {
        PortError e = PortError::kNone;
        // Clears any reason left by an earlier case, so each case's text is checked on its own.
        zel::ClearFailureReason();
        EXPECT_TRUE(SerialPort::IsNetworkPath(c.path)) << c.path;
        EXPECT_FALSE(SerialPort::Open(c.path, e, 1000)) << c.path;
        EXPECT_EQ(e, c.error) << c.path << ": " << zel::PortErrorName(e);
        const std::string reason = zel::FailureReasonText();
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.path.substr(c.path.find("//") + 2)), std::string::npos) << "names the address: " << reason;
    }
}

// Binds the IPv6 loopback on a kernel-chosen port, and skips the test where IPv6 is unavailable.
// The address must be written in brackets, since an unbracketed literal is rejected above. No
// accept is needed, because the backlog completes the connection.
TEST(NetworkPort, ReachesAnIpv6LiteralInBrackets) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    PortError e;
    auto port = SerialPort::Open("tcp://[::1]:" + std::to_string(ntohs(a.sin6_port)), e, 1000);
    EXPECT_TRUE(port) << zel::PortErrorName(e) << ": " << zel::FailureReasonText();
    ::close(fd);
}

}  // namespace
