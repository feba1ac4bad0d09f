// Serial lines on POSIX terminals (termios) and on descriptors (adopted
// ones, raw TCP sockets); SerialPort hands every call to the transport of
// its kind of line (port_transport.h).
#include "platform/zel_serial_port.h"

#include "platform/port_transport.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_system.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zel {

namespace {

// Pairs a line rate in bits per second with its termios speed constant; kBauds is the only list
// both lookups search, so a rate missing from it can be neither set by Configure nor reported by
// ReadLineState.
struct BaudEntry {
    int rate;
    speed_t code;
};

// The only rates Configure accepts. Any other rate, 110 or 230400 for example, makes SpeedOfRate
// fail, and Configure then reports kBadSetting through EINVAL before touching the terminal.
constexpr BaudEntry kBauds[] = {
    {300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Linear search by rate. On a match it writes code and returns true; otherwise code is left
// untouched and the result is false. For example, 9600 yields B9600, while 14400 yields false.
bool SpeedOfRate(int rate, speed_t& code) {
    for (const BaudEntry& e : kBauds)
        if (e.rate == rate) {
            code = e.code;
            return true;
        }
    return false;
}

// Reverse lookup for ReadLineState: a speed outside the table, such as one another program set,
// gives 0 rather than an error.
int RateOfSpeed(speed_t code) {
    for (const BaudEntry& e : kBauds)
        if (e.code == code) return e.rate;
    return 0;
}

// Stores errno for LastError and returns its PortError.
PortError Fail(int error, bool transferring, PortError* out) {
    SetLastError(error);
    const PortError e = PortErrorOfErrno(error, transferring);
    // out may be null. The same value is returned either way, so a caller can use the result, the
    // out parameter, or both.
    if (out) *out = e;
    return e;
}

// What a user can do about a device that does not open.
const char* DeviceOpenHint(int error) {
    // Groups errno values by what the user can do about them. ENXIO and ENODEV share the
    // missing-device text here, although PortErrorOfErrno tells them apart by transferring. Any
    // other errno gives null, and the caller falls back to a generic phrase.
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
            return "no such device: is the adapter plugged in, and is the port name (or the [Ports] entry in "
                   "ZELCOMM.INI) right?";
        case EISDIR:
            return "a directory, not a serial device: name the device (/dev/ttyUSB0, a link in /dev/serial/by-id)";
        case EACCES:
        case EPERM:
            return "permission denied: is the user in the dialout group?";
        case EROFS:
            return "permission denied: the device is on a read-only file system";
        case EBUSY:
            return "in use by another program: close it (a terminal program, ModemManager, a second ZelComm "
                   "program) and try again";
        case ENOTTY:
            return "not a serial device: check the port name (or the [Ports] entry in ZELCOMM.INI)";
        default:
            return nullptr;
    }
}

// Fail for a local device that could not be opened, with the reason for
// the application: the path, the hint and the system's error text.
PortError FailDeviceOpen(const std::string& path, int error, PortError* out) {
    // The reason reads "cannot open <path>: <hint> (<system text>)". An empty path is named "an
    // unnamed port" so the message never reads "cannot open : ".
    std::string reason = "cannot open " + (path.empty() ? std::string("an unnamed port") : path) + ": ";
    const char* hint = DeviceOpenHint(error);
    reason += hint ? hint : "the system refused it";
    std::string system = SystemErrorText(error);  // ends with a line end, as the Windows text does
    // Trailing CR, LF and spaces are stripped so the system text closes its parentheses on the
    // same line; "No such file or directory\n" becomes "(No such file or directory)".
    while (!system.empty() && (system.back() == '\r' || system.back() == '\n' || system.back() == ' '))
        system.pop_back();
    reason += " (" + system + ")";
    // transferring is false because nothing has been sent on this line yet, so ENXIO or ENODEV map
    // to kNotFound rather than kDeviceLost.
    SetFailureReason(reason);
    return Fail(error, false, out);
}

bool IsSocketFd(int fd) {
    // A failing fstat, for example on a closed descriptor, counts as not a socket.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// Maps an errno to PortError; transferring separates a device that vanished while in use from one
// that was never there. 0 maps to kNone, and any errno not listed falls to kOther.
PortError PortErrorOfErrno(int error, bool transferring) {
    switch (error) {
        case 0: return PortError::kNone;
        case ENOENT:
        case ENOTDIR:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return PortError::kNotFound;
        case ENXIO:
        case ENODEV:
            // A device that is gone while in use, or one that is not there.
            return transferring ? PortError::kDeviceLost : PortError::kNotFound;
        case EBUSY:
        case EAGAIN:  // flock: another open description holds the lock
            return PortError::kInUse;
        case EACCES:
        case EPERM:
        case EROFS:
            return PortError::kAccessDenied;
        case ENOTTY:
            return PortError::kNotATerminal;
        case EINVAL:
            return PortError::kBadSetting;
        case ETIMEDOUT:
            return PortError::kTimeout;
        // End of stream and hang-ups, on a terminal or a socket, all count as the line being lost;
        // Read also reports EPIPE itself when a non-terminal returns 0.
        case EIO:
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case EBADF:
            return PortError::kDeviceLost;
        case ECONNREFUSED:
            return PortError::kRefused;
        case EINTR:
            return PortError::kInterrupted;
        default:
            return PortError::kOther;
    }
}

// Returns a static string. The return after the switch covers a value outside the enumerators,
// which the switch has no default for.
const char* PortErrorName(PortError error) {
    switch (error) {
        case PortError::kNone: return "none";
        case PortError::kNotFound: return "not found";
        case PortError::kInUse: return "in use";
        case PortError::kAccessDenied: return "access denied";
        case PortError::kNotATerminal: return "not a terminal";
        case PortError::kBadSetting: return "setting refused";
        case PortError::kTimeout: return "time-out";
        case PortError::kDeviceLost: return "device lost";
        case PortError::kBadAddress: return "bad address";
        case PortError::kRefused: return "connection refused";
        case PortError::kInterrupted: return "interrupted";
        case PortError::kOther: return "system error";
    }
    return "system error";
}

// ---- StopSignal ------------------------------------------------------------

StopSignal::StopSignal() {
    // The eventfd counter starts at 0 and is nonblocking, so Clear never waits when nothing was
    // signalled. If creation fails, fd_ stays negative: Signal and Clear then do nothing, and
    // IsSignalled reports false.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) SetLastError(errno);
}

StopSignal::~StopSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void StopSignal::Signal() {
    if (fd_ < 0) return;
    // Adds one to the eventfd counter, making it readable for PollPortEvents. Repeated signals
    // accumulate until Clear, and EINTR is retried so an interrupt does not swallow the signal.
    const uint64_t one = 1;
    ssize_t n;
    do n = ::write(fd_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void StopSignal::Clear() {
    if (fd_ < 0) return;
    uint64_t value;
    ssize_t n;
    // One read resets the eventfd counter to zero, however many Signal calls added to it. With
    // nothing pending, the nonblocking read fails with EAGAIN and the loop ends.
    do n = ::read(fd_, &value, sizeof value);
    while (n < 0 && errno == EINTR);
}

bool StopSignal::IsSignalled() const {
    if (fd_ < 0) return false;
    // A zero-timeout poll tests readability without consuming the counter, so the signal stays set
    // for a later wait.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---- Descriptor lines -------------------------------------------------------

namespace {

// A line reached through a plain descriptor: a termios device opened by path, an adopted
// descriptor, or a socket. Whether termios calls apply and whether send replaces write is decided
// once, in the constructor, from fstat and isatty.
class DescriptorTransport final : public PortTransport {
public:
    DescriptorTransport(int fd, bool markedErrors) : fd_(fd), markedErrors_(markedErrors) {
        isSocket_ = IsSocketFd(fd);
        // A socket is never treated as a terminal, and a pipe or file ends up as neither, so
        // Configure accepts it unchanged and Read takes 0 as end of stream.
        terminal_ = !isSocket_ && ::isatty(fd) == 1;
    }
    ~DescriptorTransport() override;
    void SetExclusive() { exclusive_ = true; }

    int Fd() const override { return fd_; }
    bool IsNetwork() const override { return isSocket_; }
    bool MarksLineErrors() const override { return markedErrors_; }
    bool Configure(const SerialSettings& settings, PortError& error) override;
    bool ReadLineState(SerialLineState& out) const override;
    int Write(const char* data, int count, int timeoutMs, PortError& error) override;
    int Read(char* data, int capacity, PortError& error) override;
    bool Flush(bool input, bool output) override;
    bool SendBreakChar(char c, int timeoutMs, PortError& error) override;
    bool SetBreak(bool on, PortError& error) override;
    int OutputQueued() const override;
    bool ModemLines(unsigned& lines) const override;
    bool Counters(SerialCounters& out) const override;
    unsigned WaitForEvents(const StopSignal& stop, int timeoutMs, bool watchPort, PortError& error) override;

private:
    int fd_ = -1;
    bool markedErrors_ = false;
    bool exclusive_ = false;  // TIOCEXCL set: cleared again before closing
    bool terminal_ = false;   // a terminal: termios applies, read 0 = nothing waits
    bool isSocket_ = false;   // send() instead of write(): no SIGPIPE
};

}  // namespace

// exclusive only records that TIOCEXCL is set on fd; it does not set it, and the destructor clears
// it again before closing.
std::unique_ptr<PortTransport> MakeDescriptorTransport(int fd, bool markedErrors, bool exclusive) {
    auto line = std::make_unique<DescriptorTransport>(fd, markedErrors);
    if (exclusive) line->SetExclusive();
    return line;
}

DescriptorTransport::~DescriptorTransport() {
    // The exclusive mark belongs to the terminal, not to this descriptor: a
    // pseudo-terminal whose other side stays open would otherwise keep it.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
}

// ---- SerialPort ------------------------------------------------------------

SerialPort::SerialPort(std::unique_ptr<PortTransport> transport, std::string path)
    : transport_(std::move(transport)), path_(std::move(path)) {
    // Descriptor, network flag and error-marking flag are copied once here. Close resets fd_ to -1
    // together with the transport, so the descriptor-based members below then see a closed port.
    fd_ = transport_->Fd();
    network_ = transport_->IsNetwork();
    markedErrors_ = transport_->MarksLineErrors();
}

SerialPort::~SerialPort() { Close(); }

void SerialPort::Close() {
    // Low latency is undone before the transport is destroyed, because RestoreLowLatency needs fd_
    // still open. After the reset, every forwarding call sees a null transport and fails as a
    // closed port.
    RestoreLowLatency();
    transport_.reset();
    fd_ = -1;
}

bool SerialPort::IsNetworkPath(const std::string& path) { return IsNetworkAddress(path); }

// Network paths are connected with the given time-out; anything else is a local device, for which
// connectTimeoutMs plays no part. error starts at kNone, so a success leaves it clear.
std::unique_ptr<SerialPort> SerialPort::Open(const std::string& path, PortError& error, int connectTimeoutMs) {
    error = PortError::kNone;
    if (IsNetworkPath(path)) {
        std::unique_ptr<PortTransport> line = ConnectNetwork(path, connectTimeoutMs, error);
        if (!line) return nullptr;
        return std::unique_ptr<SerialPort>(new SerialPort(std::move(line), path));
    }
    return OpenDevice(path, error);
}

std::unique_ptr<SerialPort> SerialPort::OpenDevice(const std::string& path, PortError& error) {
    // An empty path is reported as ENOENT, so the user gets the missing-device hint.
    if (path.empty()) {
        FailDeviceOpen(path, ENOENT, &error);
        return nullptr;
    }
    int fd;
    // O_NONBLOCK makes later reads and writes return at once; O_NOCTTY keeps the device from
    // becoming the controlling terminal; O_CLOEXEC keeps it from child programs. EINTR is retried.
    do fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        FailDeviceOpen(path, errno, &error);
        return nullptr;
    }
    // The transport owns fd from here, so each early return below closes it through the
    // destructor. markedErrors is true because Configure sets PARMRK on terminals.
    auto port = std::make_unique<DescriptorTransport>(fd, true);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        // An EINVAL is reported as ENOTTY so the hint says the path is not a serial device. The
        // termios read here is also kept for RestoreOpeningSettings.
        FailDeviceOpen(path, errno == EINVAL ? ENOTTY : errno, &error);
        return nullptr;
    }
    // flock keeps out every other opener of the device, root included;
    // TIOCEXCL also keeps out programs that do not lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held by another open description fails with EWOULDBLOCK, turned into EBUSY so
        // both the hint and the PortError say the device is in use.
        FailDeviceOpen(path, errno == EWOULDBLOCK ? EBUSY : errno, &error);
        return nullptr;
    }
    // A failing TIOCEXCL does not fail the open, since the flock still holds. Only a successful
    // ioctl marks the transport, so the destructor clears only what was set.
    if (::ioctl(fd, TIOCEXCL) == 0) port->SetExclusive();
    std::unique_ptr<SerialPort> opened(new SerialPort(std::move(port), path));
    // The opening termios is stored as raw bytes; RestoreOpeningSettings checks their size before
    // copying them back.
    opened->openingSettings_.assign(reinterpret_cast<const char*>(&t), sizeof t);
    return opened;
}

// kWasOn means the driver already had low latency, so nothing is changed or later undone. Only
// kSet arms restoreLowLatency_, so that Close clears the flag again. Network lines and closed
// ports report ENOTTY.
SerialPort::LowLatency SerialPort::RequestLowLatency() {
    serial_struct serial {};
    if (fd_ < 0 || network_ || ::ioctl(fd_, TIOCGSERIAL, &serial) != 0) {
        SetLastError(fd_ < 0 || network_ ? ENOTTY : errno);
        return LowLatency::kUnsupported;
    }
    if (serial.flags & ASYNC_LOW_LATENCY) return LowLatency::kWasOn;
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd_, TIOCSSERIAL, &serial) != 0) {
        SetLastError(errno);
        return LowLatency::kUnsupported;
    }
    restoreLowLatency_ = true;
    return LowLatency::kSet;
}

void SerialPort::RestoreLowLatency() {
    // The flag is cleared before the ioctls, so the restore runs at most once per request.
    // Failures are ignored because it runs from Close.
    if (!restoreLowLatency_ || fd_ < 0) return;
    restoreLowLatency_ = false;
    serial_struct serial {};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) != 0) return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(fd_, TIOCSSERIAL, &serial);
}

