// The kinds of line behind a SerialPort. SerialPort is the one face the
// serial code sees; each kind of line implements it once:
//   - a descriptor: a terminal device, an adopted descriptor, or a raw TCP
//     connection to a serial-to-network server (serial_port_unix.cpp,
//     network_port_unix.cpp);
//   - a telnet connection with the COM-PORT-OPTION of RFC 2217
//     (rfc2217_port.cpp).
// A transport whose line marks errors (MarksLineErrors) hands Read the byte
// stream a terminal gives with PARMRK: \377\377 a data byte 0xFF, \377\0\0 a
// break, \377\0 c a character received with a parity or framing error.
#pragma once

#include "platform/zel_serial_port.h"

#include <chrono>
#include <memory>
#include <string>

namespace zel {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until deadline, 0 when it has passed.
inline int RemainingMs(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the stop signal and, when fd is not -1, for input or hang-up of
// fd, at most timeoutMs (-1: no limit): PortEvent bits, 0 after the time-out.
unsigned PollPortEvents(const StopSignal& stop, int fd, int timeoutMs, PortError& error);

class PortTransport {
public:
    virtual ~PortTransport() = default;

    virtual int Fd() const = 0;
    virtual bool IsNetwork() const = 0;
    virtual bool MarksLineErrors() const = 0;

    virtual bool Configure(const SerialSettings& settings, PortError& error) = 0;
    virtual bool ReadLineState(SerialLineState& out) const = 0;
    virtual int Write(const char* data, int count, int timeoutMs, PortError& error) = 0;
    virtual int Read(char* data, int capacity, PortError& error) = 0;
    virtual bool Flush(bool input, bool output) = 0;
    virtual bool SendBreakChar(char c, int timeoutMs, PortError& error) = 0;
    virtual bool SetBreak(bool on, PortError& error) = 0;
    virtual int OutputQueued() const = 0;
    virtual bool ModemLines(unsigned& lines) const = 0;
    virtual bool Counters(SerialCounters& out) const = 0;
    virtual unsigned WaitForEvents(const StopSignal& stop, int timeoutMs, bool watchPort, PortError& error) = 0;
    virtual bool TookControlTraffic() { return false; }
};

// A descriptor the transport owns from now on. markedErrors: its data
// carries PARMRK marks; exclusive: TIOCEXCL was set and is cleared on close.
std::unique_ptr<PortTransport> MakeDescriptorTransport(int fd, bool markedErrors, bool exclusive);

// A network address of a [Ports] value: "tcp://host:port" or
// "rfc2217://host:port"; host a name, an IPv4 or a bracketed IPv6 literal.
struct NetworkAddress {
    bool telnet = false;  // rfc2217://
    std::string host;
    std::string port;
    std::string text;  // as written, for messages
};

bool IsNetworkAddress(const std::string& path);
// False with the reason in why when the text cannot be used.
bool ParseNetworkAddress(const std::string& path, NetworkAddress& out, std::string& why);
// A connected, non-blocking TCP socket within timeoutMs, or -1 with the
// error, the system error number (SetLastError) and the failure reason set.
int ConnectStream(const NetworkAddress& address, int timeoutMs, PortError& error);
// The connection of a network address; null with the error and reason set.
std::unique_ptr<PortTransport> ConnectNetwork(const std::string& path, int timeoutMs, PortError& error);
// A telnet/RFC 2217 connection over a connected socket (owned from now on):
// negotiates within timeoutMs. Null with the error and reason set.
std::unique_ptr<PortTransport> StartRfc2217(int fd, const NetworkAddress& address, int timeoutMs,
                                            PortError& error);

}  // namespace zel
