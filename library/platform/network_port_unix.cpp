// Network ports: "tcp://host:port" (raw TCP, the bytes of the line as they
// are) and "rfc2217://host:port" (telnet with the COM-PORT-OPTION), as a
// serial-to-network server such as ser2net offers them.
#include "platform/port_transport.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr const char* kTcpScheme = "tcp://";
constexpr const char* kTelnetScheme = "rfc2217://";
// Pause before connecting again to a server that ended the connection.
constexpr int kRetryPauseMs = 50;

// A prefix compare that ignores case. A path shorter than the scheme never matches.
bool HasScheme(const std::string& path, const char* scheme) {
    const size_t n = std::strlen(scheme);
    return path.size() >= n && ::strncasecmp(path.c_str(), scheme, n) == 0;
}

// Always returns false, so callers can return its result directly. The text names the path, the
// problem and the accepted forms.
bool BadAddress(const std::string& path, const std::string& what, std::string& why) {
    why = "'" + path + "' is no usable network port: " + what +
          "; write tcp://HOST:PORT or rfc2217://HOST:PORT (an IPv6 address in brackets, [::1])";
    return false;
}

// The numeric form of a socket address, for messages.
std::string NumericHost(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    // If the address cannot be turned into text, "?" is returned rather than an empty string.
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return host;
}

}  // namespace

namespace {

// An extra hint is added to the connection message for errors the user can act on; all other
// errors add nothing.
std::string HintOf(int error) {
    switch (error) {
        case ECONNREFUSED:
            return "; is the device server (ser2net) running and listening on that port?";
        case EHOSTUNREACH:
        case ENETUNREACH:
            return "; check the address and the network";
        case ETIMEDOUT:
            return "; check the address, the network and firewalls";
        default:
            return "";
    }
}

// Connects one socket of the address list; 0 or the error number.
int ConnectOne(int s, const addrinfo* a, SteadyClock::time_point deadline) {
    int r;
    do r = ::connect(s, a->ai_addr, a->ai_addrlen);
    while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    pollfd p{s, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, RemainingMs(deadline));
    while (n < 0 && errno == EINTR);
    if (n == 0) return ETIMEDOUT;
    if (n < 0) return errno;
    int soError = 0;
    socklen_t len = sizeof soError;
    // Writability only means the attempt has ended. SO_ERROR holds 0 on success or the error
    // number of the failed connection.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
    return soError;
}

}  // namespace

bool IsNetworkAddress(const std::string& path) { return HasScheme(path, kTcpScheme) || HasScheme(path, kTelnetScheme); }

bool ParseNetworkAddress(const std::string& path, NetworkAddress& out, std::string& why) {
    out = NetworkAddress{};
    out.text = path;
    if (HasScheme(path, kTelnetScheme))
        out.telnet = true;
    else if (!HasScheme(path, kTcpScheme))
        return BadAddress(path, "neither tcp:// nor rfc2217://", why);
    std::string rest = path.substr(std::strlen(out.telnet ? kTelnetScheme : kTcpScheme));
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return BadAddress(path, "no ']' after the IPv6 address", why);
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return BadAddress(path, "no port number", why);
        out.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos) return BadAddress(path, "no port number", why);
        out.host = rest.substr(0, colon);
        if (out.host.find(':') != std::string::npos)
            return BadAddress(path, "an IPv6 address must be written in brackets", why);
    }
    out.port = rest.substr(colon + 1);
    if (out.host.empty()) return BadAddress(path, "no host", why);
    if (out.port.empty()) return BadAddress(path, "no port number", why);
    // The port may have at most five digits, checked before strtol so the conversion cannot
    // overflow. "0" or "70000" then fail the range check below.
    if (out.port.size() > 5 || out.port.find_first_not_of("0123456789") != std::string::npos)
        return BadAddress(path, "the port '" + out.port + "' is no number", why);
    const long number = std::strtol(out.port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) return BadAddress(path, "the port " + out.port + " is not within 1..65535", why);
    return true;
}

