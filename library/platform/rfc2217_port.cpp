// "rfc2217://host:port": the serial line of a device server reached through
// telnet with the COM-PORT-OPTION (RFC 2217). The line settings travel to
// the server, breaks and line errors come back as a terminal with PARMRK
// reports them, so the serial code above treats it as a local port.
//
// Threads: the event thread waits and reads, the caller's thread writes and
// configures. One mutex guards the protocol state; the socket is written by
// one thread at a time (the writer), without the mutex, so a slow write
// never keeps the reader from the socket.
#include "platform/port_transport.h"
#include "platform/rfc2217_protocol.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_system.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel {

namespace {

using Lock = std::unique_lock<std::mutex>;

// How long the event thread may spend sending negotiation answers.
constexpr int kAnswerWriteMs = 1000;
// Most bytes one read pass takes from the socket.
constexpr size_t kMaxIngest = 64 * 1024;

PortError Failed(int number, PortError kind, PortError& error) {
    SetLastError(number);
    error = kind;
    return kind;
}

class Rfc2217Transport final : public PortTransport {
public:
    Rfc2217Transport(int fd, NetworkAddress address, int timeoutMs)
        : fd_(fd), address_(std::move(address)), timeoutMs_(timeoutMs > 0 ? timeoutMs : 1000) {}
    ~Rfc2217Transport() override { ::close(fd_); }

    bool Negotiate(PortError& error);

    int Fd() const override { return fd_; }
    bool IsNetwork() const override { return true; }
    bool MarksLineErrors() const override { return true; }
    bool Configure(const SerialSettings& settings, PortError& error) override;
    bool ReadLineState(SerialLineState& out) const override;
    int Write(const char* data, int count, int timeoutMs, PortError& error) override;
    int Read(char* data, int capacity, PortError& error) override;
    bool Flush(bool input, bool output) override;
    bool SendBreakChar(char c, int timeoutMs, PortError& error) override;
    bool SetBreak(bool on, PortError& error) override;
    int OutputQueued() const override { return 0; }
    bool ModemLines(unsigned& lines) const override;
    bool Counters(SerialCounters& out) const override;
    unsigned WaitForEvents(const StopSignal& stop, int timeoutMs, bool watchPort, PortError& error) override;
    bool TookControlTraffic() override {
        std::lock_guard<std::mutex> guard(mutex_);
        const bool took = tookControl_;
        tookControl_ = false;
        return took;
    }

private:
    SteadyClock::time_point After(int ms) const { return SteadyClock::now() + std::chrono::milliseconds(ms); }
    void Ingest();
    void Pump(Lock& lock);
    bool Drain(Lock& lock, SteadyClock::time_point deadline, PortError& error);
    bool SendAll(const std::string& bytes, SteadyClock::time_point deadline, PortError& error);
    template <class Done>
    bool Await(Lock& lock, SteadyClock::time_point deadline, Done done);
    void MarkLost(int number, const std::string& why);
    bool LostError(PortError& error);
    bool SendCommands(const SerialSettings& s);

    const int fd_;
    const NetworkAddress address_;
    const int timeoutMs_;  // for the server's answers
    mutable std::mutex mutex_;
    std::condition_variable writerDone_;
    bool writerActive_ = false;
    ComPortProtocol protocol_;
    bool lost_ = false;
    int lostErrno_ = 0;
    std::string lostReason_;
    bool configured_ = false;
    bool rateAsked_ = false;
    bool tookControl_ = false;  // bytes without line data were taken
    SerialSettings settings_;
};

void Rfc2217Transport::MarkLost(int number, const std::string& why) {
    if (lost_) return;
    lost_ = true;
    lostErrno_ = number;
    lostReason_ = why;
}

bool Rfc2217Transport::LostError(PortError& error) {
    Failed(lostErrno_, PortError::kDeviceLost, error);
    SetFailureReason("the connection to " + address_.text + " is lost (" + lostReason_ +
                     "); OpenController connects again");
    return false;
}

// Takes what the socket holds into the protocol, without waiting. Called
// with the mutex held.
void Rfc2217Transport::Ingest() {
    char buffer[16 * 1024];
    size_t taken = 0;
    while (!lost_ && taken < kMaxIngest && protocol_.DataSize() < ComPortProtocol::kMaxHeldData) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            const size_t before = protocol_.DataSize();
            protocol_.Receive(buffer, static_cast<size_t>(n));
            if (protocol_.DataSize() == before) tookControl_ = true;
            if (protocol_.Broken()) MarkLost(EPROTO, protocol_.BrokenReason());
        } else if (n == 0) {
            MarkLost(ECONNRESET, "the server closed the connection");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            MarkLost(errno, PlainErrorText(errno));
        }
    }
}

