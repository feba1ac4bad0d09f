// The client side of telnet with the COM-PORT-OPTION (RFC 2217), without
// the socket: bytes from the server go in, the line's data comes out as a
// terminal with PARMRK gives it (\377\377 a data byte 0xFF, \377\0\0 a
// break, \377\0? a character lost to a parity or framing error, '?' being
// the line's error character), and what must be sent to the server
// collects in an outgoing buffer. The telnet layer (negotiation by the
// rules of RFC 1143, subnegotiations, IAC escaping across packets) is
// libtelnet's.
//
// Not thread-safe: the transport serialises every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct telnet_t;
union telnet_event_t;

namespace zel {

namespace rfc2217 {
constexpr unsigned char kComPortOption = 44;
// Client commands; the server answers each with the code + 100.
constexpr unsigned char kSignature = 0;
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kNotifyLineState = 6;
constexpr unsigned char kNotifyModemState = 7;
constexpr unsigned char kFlowControlSuspend = 8;
constexpr unsigned char kFlowControlResume = 9;
constexpr unsigned char kSetLineStateMask = 10;
constexpr unsigned char kSetModemStateMask = 11;
constexpr unsigned char kPurgeData = 12;
constexpr unsigned char kServerOffset = 100;
// Values.
constexpr unsigned char kParityNone = 1;
constexpr unsigned char kStopOne = 1;
constexpr unsigned char kControlNoFlow = 1, kControlXonXoff = 2, kControlHardware = 3;
constexpr unsigned char kControlBreakOn = 5, kControlBreakOff = 6;
constexpr unsigned char kControlDtrOff = 9, kControlRtsOff = 12;
constexpr unsigned char kControlInboundNoFlow = 14, kControlInboundXonXoff = 15, kControlInboundHardware = 16;
constexpr unsigned char kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3;
// Line-state bits.
constexpr unsigned char kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08, kLineBreak = 0x10;
// Modem-state bits.
constexpr unsigned char kModemCts = 0x10, kModemDsr = 0x20;
}  // namespace rfc2217

class ComPortProtocol {
public:
    // Largest data the protocol holds for the reader before it asks the
    // transport to stop reading the socket.
    static constexpr size_t kMaxHeldData = 256 * 1024;
    // Largest outgoing backlog; a server that makes it grow (endless
    // negotiation, nobody reading) is treated as broken.
    static constexpr size_t kMaxOutgoing = 64 * 1024;

    ComPortProtocol();
    ~ComPortProtocol();
    ComPortProtocol(const ComPortProtocol&) = delete;
    ComPortProtocol& operator=(const ComPortProtocol&) = delete;

    // Offers BINARY and SUPPRESS-GO-AHEAD both ways and the COM-PORT-OPTION.
    void Start();
    // Bytes from the server.
    void Receive(const char* bytes, size_t count);
    // Line data to the server (0xFF doubled).
    void SendData(const char* data, size_t count);
    // A COM-PORT-OPTION command with a one-byte or a four-byte value.
    void SendCommand(unsigned char command, unsigned char value);
    void SendBaudRate(uint32_t rate);

    // What must go to the server now, taken.
    std::string TakeOutgoing();
    size_t OutgoingSize() const { return outgoing_.size(); }
    // Line data for the reader (PARMRK marks), at most max bytes taken.
    std::string TakeData(size_t max);
    size_t DataSize() const { return data_.size(); }
    void DropData() { data_.clear(); }

    // The server has answered the offer of the COM-PORT-OPTION.
    bool ComPortAnswered() const { return comPort_ != kAsked; }
    bool ComPortAccepted() const { return comPort_ == kAccepted; }
    // The last baud rate the server reported (0: none yet).
    uint32_t ReportedBaudRate() const { return reportedBaud_; }
    unsigned BaudReports() const { return baudReports_; }
    unsigned char ModemState() const { return modemState_; }
    // Counts of the line-state notifications.
    uint32_t Breaks() const { return breaks_; }
    uint32_t Overruns() const { return overruns_; }
    uint32_t ParityErrors() const { return parityErrors_; }
    uint32_t FramingErrors() const { return framingErrors_; }
    // The server asked us to stop sending (FLOWCONTROL-SUSPEND).
    bool Suspended() const { return suspended_; }
    // The stream cannot be followed any more (a subnegotiation beyond
    // libtelnet's limit, a telnet error); the reason says what happened.
    bool Broken() const { return !broken_.empty(); }
    const std::string& BrokenReason() const { return broken_; }

private:
    enum ComPortState { kAsked, kAccepted, kRefused };
    enum OptionState : uint8_t { kNo, kYes, kWantYes };
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Ask(unsigned char command, unsigned char option);
    void OnNegotiation(unsigned char command, unsigned char option);
    void OnData(const char* bytes, size_t count);
    void OnComPort(const unsigned char* bytes, size_t count);
    void OnLineState(unsigned char state);
    void SetBroken(const std::string& reason);

    telnet_t* telnet_ = nullptr;
    std::string outgoing_;
    std::string data_;
    ComPortState comPort_ = kAsked;
    std::array<OptionState, 256> us_{}, him_{};  // our options, the server's
    bool serverBinary_ = false;  // the server sends in binary mode
    bool afterCr_ = false;       // NVT: the CR of a "CR NUL" pair was the last byte
    uint32_t reportedBaud_ = 0;
    unsigned baudReports_ = 0;
    unsigned char modemState_ = 0;
    uint32_t breaks_ = 0, overruns_ = 0, parityErrors_ = 0, framingErrors_ = 0;
    bool suspended_ = false;
    bool subnegotiationCutShort_ = false;  // the next subnegotiation event lacked its IAC SE
    std::string broken_;
};

}  // namespace zel