// Puts back the termios that OpenDevice read. Adopted and network ports have no saved bytes and
// return false. Pending data in both directions is discarded before the old settings return.
bool SerialPort::RestoreOpeningSettings() {
    termios t{};
    if (fd_ < 0 || network_ || openingSettings_.size() != sizeof t) return false;
    std::memcpy(&t, openingSettings_.data(), sizeof t);
    ::tcflush(fd_, TCIOFLUSH);
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
}

// The port takes over fd and closes it when the transport goes. The descriptor is made nonblocking
// so Read and Write never block, and close-on-exec so children do not inherit it; a failing
// F_GETFL leaves its status flags as they were.
std::unique_ptr<SerialPort> SerialPort::Adopt(int fd, bool markedErrors) {
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::unique_ptr<SerialPort>(
        new SerialPort(MakeDescriptorTransport(fd, markedErrors, false), "fd:" + std::to_string(fd)));
}

// Every call goes to the line's transport; a closed port fails as a closed
// descriptor does.
namespace {
// Returns the error it stored, letting callers write (ClosedPort(error), value) and return the
// value in one statement.
PortError ClosedPort(PortError& error) {
    SetLastError(EBADF);
    error = PortError::kDeviceLost;
    return error;
}
}  // namespace

// Every forwarding member that takes a PortError resets it to kNone first, so a caller can test it
// after a success.
bool SerialPort::Configure(const SerialSettings& s, PortError& error) {
    error = PortError::kNone;
    if (!transport_) {
        Fail(EBADF, false, &error);
        return false;
    }
    return transport_->Configure(s, error);
}