// Reads, and sends the answers the protocol has for the server unless
// another thread is writing (that thread sends them with its own bytes).
void Rfc2217Transport::Pump(Lock& lock) {
    Ingest();
    if (protocol_.OutgoingSize() > 0 && !writerActive_ && !lost_) {
        PortError ignored;
        Drain(lock, After(kAnswerWriteMs), ignored);
    }
}

// Sends everything outgoing, as the one writer. The mutex is held on entry
// and exit, not while the socket is written.
bool Rfc2217Transport::Drain(Lock& lock, SteadyClock::time_point deadline, PortError& error) {
    writerDone_.wait_until(lock, deadline, [this] { return !writerActive_; });
    if (writerActive_) return Failed(ETIMEDOUT, PortError::kTimeout, error), false;
    writerActive_ = true;
    bool ok = true;
    while (ok && !lost_) {
        const std::string bytes = protocol_.TakeOutgoing();
        if (bytes.empty()) break;
        lock.unlock();
        ok = SendAll(bytes, deadline, error);
        lock.lock();
    }
    writerActive_ = false;
    writerDone_.notify_all();
    if (lost_) return LostError(error);
    return ok;
}

bool Rfc2217Transport::SendAll(const std::string& bytes, SteadyClock::time_point deadline, PortError& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int number = errno;
            std::lock_guard<std::mutex> guard(mutex_);
            MarkLost(number, PlainErrorText(number));
            return Failed(number, PortError::kDeviceLost, error), false;
        }
        const int left = RemainingMs(deadline);
        if (left <= 0) {
            if (done > 0) {
                // The rest of a telnet sequence is lost: the stream cannot
                // go on where the server would read it.
                std::lock_guard<std::mutex> guard(mutex_);
                MarkLost(ETIMEDOUT, "the server stopped taking data in the middle of a telnet sequence");
            }
            return Failed(ETIMEDOUT, PortError::kTimeout, error), false;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
    return true;
}

// Reads until done() holds, the connection is lost or the deadline passes.
template <class Done>
bool Rfc2217Transport::Await(Lock& lock, SteadyClock::time_point deadline, Done done) {
    for (;;) {
        Pump(lock);
        if (done()) return true;
        if (protocol_.OutgoingSize() > 0 && !writerActive_ && !lost_) continue;  // done() had more to say
        const int left = RemainingMs(deadline);
        if (lost_ || left <= 0) return false;
        // Data nobody reads yet stays in the socket: then only wait.
        const bool full = protocol_.DataSize() >= ComPortProtocol::kMaxHeldData;
        lock.unlock();
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, full ? 0 : 1, std::min(left, full ? 10 : left));
        lock.lock();
    }
}

bool Rfc2217Transport::Negotiate(PortError& error) {
    Lock lock(mutex_);
    protocol_.Start();
    if (!Drain(lock, After(timeoutMs_), error)) return false;
    // With the option agreed, the current baud rate is asked for: a server
    // answers once it holds the line, and one that cannot open it (ser2net
    // while the previous connection still lets go of the device) ends the
    // connection instead, which the caller may try again.
    const auto answered = [this] {
        if (!protocol_.ComPortAnswered()) return false;
        if (!protocol_.ComPortAccepted()) return true;
        if (!rateAsked_) {
            rateAsked_ = true;
            protocol_.SendBaudRate(0);
        }
        return protocol_.BaudReports() > 0;
    };
    if (Await(lock, After(timeoutMs_), answered)) return true;
    if (lost_) {
        LostError(error);
        SetFailureReason(address_.text + " ended the connection during the telnet negotiation (" + lostReason_ +
                         "); is it a telnet port of the device server?");
        return false;
    }
    Failed(ETIMEDOUT, PortError::kTimeout, error);
    if (protocol_.ComPortAccepted())
        SetFailureReason(address_.text + " took the COM-PORT-OPTION but did not report its baud rate within " +
                         std::to_string(timeoutMs_) + " ms");
    else
        SetFailureReason(address_.text + " did not answer the telnet negotiation within " +
                         std::to_string(timeoutMs_) +
                         " ms; is the port in the server's telnet mode (ser2net: accepter telnet(rfc2217),tcp,PORT)? "
                         "A raw TCP port is written tcp://");
    return false;
}

