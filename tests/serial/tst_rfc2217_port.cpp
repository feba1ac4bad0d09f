// rfc2217:// ports against a scripted telnet server on the loopback
// interface: negotiation and what a server may refuse, the line settings
// as COM-PORT-OPTION commands, IAC doubling both ways, line-state
// notifications as the breaks and line errors of a local port, and servers
// that misbehave (silent, closing, oversized subnegotiations).
#include "platform/rfc2217_protocol.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_serial_port.h"
#include "serial/serial_line_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using zel::PortError;
using zel::SerialPort;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Telnet command bytes from the telnet standard, kept as char so they can be placed directly into
// std::string literals and compared with received bytes.
constexpr char IAC = '\xFF', SB = '\xFA', SE = '\xF0', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';
// Telnet option numbers: 44 is COM-PORT-OPTION, 0 is binary transmission and 3 is
// suppress-go-ahead. They are the third byte of every WILL/WONT/DO/DONT the tests look for.
constexpr char kComPort = 44, kBinary = 0, kSga = 3;

// Narrows each int to one char, so expected commands can name bytes above 127 or 0 without
// escapes. For example, {1, 0, 0, 0x4B, 0x00} gives five bytes.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// A telnet server that plays the device server: it answers the client's
// offers by its policy, confirms baud rates, and records the line data and
// the COM-PORT-OPTION commands it gets. The test sends through Send.
class ScriptedServer {
public:
    // kAccept agrees to every WILL and DO, kRefuse declines them, kSilent answers no negotiation
    // at all, and kCloseAtOnce accepts each connection and closes it at once.
    enum class Policy { kAccept, kRefuse, kSilent, kCloseAtOnce };
    // Run calls this from Parse with the line data of one received chunk, with doubled IACs
    // already undone and after Data() includes it; sendLock_ is not held then, so the callback may
    // call Send or SendComPort.
    std::function<void(ScriptedServer&, const std::string& data)> onData;  // on the server's thread
    // When nonzero, this rate goes into the SET-BAUDRATE confirmation in place of the one asked
    // for, so the server reports a different line rate.
    uint32_t confirmBaud = 0;  // 0: confirm what was asked