bool SerialPort::ReadLineState(SerialLineState& o) const {
    if (!transport_) {
        SetLastError(EBADF);
        return false;
    }
    return transport_->ReadLineState(o);
}

int SerialPort::Write(const char* data, int count, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    // A closed port writes nothing and returns 0, the same as a write that got no byte out, with
    // kDeviceLost telling the two apart.
    if (!transport_) return (ClosedPort(error), 0);
    return transport_->Write(data, count, timeoutMs, error);
}

int SerialPort::Read(char* data, int capacity, PortError& error) {
    error = PortError::kNone;
    // -1 on a closed port, as for a lost line; 0 from Read means only that nothing waits.
    if (!transport_) return (ClosedPort(error), -1);
    return transport_->Read(data, capacity, error);
}

bool SerialPort::Flush(bool input, bool output) {
    if (!transport_) {
        SetLastError(EBADF);
        return false;
    }
    return transport_->Flush(input, output);
}

bool SerialPort::SendBreakChar(char c, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    if (!transport_) return (ClosedPort(error), false);
    return transport_->SendBreakChar(c, timeoutMs, error);
}

bool SerialPort::SetBreak(bool on, PortError& error) {
    error = PortError::kNone;
    if (!transport_) return (ClosedPort(error), false);
    return transport_->SetBreak(on, error);
}