bool Rfc2217Transport::SendCommands(const SerialSettings& s) {
    using namespace rfc2217;
    protocol_.SendBaudRate(static_cast<uint32_t>(s.baudRate));
    protocol_.SendCommand(kSetDataSize, 8);
    protocol_.SendCommand(kSetParity, kParityNone);
    protocol_.SendCommand(kSetStopSize, kStopOne);
    protocol_.SendCommand(kSetControl, s.xonXoff ? kControlXonXoff : (s.ctsRts ? kControlHardware : kControlNoFlow));
    protocol_.SendCommand(kSetControl, s.xonXoff ? kControlInboundXonXoff
                                                 : (s.ctsRts ? kControlInboundHardware : kControlInboundNoFlow));
    if (s.clearRtsDtr) {
        protocol_.SendCommand(kSetControl, kControlDtrOff);
        if (!s.ctsRts) protocol_.SendCommand(kSetControl, kControlRtsOff);
    }
    protocol_.SendCommand(kSetLineStateMask, kLineOverrun | kLineParity | kLineFraming | kLineBreak);
    protocol_.SendCommand(kSetModemStateMask, kModemCts | kModemDsr);
    return true;
}

bool Rfc2217Transport::Configure(const SerialSettings& s, PortError& error) {
    error = PortError::kNone;
    Lock lock(mutex_);
    if (lost_) return LostError(error);
    settings_ = s;
    configured_ = true;
    // A server that refused the option keeps its line as it is set there.
    if (!protocol_.ComPortAccepted()) return true;
    const unsigned reportsBefore = protocol_.BaudReports();
    SendCommands(s);
    if (!Drain(lock, After(timeoutMs_), error)) return false;
    if (!Await(lock, After(timeoutMs_), [&] { return protocol_.BaudReports() != reportsBefore; })) {
        if (lost_) return LostError(error);
        Failed(ETIMEDOUT, PortError::kTimeout, error);
        SetFailureReason(address_.text + " did not confirm the baud rate " + std::to_string(s.baudRate) +
                         " within " + std::to_string(timeoutMs_) + " ms");
        return false;
    }
    if (protocol_.ReportedBaudRate() != static_cast<uint32_t>(s.baudRate)) {
        Failed(EINVAL, PortError::kBadSetting, error);
        SetFailureReason(address_.text + " set " + std::to_string(protocol_.ReportedBaudRate()) +
                         " baud when asked for " + std::to_string(s.baudRate));
        return false;
    }
    return true;
}

bool Rfc2217Transport::ReadLineState(SerialLineState& o) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!configured_ || !protocol_.ComPortAccepted()) {
        SetLastError(ENOTTY);
        return false;
    }
    o = SerialLineState{};
    o.baudRate = static_cast<int>(protocol_.ReportedBaudRate());
    o.dataBits = 8;
    o.ixon = o.ixoff = settings_.xonXoff;
    o.crtscts = settings_.ctsRts;
    o.inpck = o.parmrk = true;
    o.cread = o.clocal = true;
    o.vstart = settings_.xonChar;
    o.vstop = settings_.xoffChar;
    o.vmin = o.vtime = 0;
    return true;
}

int Rfc2217Transport::Write(const char* data, int count, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    if (!data || count <= 0) return 0;
    Lock lock(mutex_);
    if (lost_) return LostError(error), 0;
    protocol_.SendData(data, static_cast<size_t>(count));
    return Drain(lock, After(timeoutMs > 0 ? timeoutMs : 0), error) ? count : 0;
}