    // Binds the loopback address with port 0, so the kernel picks a free port, which getsockname
    // reads back. A failure is recorded as a test failure but construction goes on. The thread
    // starts last, so Run sees listen_ already set.
    explicit ScriptedServer(Policy policy) : policy_(policy) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "listen: " << errno;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Joins the thread before closing the sockets, so Run never polls a descriptor that has been
    // closed under it.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        Close();
        ::close(listen_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // Bytes go out exactly as given, with no IAC doubling, so tests can put raw telnet sequences
    // on the wire. MSG_NOSIGNAL turns a write to a closed client into an error return instead of
    // SIGPIPE, and the result is ignored.
    void Send(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(sendLock_);
        if (conn_ >= 0) ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Wraps body as IAC SB 44 body IAC SE; body is not escaped, so a 0xFF in it is sent single.
    void SendComPort(const std::string& body) { Send(std::string{IAC, SB, kComPort} + body + std::string{IAC, SE}); }
    // Setting conn_ to -1 makes later Send calls do nothing and makes Run return at its next turn;
    // the client sees the connection end.
    void Close() {
        std::lock_guard<std::mutex> lock(sendLock_);
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }

    // Data, Raw and Commands return copies taken under lock_, so the test thread can read them
    // while Run appends.
    std::string Data() const {
        std::lock_guard<std::mutex> lock(lock_);
        return data_;
    }
    std::string Raw() const {
        std::lock_guard<std::mutex> lock(lock_);
        return raw_;
    }
    std::vector<std::string> Commands() const {
        std::lock_guard<std::mutex> lock(lock_);
        return commands_;
    }
    // Runs pred on the caller's thread every 2 ms until it holds or ms have passed; returns false
    // on time-out.
    bool WaitFor(const std::function<bool()>& pred, int ms = 2000) const {
        const auto end = Clock::now() + milliseconds(ms);
        while (!pred()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }

private:
    // Polls in 20 ms steps so stop_ is seen even if no client ever connects. Apart from
    // kCloseAtOnce, the server serves only the first connection.
    void Run() {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) <= 0) {
        }
        if (stop_) return;
        if (policy_ == Policy::kCloseAtOnce) {  // every connection, as often as the client tries
            while (!stop_) {
                // Each accepted connection is closed right away, so a client that retries meets
                // the same refusal each time.
                if (::poll(&p, 1, 20) > 0) ::close(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
            }
            return;
        }
        {
            std::lock_guard<std::mutex> lock(sendLock_);
            // conn_ is set under sendLock_ because Send and Close on the test thread read and
            // reset it.
            conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::string pending;
        while (!stop_) {
            int fd;
            {
                std::lock_guard<std::mutex> lock(sendLock_);
                fd = conn_;
            }
            // Only Close or stop_ ends this loop; recv returning 0 or an error just leads to the
            // next poll.
            if (fd < 0) return;
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 20) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) continue;
            {
                std::lock_guard<std::mutex> lock(lock_);
                // raw_ keeps the bytes as they came off the socket, before telnet parsing, so
                // tests can check that 0xFF went out doubled.
                raw_.append(buf, static_cast<size_t>(n));
            }
            pending.append(buf, static_cast<size_t>(n));
            // Parse removes only complete telnet elements; an unfinished tail stays in pending and
            // is joined by the next recv.
            Parse(pending);
        }
    }

    // Takes whole telnet elements off the front of pending.
    void Parse(std::string& pending) {
        // Example: pending "a\xFF\xFFb\xFF" yields data "a\xFFb", and the last lone IAC is kept in
        // pending until its second byte arrives.
        std::string data;
        size_t i = 0;
        while (i < pending.size()) {
            if (pending[i] != IAC) {
                data.push_back(pending[i++]);
                continue;
            }
            // An IAC at the end of the buffer may be half of a doubled 0xFF or of a command, so
            // parsing stops and waits.
            if (i + 1 >= pending.size()) break;
            const char cmd = pending[i + 1];
            if (cmd == IAC) {
                data.push_back(IAC);
                i += 2;
            } else if (cmd == WILL || cmd == WONT || cmd == DO || cmd == DONT) {
                // A negotiation is IAC, verb and option; with fewer than three bytes present it
                // waits.
                if (i + 2 >= pending.size()) break;
                Answer(cmd, pending[i + 2]);
                i += 3;
            } else if (cmd == SB) {
                // A subnegotiation counts only once IAC SE has arrived; until then the whole
                // element stays in pending.
                const size_t end = pending.find(std::string{IAC, SE}, i + 2);
                if (end == std::string::npos) break;
                SubNegotiation(pending.substr(i + 2, end - i - 2));
                i = end + 2;
            } else {
                // Other two-byte telnet commands are dropped without a trace.
                i += 2;
            }
        }
        pending.erase(0, i);
        if (data.empty()) return;
        {
            std::lock_guard<std::mutex> lock(lock_);
            data_ += data;
        }
        // Called after lock_ is released, so the callback may use Data() or Commands() without
        // deadlock.
        if (onData) onData(*this, data);
    }

    // Only WILL and DO get an answer; WONT and DONT are taken silently, so the two sides never
    // bounce refusals back and forth. Every option, known or not, is treated alike.
    void Answer(char cmd, char option) {
        if (policy_ == Policy::kSilent || (cmd != WILL && cmd != DO)) return;
        const bool accept = policy_ == Policy::kAccept;
        if (cmd == WILL) Send({IAC, accept ? DO : DONT, option});
        else Send({IAC, accept ? WILL : WONT, option});
    }

    // Records every COM-PORT-OPTION body without the option byte; for example, SET-BAUDRATE 19200
    // is stored as {1, 0, 0, 0x4B, 0}. Only a SET-BAUDRATE with a four-byte rate is answered, as
    // server command 101, which is the client code plus 100.
    void SubNegotiation(const std::string& body) {
        if (body.empty() || body[0] != kComPort) return;
        const std::string command = body.substr(1);
        {
            std::lock_guard<std::mutex> lock(lock_);
            commands_.push_back(command);
        }
        if (command.size() == 5 && command[0] == 1) {  // SET-BAUDRATE: confirm
            std::string answer = command;
            answer[0] = 101;
            if (confirmBaud)
                for (int k = 0; k < 4; ++k) answer[1 + k] = static_cast<char>(confirmBaud >> (24 - 8 * k));
            SendComPort(answer);
        }
    }

    const Policy policy_;
    int listen_ = -1;
    int port_ = 0;
    // Guards conn_ between Run, Send and Close.
    std::mutex sendLock_;
    int conn_ = -1;
    // Guards data_, raw_ and commands_; it is mutable so the const getters can lock it.
    mutable std::mutex lock_;
    // data_ holds line data with IACs undoubled; raw_ holds every byte received.
    std::string data_, raw_;
    std::vector<std::string> commands_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<SerialPort> Connect(const ScriptedServer& server, PortError& e, int timeoutMs = 2000) {
    return SerialPort::Open(server.Url(), e, timeoutMs);
}

// Reads what the port delivers until it holds want bytes or the time is up.
std::string ReadUpTo(SerialPort& port, size_t want, int ms = 2000) {
    // The stop signal is never raised here, so only readiness or the 50 ms step ends each wait.
    zel::StopSignal stop;
    std::string got;
    const auto end = Clock::now() + milliseconds(ms);
    // Returns fewer than want bytes if time runs out or a read fails, so callers compare the
    // result with what they expected.
    while (got.size() < want && Clock::now() < end) {
        PortError e;
        if (!(port.WaitForEvents(stop, 50, true, e) & zel::kPortReadable)) continue;
        char buf[256];
        const int n = port.Read(buf, sizeof buf, e);
        if (n < 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(Rfc2217Port, SendsTheLineSettingsPurgesAndBreaksAsComPortCommands) {
    ScriptedServer server(ScriptedServer::Policy::kAccept);
    PortError e;
    auto port = Connect(server, e);
    ASSERT_TRUE(port) << zel::PortErrorName(e) << ": " << zel::FailureReasonText();
    EXPECT_TRUE(port->IsNetwork());
    EXPECT_TRUE(port->MarksLineErrors());
    // The client's offers must have reached the server by the time Open returns.
    const std::string raw = server.Raw();
    for (const std::string& offer : {std::string{IAC, WILL, kBinary}, std::string{IAC, DO, kBinary},
                                     std::string{IAC, WILL, kSga}, std::string{IAC, DO, kSga},
                                     std::string{IAC, WILL, kComPort}})
        EXPECT_NE(raw.find(offer), std::string::npos) << "offer " << static_cast<int>(offer[1]) << " "
                                                      << static_cast<int>(offer[2]);

    zel::SerialSettings settings;
    settings.baudRate = 19200;
    ASSERT_TRUE(port->Configure(settings, e)) << zel::FailureReasonText();
    // The client sends these in this order: first a query with rate 0, then 0x4B00 = 19200, then
    // the other settings and the line-state mask.
    const std::vector<std::string> expected = {
        Bytes({1, 0, 0, 0, 0}),        // on opening: which rate has the line?
        Bytes({1, 0, 0, 0x4B, 0x00}),  // SET-BAUDRATE 19200
        Bytes({2, 8}),                 // 8 data bits
        Bytes({3, 1}),                 // no parity
        Bytes({4, 1}),                 // one stop bit
        Bytes({5, 2}),                 // XON/XOFF out
        Bytes({5, 15}),                // XON/XOFF in
        Bytes({5, 9}),                 // DTR off
        Bytes({5, 12}),                // RTS off
        Bytes({10, 0x1E}),             // line-state mask: break, framing, parity, overrun
    };
    ASSERT_TRUE(server.WaitFor([&] { return server.Commands().size() >= expected.size(); }));
    std::vector<std::string> got = server.Commands();
    // Any commands sent after the expected ones are cut off, so only the opening sequence is
    // compared.
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
    zel::SerialLineState state;
    ASSERT_TRUE(port->ReadLineState(state));
    // The rate read back comes from the server's 101 confirmation, not from the request.
    EXPECT_EQ(state.baudRate, 19200) << "as the server confirmed it";

    // Counting first lets the purge and break commands be compared on their own, in the order of
    // the calls; the break character itself travels as line data.
    const size_t before = server.Commands().size();
    ASSERT_TRUE(port->Flush(true, true));
    ASSERT_TRUE(port->SendBreakChar('\x03', 500, e));
    ASSERT_TRUE(port->SetBreak(true, e));
    ASSERT_TRUE(port->SetBreak(false, e));
    ASSERT_TRUE(server.WaitFor([&] { return server.Commands().size() >= before + 4 && server.Data() == "\x03"; }));
    got = server.Commands();
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()),
              (std::vector<std::string>{Bytes({12, 3}), Bytes({12, 2}), Bytes({5, 5}), Bytes({5, 6})}));
}

TEST(Rfc2217Port, DoublesIacBothWaysAndMarksBreaksAndErrorsAsATerminalWould) {
    ScriptedServer server(ScriptedServer::Policy::kAccept);
    PortError e;
    auto port = Connect(server, e);
    ASSERT_TRUE(port);
    // The literal is split so the \xFF escape cannot swallow the following b; 5 bytes are a, 0xFF,
    // b, CR and LF.
    ASSERT_EQ(port->Write("a\xFF" "b\r\n", 5, 1000, e), 5);
    ASSERT_TRUE(server.WaitFor([&] { return server.Data() == "a\xFF" "b\r\n"; })) << server.Data();
    EXPECT_NE(server.Raw().find("a\xFF\xFF" "b"), std::string::npos) << "0xFF goes out doubled";

    // The 30 ms pause makes the doubled IAC arrive split across two reads, so the client must hold
    // a lone trailing 0xFF until the next read.
    server.Send("x\xFF");  // an IAC at the end of a packet
    std::this_thread::sleep_for(milliseconds(30));
    server.Send("\xFFy");
    server.SendComPort(Bytes({106, 0x10}));  // NOTIFY-LINESTATE: break
    server.SendComPort(Bytes({106, 0x04}));  // parity error
    server.Send("z");
    // A data 0xFF comes out marked as \xFF\xFF, a break as \xFF\0\0 and the parity error as \xFF\0
    // followed by '?', as on a local terminal with PARMRK.
    const std::string want = std::string("x\xFF\xFFy") + std::string("\xFF\0\0", 3) + std::string("\xFF\0?", 3) + "z";
    EXPECT_EQ(ReadUpTo(*port, want.size()), want);
    zel::SerialCounters counters;
    ASSERT_TRUE(port->Counters(counters));
    EXPECT_EQ(counters.breaks, 1u);
    EXPECT_EQ(counters.parity, 1u);
    server.SendComPort(Bytes({106, 0x02}));  // overrun: counted only
    // An overrun adds no bytes to the stream, so the test reads to let the port take in the
    // notification before the counter shows it.
    ASSERT_TRUE(server.WaitFor([&] {
        char b[8];
        port->Read(b, sizeof b, e);  // the reader takes the notification in
        return port->Counters(counters) && counters.overrun == 1;
    }));
}

TEST(Rfc2217Port, AServerThatRefusesEveryOptionStillCarriesTheLine) {
    ScriptedServer server(ScriptedServer::Policy::kRefuse);
    PortError e;
    auto port = Connect(server, e);
    ASSERT_TRUE(port) << zel::FailureReasonText();
    // With COM-PORT-OPTION refused, Configure succeeds without sending anything, while break and
    // modem-line calls fail.
    EXPECT_TRUE(port->Configure(zel::SerialSettings{}, e)) << "the server keeps its own line settings";
    EXPECT_FALSE(port->SetBreak(true, e));
    unsigned lines;
    EXPECT_FALSE(port->ModemLines(lines));
    ASSERT_EQ(port->Write("st\r\n", 4, 1000, e), 4);
    ASSERT_TRUE(server.WaitFor([&] { return server.Data() == "st\r\n"; }));
    EXPECT_TRUE(server.Commands().empty());
    // Without binary mode the client turns CR NUL back into a single CR.
    server.Send(std::string("5\r\0\n", 4));  // not in binary mode: a CR is sent as CR NUL
    EXPECT_EQ(ReadUpTo(*port, 3), "5\r\n");
}

TEST(Rfc2217Port, ServersThatDoNotPlayAlongFailWithAReasonInTime) {
    struct Case {
        const char* name;
        ScriptedServer::Policy policy;
        uint32_t confirmBaud;
        bool opens;
        PortError error;
        const char* reason;
    };
    const Case cases[] = {
        {"silent", ScriptedServer::Policy::kSilent, 0, false, PortError::kTimeout, "did not answer the telnet"},
        {"closes", ScriptedServer::Policy::kCloseAtOnce, 0, false, PortError::kDeviceLost, "ended the connection"},
        {"other rate", ScriptedServer::Policy::kAccept, 9600, true, PortError::kBadSetting,
         "set 9600 baud when asked for 19200"},
    };
    // Each case must end within this time plus 200 ms, whether Open fails or Configure does.
    constexpr int kTimeoutMs = 300;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedServer server(k.policy);
        server.confirmBaud = k.confirmBaud;
        zel::ClearFailureReason();
        PortError e = PortError::kNone;
        const auto start = Clock::now();
        auto port = Connect(server, e, kTimeoutMs);
        ASSERT_EQ(port != nullptr, k.opens) << zel::FailureReasonText();
        if (port) {
            zel::SerialSettings settings;
            settings.baudRate = 19200;
            EXPECT_FALSE(port->Configure(settings, e));
        }
        EXPECT_LT(Clock::now() - start, milliseconds(kTimeoutMs + 200));
        EXPECT_EQ(e, k.error) << zel::PortErrorName(e);
        const std::string reason = zel::FailureReasonText();
        EXPECT_NE(reason.find(k.reason), std::string::npos) << reason;
        EXPECT_NE(reason.find(server.Url()), std::string::npos) << "names the address: " << reason;
    }
}

TEST(Rfc2217Port, AStreamThatCannotBeFollowedIsALostLine) {
    struct Case {
        const char* name;
        std::function<void(ScriptedServer&)> act;
    };
    const Case cases[] = {
        {"subnegotiation of 100,000 bytes",
         [](ScriptedServer& s) { s.SendComPort(Bytes({106}) + std::string(100000, 'x')); }},
        {"connection closed", [](ScriptedServer& s) { s.Close(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedServer server(ScriptedServer::Policy::kAccept);
        PortError e;
        auto port = Connect(server, e);
        ASSERT_TRUE(port);
        k.act(server);
        zel::StopSignal stop;
        // Both a stream the client cannot follow and a closed connection show up as readable plus
        // hang-up.
        EXPECT_EQ(port->WaitForEvents(stop, 2000, true, e), zel::kPortReadable | zel::kPortHangup);
        char buf[64];
        EXPECT_EQ(port->Read(buf, sizeof buf, e), -1) << "no bytes of the broken stream as data";
        EXPECT_EQ(e, PortError::kDeviceLost);
        zel::ClearFailureReason();
        // A write after the loss sends nothing and leaves a reason telling the user how to get the
        // line back.
        EXPECT_EQ(port->Write("st\r\n", 4, 500, e), 0);
        EXPECT_NE(std::string(zel::FailureReasonText()).find("OpenController connects again"), std::string::npos)
            << zel::FailureReasonText();
    }
}

// A subnegotiation is complete only at IAC SE; IAC SB inside an open one is
// a protocol error, and the one cut short by it is dropped, not acted on:
// a server that keeps reopening "what is your signature?" without closing
// it gets no answer for each (the client used to send 13 bytes per 4
// received). The stream goes on with the command that interrupted it.
TEST(ComPortProtocol, OnlyASubnegotiationClosedWithIacSeIsAnswered) {
    // IAC SB 44 100 is the server's signature request; the client's answer carries "ZelComm",
    // which is how answers are counted below.
    const std::string ask = Bytes({0xFF, 0xFA, kComPort, 100});  // the server asks for our signature
    const std::string close = Bytes({0xFF, 0xF0});
    std::string reopened;
    for (int i = 0; i < 7; ++i) reopened += ask;
    struct Case {
        const char* name;
        std::string input;
        size_t answers;
    };
    const Case cases[] = {
        {"closed", ask + close, 1},
        {"reopened six times, then closed", reopened + close, 1},
        {"reopened, never closed", reopened, 0},
        {"a break notification cut short, then a closed question",
         Bytes({0xFF, 0xFA, kComPort, 106, 0x10}) + ask + close, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each input is fed whole and also split after three bytes, inside the first
        // subnegotiation header, so the result must not depend on how the bytes arrive.
        for (size_t at : {k.input.size(), size_t{3}}) {  // whole, and split inside the first
            zel::ComPortProtocol protocol;
            protocol.Start();
            // Discards the client's opening offers, so only answers to the input are counted.
            protocol.TakeOutgoing();
            protocol.Receive(k.input.data(), at);
            protocol.Receive(k.input.data() + at, k.input.size() - at);
            const std::string out = protocol.TakeOutgoing();
            size_t answers = 0;
            for (size_t p = out.find("ZelComm"); p != std::string::npos; p = out.find("ZelComm", p + 1)) ++answers;
            EXPECT_EQ(answers, k.answers) << out.size() << " bytes out";
            EXPECT_EQ(protocol.Breaks(), 0u) << "a notification cut short is not acted on";
            EXPECT_FALSE(protocol.Broken()) << protocol.BrokenReason();
        }
    }
}

// ---- Through the serial object and the controller -------------------------

class Rfc2217Line : public zeltest::SerialLineTest {
protected:
    // Hands an open rfc2217 port to the serial object and marks the controller connected, the same
    // setup a local line gets.
    void Attach(ScriptedServer& server) {
        PortError e;
        auto port = Connect(server, e);
        ASSERT_TRUE(port);
        ASSERT_TRUE(S().AttachPort(std::move(port)));
        C().bCConnected = true;
    }
};

TEST_F(Rfc2217Line, ABreakNotificationEndsTheWaitAndIacInARepliesIsData) {
    ScriptedServer server(ScriptedServer::Policy::kAccept);
    server.onData = [](ScriptedServer& s, const std::string& line) {
        if (line == "st\r\n") s.SendComPort(Bytes({106, 0x10}));  // the line breaks instead
        if (line == "gv\r\n") s.Send("1\xFF\xFF.5\r\n");
    };
    Attach(server);
    // Notifications without line data wake the reader again and again.
    for (int k = 0; k < 30; ++k) {
        // NOTIFY-MODEMSTATE alternating between 0x10 and 0; these carry no line data but wake the
        // reader each time.
        server.SendComPort(Bytes({107, static_cast<int>(k & 1 ? 0x10 : 0x00)}));  // NOTIFY-MODEMSTATE
        std::this_thread::sleep_for(milliseconds(2));
    }
    Settle(100);
    EXPECT_EQ(Count(ZEL_ERR_LINE_ERROR), 0) << "telnet traffic is no sign of a dead line";
    C().nCTimeout = 2000;
    const auto start = Clock::now();
    EXPECT_FALSE(C().KvCExecuteCommand("st", 1u << 24));
    EXPECT_EQ(C().nCLastError.load(), ZEL_ERR_BREAK);
    EXPECT_LT(Clock::now() - start, milliseconds(1000)) << "the break ends the wait, not the time-out";
    ASSERT_TRUE(C().KvCExecuteCommand("gv", 1u << 24));
    // The server's doubled IAC arrives as one 0xFF, and the line end is not part of the reply.
    EXPECT_EQ(C().Reply(), "1\xFF.5");
    server.Close();
    // Closing the connection is reported once as a line error, not again on each later wake-up.
    ASSERT_TRUE(WaitUntil([&] { return Count(ZEL_ERR_LINE_ERROR) == 1; }, 1000)) << "lost: one line error";
    Settle(100);
    EXPECT_EQ(Count(ZEL_ERR_LINE_ERROR), 1) << "reported once";
}

}  // namespace

namespace {

// What the server sends while no command waits (a stray line, bytes without
// a line end, a reply sent twice) is not taken for the next command's reply.
TEST_F(Rfc2217Line, InputBetweenCommandsIsNotTheNextReply) {
    ScriptedServer server(ScriptedServer::Policy::kAccept);
    server.onData = [](ScriptedServer& s, const std::string& line) {
        if (line == "gv\r\n") s.Send("7.5\r\n");
        // The reply comes twice and then bytes without a line end; the next gv must still get its
        // own reply.
        if (line == "ga\r\n") s.Send("2.5\r\n2.5\r\nx;");  // sent twice, then noise
    };
    Attach(server);
    C().nCTimeout = 1000;
    for (const char* stray : {"3.25\r\n", "x;", "\x09"}) {
        SCOPED_TRACE(stray);
        server.Send(stray);
        Settle(100);
        ASSERT_TRUE(C().KvCExecuteCommand("gv", 1u << 24));
        EXPECT_EQ(C().Reply(), "7.5");
    }
    // Run once with no pause, so the extra bytes may still be arriving when the next command goes
    // out, and once after they have settled.
    for (int settle : {0, 100}) {
        SCOPED_TRACE(settle);
        ASSERT_TRUE(C().KvCExecuteCommand("ga", 1u << 24));
        EXPECT_EQ(C().Reply(), "2.5");
        Settle(settle);
        ASSERT_TRUE(C().KvCExecuteCommand("gv", 1u << 24));
        EXPECT_EQ(C().Reply(), "7.5");
    }
}

}  // namespace