int SerialPort::OutputQueued() const { return transport_ ? transport_->OutputQueued() : 0; }

bool SerialPort::ModemLines(unsigned& lines) const {
    lines = 0;
    return transport_ && transport_->ModemLines(lines);
}

bool SerialPort::TookControlTraffic() { return transport_ && transport_->TookControlTraffic(); }

bool SerialPort::Counters(SerialCounters& out) const {
    out = SerialCounters{};
    return transport_ && transport_->Counters(out);
}

// With watchPort false, or with the port closed, only the stop signal is polled (fd -1), so a
// caller can still wait for a stop or a time-out.
unsigned SerialPort::WaitForEvents(const StopSignal& stop, int timeoutMs, bool watchPort, PortError& error) {
    error = PortError::kNone;
    PortTransport* line = watchPort ? transport_.get() : nullptr;
    if (line) return line->WaitForEvents(stop, timeoutMs, true, error);
    return PollPortEvents(stop, -1, timeoutMs, error);
}

// ---- Descriptor lines: the calls -----------------------------------------

bool DescriptorTransport::Configure(const SerialSettings& s, PortError& error) {
    error = PortError::kNone;
    if (fd_ < 0) {
        Fail(EBADF, false, &error);
        return false;
    }
    // Sockets, pipes and files have no line settings, so any settings are accepted unchanged, even
    // a baud rate outside kBauds.
    if (!terminal_) return true;
    speed_t speed;
    if (!SpeedOfRate(s.baudRate, speed)) {
        Fail(EINVAL, false, &error);
        return false;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        Fail(errno, false, &error);
        return false;
    }
    // Raw input: no translation, no break or parity handling of its own, and no flow control
    // unless asked for. With IGNBRK, BRKINT and IGNPAR cleared, INPCK and PARMRK make the driver
    // mark a break as \377\0\0, a bad character as \377\0 plus the character, and a data 0xFF as
    // \377\377, the marks ComPortProtocol also produces.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | IMAXBEL | IUCLC);
    t.c_iflag |= INPCK | PARMRK;
    if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS | CMSPAR);
    // Eight data bits, no parity and one stop bit. CREAD enables the receiver, CLOCAL ignores
    // carrier so reads work without DCD, and HUPCL stays cleared so closing does not drop the
    // modem lines.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (s.ctsRts) t.c_cflag |= CRTSCTS;
    // VMIN 0 and VTIME 0 make read return at once with 0 when nothing waits, which Read takes as
    // nothing pending.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = s.xonChar;
    t.c_cc[VSTOP] = s.xoffChar;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
        Fail(errno, false, &error);
        return false;
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        Fail(errno, false, &error);
        return false;
    }
    // tcsetattr succeeds when any part was taken: read back what matters.
    termios back{};
    if (::tcgetattr(fd_, &back) != 0) {
        Fail(errno, false, &error);
        return false;
    }
    const tcflag_t iMask = IXON | IXOFF | IXANY | INPCK | PARMRK | IGNBRK | BRKINT | IGNPAR | ISTRIP;
    const tcflag_t cMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD;
    // Only the flags that decide framing, flow control and error marking are compared. A driver
    // that ignores CRTSCTS, for example, reads back without it, and Configure then fails with
    // kBadSetting rather than run without the handshake.
    if ((back.c_iflag & iMask) != (t.c_iflag & iMask) || (back.c_cflag & cMask) != (t.c_cflag & cMask) ||
        (back.c_lflag & ICANON) || ::cfgetospeed(&back) != speed) {
        Fail(EINVAL, false, &error);
        return false;
    }
    if (s.clearRtsDtr) {
        // With the hardware handshake the driver drives RTS itself.
        int lines = TIOCM_DTR | (s.ctsRts ? 0 : TIOCM_RTS);
        // EINVAL and ENOTTY are tolerated, so a line without modem control still configures.
        if (::ioctl(fd_, TIOCMBIC, &lines) != 0 && errno != EINVAL && errno != ENOTTY) {
            Fail(errno, false, &error);
            return false;
        }
    }
    return true;
}