int Rfc2217Transport::Read(char* data, int capacity, PortError& error) {
    error = PortError::kNone;
    if (!data || capacity <= 0) return 0;
    Lock lock(mutex_);
    Pump(lock);
    if (protocol_.DataSize() > 0) {
        const std::string bytes = protocol_.TakeData(static_cast<size_t>(capacity));
        std::copy(bytes.begin(), bytes.end(), data);
        return static_cast<int>(bytes.size());
    }
    if (lost_) return LostError(error), -1;
    return 0;
}

bool Rfc2217Transport::Flush(bool input, bool output) {
    if (!input && !output) return true;
    Lock lock(mutex_);
    if (lost_) {
        SetLastError(lostErrno_);
        return false;
    }
    using namespace rfc2217;
    protocol_.SendCommand(kPurgeData, input && output ? kPurgeBoth : (input ? kPurgeReceive : kPurgeTransmit));
    PortError error;
    const bool ok = Drain(lock, After(timeoutMs_), error);
    if (input) {
        Ingest();
        protocol_.DropData();
    }
    return ok;
}

bool Rfc2217Transport::SendBreakChar(char c, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    Lock lock(mutex_);
    if (lost_) return LostError(error);
    protocol_.SendCommand(rfc2217::kPurgeData, rfc2217::kPurgeTransmit);
    protocol_.SendData(&c, 1);
    return Drain(lock, After(timeoutMs > 0 ? timeoutMs : 0), error);
}

bool Rfc2217Transport::SetBreak(bool on, PortError& error) {
    error = PortError::kNone;
    Lock lock(mutex_);
    if (lost_) return LostError(error);
    if (!protocol_.ComPortAccepted()) return Failed(ENOTTY, PortError::kNotATerminal, error), false;
    protocol_.SendCommand(rfc2217::kSetControl, on ? rfc2217::kControlBreakOn : rfc2217::kControlBreakOff);
    return Drain(lock, After(timeoutMs_), error);
}

bool Rfc2217Transport::ModemLines(unsigned& lines) const {
    std::lock_guard<std::mutex> guard(mutex_);
    lines = 0;
    if (!protocol_.ComPortAccepted()) return false;
    const unsigned char state = protocol_.ModemState();
    if (state & rfc2217::kModemCts) lines |= kLineCts;
    if (state & rfc2217::kModemDsr) lines |= kLineDsr;
    // DTR and RTS are held off, RTS driven by the server with the handshake.
    if (settings_.ctsRts || !settings_.clearRtsDtr) lines |= kLineRts;
    if (!settings_.clearRtsDtr) lines |= kLineDtr;
    return true;
}

bool Rfc2217Transport::Counters(SerialCounters& out) const {
    std::lock_guard<std::mutex> guard(mutex_);
    out = SerialCounters{};
    out.breaks = protocol_.Breaks();
    out.overrun = protocol_.Overruns();
    out.parity = protocol_.ParityErrors();
    out.frame = protocol_.FramingErrors();
    return true;
}

unsigned Rfc2217Transport::WaitForEvents(const StopSignal& stop, int timeoutMs, bool watchPort, PortError& error) {
    error = PortError::kNone;
    if (!watchPort) return PollPortEvents(stop, -1, timeoutMs, error);
    const bool limited = timeoutMs >= 0;
    const auto deadline = After(limited ? timeoutMs : 0);
    for (;;) {
        {
            // Only line data or the end of the connection wake the reader;
            // negotiation alone is answered here.
            Lock lock(mutex_);
            Pump(lock);
            if (lost_) return kPortReadable | kPortHangup;
            if (protocol_.DataSize() > 0) return kPortReadable;
        }
        const unsigned bits = PollPortEvents(stop, fd_, limited ? RemainingMs(deadline) : -1, error);
        if (bits & (kPortStopped | kPortFailed)) return bits;
        if (bits == 0) return 0;
    }
}

}  // namespace

std::unique_ptr<PortTransport> StartRfc2217(int fd, const NetworkAddress& address, int timeoutMs, PortError& error) {
    auto line = std::make_unique<Rfc2217Transport>(fd, address, timeoutMs);
    if (!line->Negotiate(error)) return nullptr;
    return line;
}

}  // namespace zel