namespace {

// A device server that vanished without closing the connection (power cut,
// cable pulled) is seen as a lost line after kKeepAliveIdleS + kKeepAliveCount
// * kKeepAliveIntervalS seconds of silence (11 s), and unacknowledged data
// after kUnackedLimitMs, instead of after the system's two hours.
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
constexpr int kKeepAliveCount = 3;
constexpr unsigned kUnackedLimitMs = 11000;

// TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT tune the probes of silent connections.
// TCP_USER_TIMEOUT bounds how long sent data may stay unacknowledged before the connection fails.
void EnableKeepAlive(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveCount, sizeof kKeepAliveCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnackedLimitMs, sizeof kUnackedLimitMs);
}

}  // namespace

int ConnectStream(const NetworkAddress& address, int timeoutMs, PortError& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV takes the port as the decimal string already checked, with no service lookup.
    // AI_ADDRCONFIG returns only the address families configured on this machine.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        // EAI_SYSTEM carries a real errno. Every other resolver code is recorded as EHOSTUNREACH,
        // and the message uses the gai_strerror text instead.
        const int number = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
        SetLastError(number);
        error = PortError::kNotFound;
        SetFailureReason("cannot connect to " + address.text + ": host name '" + address.host + "' not found (" +
                         (rc == EAI_SYSTEM ? PlainErrorText(number) : std::string(::gai_strerror(rc))) +
                         "); check the name or write the IP address");
        return -1;
    }
    // One deadline covers every address in the list, so a slow first address leaves less time for
    // the next. A timeout of zero or below gives a deadline of now.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int lastError = ECONNREFUSED;
    std::string lastHost = address.host;
    int fd = -1;
    for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        const int result = ConnectOne(s, a, deadline);
        lastHost = NumericHost(a->ai_addr, a->ai_addrlen);
        if (result == 0) {
            fd = s;
        } else {
            lastError = result;
            ::close(s);
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        SetLastError(lastError);
        error = PortErrorOfErrno(lastError);
        std::string why = PlainErrorText(lastError);
        // A timeout is reported with the time allowed, for example "no answer within 3000 ms".
        // Other errors keep the system's text.
        if (lastError == ETIMEDOUT) why = "no answer within " + std::to_string(timeoutMs) + " ms";
        SetFailureReason("cannot connect to " + address.text + " (" + lastHost + " port " + address.port +
                         "): " + why + HintOf(lastError));
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    EnableKeepAlive(fd);
    return fd;
}

std::unique_ptr<PortTransport> ConnectNetwork(const std::string& path, int timeoutMs, PortError& error) {
    NetworkAddress address;
    std::string why;
    if (!ParseNetworkAddress(path, address, why)) {
        SetLastError(EINVAL);
        error = PortError::kBadAddress;
        SetFailureReason(why);
        return nullptr;
    }
    // The deadline spans every retry. Each ConnectStream and each telnet negotiation gets only the
    // time that remains.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    // The loop repeats only when the telnet start fails with kDeviceLost and more than
    // kRetryPauseMs of the deadline remains. It pauses 50 ms between attempts, and any other
    // outcome returns.
    for (;;) {
        const int fd = ConnectStream(address, RemainingMs(deadline), error);
        if (fd < 0) return nullptr;
        // Raw TCP needs no negotiation, so the connected descriptor is wrapped directly.
        if (!address.telnet) return MakeDescriptorTransport(fd, false, false);
        // The telnet negotiation shares the time the connection may take.
        std::unique_ptr<PortTransport> line = StartRfc2217(fd, address, RemainingMs(deadline), error);
        // A server still closing the line of the previous connection turns
        // the next one away at once (ser2net: port in use): try again.
        if (line || error != PortError::kDeviceLost || RemainingMs(deadline) <= kRetryPauseMs) return line;
        ::usleep(kRetryPauseMs * 1000);
    }
}

}  // namespace zel