// A snapshot for diagnostics. baudRate 0 means the output speed lies outside kBauds, and parity is
// 0 for none, 1 for odd and 2 for even. Non-terminals fail with ENOTTY.
bool DescriptorTransport::ReadLineState(SerialLineState& o) const {
    termios t{};
    if (fd_ < 0 || !terminal_) {
        SetLastError(fd_ < 0 ? EBADF : ENOTTY);
        return false;
    }
    if (::tcgetattr(fd_, &t) != 0) {
        SetLastError(errno);
        return false;
    }
    o.baudRate = RateOfSpeed(::cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5: o.dataBits = 5; break;
        case CS6: o.dataBits = 6; break;
        case CS7: o.dataBits = 7; break;
        default: o.dataBits = 8; break;
    }
    o.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0;
    o.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    o.ixon = (t.c_iflag & IXON) != 0;
    o.ixoff = (t.c_iflag & IXOFF) != 0;
    o.ixany = (t.c_iflag & IXANY) != 0;
    o.crtscts = (t.c_cflag & CRTSCTS) != 0;
    o.inpck = (t.c_iflag & INPCK) != 0;
    o.parmrk = (t.c_iflag & PARMRK) != 0;
    o.ignbrk = (t.c_iflag & IGNBRK) != 0;
    o.brkint = (t.c_iflag & BRKINT) != 0;
    o.ignpar = (t.c_iflag & IGNPAR) != 0;
    o.istrip = (t.c_iflag & ISTRIP) != 0;
    o.translatesInput = (t.c_iflag & (ICRNL | INLCR | IGNCR | IUCLC)) != 0;
    o.cread = (t.c_cflag & CREAD) != 0;
    o.clocal = (t.c_cflag & CLOCAL) != 0;
    o.hupcl = (t.c_cflag & HUPCL) != 0;
    o.canonical = (t.c_lflag & ICANON) != 0;
    o.echo = (t.c_lflag & (ECHO | ECHOE | ECHOK | ECHONL)) != 0;
    o.signals = (t.c_lflag & ISIG) != 0;
    o.outputProcessing = (t.c_oflag & OPOST) != 0;
    o.vstart = t.c_cc[VSTART];
    o.vstop = t.c_cc[VSTOP];
    o.vmin = t.c_cc[VMIN];
    o.vtime = t.c_cc[VTIME];
    return true;
}

int DescriptorTransport::Write(const char* data, int count, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    if (fd_ < 0) {
        Fail(EBADF, true, &error);
        return 0;
    }
    if (!data || count <= 0) return 0;
    // timeoutMs of 0 or less sets the deadline to now: bytes go out while the descriptor takes
    // them, and the first EAGAIN ends in a time-out. The count written so far is returned even on
    // failure; for example, 60 of 100 bytes with the deadline passed returns 60 with kTimeout.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int written = 0;
    while (written < count) {
        const size_t want = static_cast<size_t>(count - written);
        // Sockets: no SIGPIPE when the peer has gone, an error instead.
        const ssize_t n = isSocket_ ? ::send(fd_, data + written, want, MSG_NOSIGNAL)
                                    : ::write(fd_, data + written, want);
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write returning 0 falls through to the wait, just as EAGAIN does.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail(errno, true, &error);
            return written;
        }
        const int left = RemainingMs(deadline);
        if (left <= 0) {
            Fail(ETIMEDOUT, true, &error);
            return written;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) {
            Fail(errno, true, &error);
            return written;
        }
        // POLLHUP or POLLERR: the next write reports the error itself.
    }
    return written;
}

int DescriptorTransport::Read(char* data, int capacity, PortError& error) {
    error = PortError::kNone;
    if (fd_ < 0) {
        Fail(EBADF, true, &error);
        return -1;
    }
    // One nonblocking read per call: a positive count, 0 when nothing waits, or -1 with error set.
    // EINTR retries.
    if (!data || capacity <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, data, static_cast<size_t>(capacity));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            // A terminal with VMIN 0 and VTIME 0 returns 0 when nothing
            // waits; a stream returns 0 only at its end.
            if (!terminal_) {
                Fail(EPIPE, true, &error);  // the peer has gone
                return -1;
            }
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        Fail(errno, true, &error);
        return -1;
    }
}

bool DescriptorTransport::Flush(bool input, bool output) {
    if (fd_ < 0) {
        SetLastError(EBADF);
        return false;
    }
    // On a non-terminal, input is drained by reading until nothing waits or the read fails. Bytes
    // already handed to the kernel for output cannot be withdrawn, so output is not touched and
    // the result is true.
    if (!terminal_) {
        // No driver queue to flush: discard what has arrived.
        if (input) {
            char scratch[4096];
            PortError e;
            while (Read(scratch, sizeof scratch, e) > 0) {
            }
        }
        return true;
    }
    // When neither direction is asked for, the function returns true without calling tcflush, so
    // this value goes unused.
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    if (!input && !output) return true;
    if (::tcflush(fd_, which) != 0) {
        SetLastError(errno);
        return false;
    }
    return true;
}

bool DescriptorTransport::SendBreakChar(char c, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    if (fd_ < 0) {
        Fail(EBADF, true, &error);
        return false;
    }
    // On a terminal, queued output is discarded first, so the character is the next to leave. The
    // result is true only if Write sends its one byte within the time-out.
    if (terminal_ && ::tcflush(fd_, TCOFLUSH) != 0) {
        Fail(errno, true, &error);
        return false;
    }
    return Write(&c, 1, timeoutMs, error) == 1;
}

int DescriptorTransport::OutputQueued() const {
    int n = 0;
    // The byte count still in the driver's output queue. A failing ioctl or a negative count gives
    // 0.
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0) return 0;
    return n;
}

bool DescriptorTransport::ModemLines(unsigned& lines) const {
    lines = 0;
    int bits = 0;
    if (fd_ < 0 || !terminal_ || ::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    // Only DTR, RTS, CTS and DSR are translated into the kLine bits; other modem lines in bits are
    // dropped.
    if (bits & TIOCM_DTR) lines |= kLineDtr;
    if (bits & TIOCM_RTS) lines |= kLineRts;
    if (bits & TIOCM_CTS) lines |= kLineCts;
    if (bits & TIOCM_DSR) lines |= kLineDsr;
    return true;
}

bool DescriptorTransport::Counters(SerialCounters& out) const {
    out = SerialCounters{};
    if (fd_ < 0 || !terminal_) return false;
    serial_icounter_struct c{};
    if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) return false;
    // The driver's counters, cut to 32 bits each; non-terminals and drivers without TIOCGICOUNT
    // give false with all counts zero.
    out.frame = static_cast<uint32_t>(c.frame);
    out.parity = static_cast<uint32_t>(c.parity);
    out.overrun = static_cast<uint32_t>(c.overrun);
    out.bufferOverrun = static_cast<uint32_t>(c.buf_overrun);
    out.breaks = static_cast<uint32_t>(c.brk);
    return true;
}

unsigned DescriptorTransport::WaitForEvents(const StopSignal& stop, int timeoutMs, bool watchPort, PortError& error) {
    return PollPortEvents(stop, watchPort ? fd_ : -1, timeoutMs, error);
}

bool DescriptorTransport::SetBreak(bool on, PortError& error) {
    error = PortError::kNone;
    if (!terminal_) {
        Fail(ENOTTY, false, &error);
        return false;
    }
    // The line stays in break until this is called with on false.
    if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) {
        Fail(errno, true, &error);
        return false;
    }
    return true;
}

// The stop signal is always the first entry, and the port is optional as the second. A negative
// timeoutMs waits without limit. Otherwise the remaining time is recomputed after each EINTR, so a
// 500 ms wait interrupted at 200 ms resumes for about 300 ms. A result of 0 means the time ran
// out, and kPortFailed means poll failed.
unsigned PollPortEvents(const StopSignal& stop, int fd, int timeoutMs, PortError& error) {
    error = PortError::kNone;
    pollfd p[2];
    nfds_t n = 0;
    p[n++] = pollfd{stop.Fd(), POLLIN, 0};
    const bool port = fd >= 0;
    if (port) p[n++] = pollfd{fd, POLLIN, 0};
    const bool limited = timeoutMs >= 0;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        const int r = ::poll(p, n, limited ? RemainingMs(deadline) : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            Fail(errno, false, &error);
            return kPortFailed;
        }
        unsigned bits = 0;
        // An error or hang-up on the stop descriptor also counts as stopped, so a broken eventfd
        // ends the wait instead of letting poll return at once forever.
        if (p[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) bits |= kPortStopped;
        if (port) {
            if (p[1].revents & POLLIN) bits |= kPortReadable;
            if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) bits |= kPortHangup;
        }
        return bits;
    }
}

}  // namespace zel
