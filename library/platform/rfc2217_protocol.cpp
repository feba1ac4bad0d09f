#include "platform/rfc2217_protocol.h"

#include <cstring>

#include <libtelnet.h>

namespace zel {

namespace {

// The options this client takes part in; every other one is refused.
bool Supported(unsigned char option, bool ours) {
    if (option == TELNET_TELOPT_BINARY || option == TELNET_TELOPT_SGA) return true;
    // The COM-PORT-OPTION is the client's (WILL); a server offering it
    // itself is refused.
    return ours && option == rfc2217::kComPortOption;
}

// The character a port puts in place of one received with an error.
constexpr char kErrorChar = '?';

}  // namespace

// libtelnet runs as a proxy: it parses and escapes, the negotiation is done
// here. Its own negotiation (RFC 1143) reports no event when the server
// refuses an option we asked for, so a refused COM-PORT-OPTION could not be
// told from a server that is still thinking.
ComPortProtocol::ComPortProtocol() {
    telnet_ = telnet_init(nullptr, &ComPortProtocol::OnEvent, TELNET_FLAG_PROXY, this);
    us_.fill(kNo);
    him_.fill(kNo);
}

ComPortProtocol::~ComPortProtocol() {
    if (telnet_) telnet_free(telnet_);
}

void ComPortProtocol::Start() {
    if (!telnet_) {
        SetBroken("the telnet state could not be created");
        return;
    }
    for (unsigned char option : {TELNET_TELOPT_BINARY, TELNET_TELOPT_SGA}) {
        Ask(TELNET_WILL, option);
        Ask(TELNET_DO, option);
    }
    Ask(TELNET_WILL, rfc2217::kComPortOption);
}

void ComPortProtocol::Ask(unsigned char command, unsigned char option) {
    (command == TELNET_WILL ? us_ : him_)[option] = kWantYes;
    telnet_negotiate(telnet_, command, option);
}

// A negotiation from the server. Only a change of state is answered, so
// two parties cannot keep confirming each other (RFC 854); a request for
// an option we do not support is refused.
void ComPortProtocol::OnNegotiation(unsigned char command, unsigned char option) {
    const bool aboutUs = command == TELNET_DO || command == TELNET_DONT;
    const bool enable = command == TELNET_DO || command == TELNET_WILL;
    OptionState& state = (aboutUs ? us_ : him_)[option];
    const unsigned char yes = aboutUs ? TELNET_WILL : TELNET_DO;
    const unsigned char no = aboutUs ? TELNET_WONT : TELNET_DONT;
    if (enable) {
        if (!Supported(option, aboutUs)) {
            if (state != kNo) state = kNo;
            telnet_negotiate(telnet_, no, option);
        } else if (state != kYes) {
            if (state == kNo) telnet_negotiate(telnet_, yes, option);
            state = kYes;
        }
    } else if (state != kNo) {
        if (state == kYes) telnet_negotiate(telnet_, no, option);
        state = kNo;
    }
    if (option == rfc2217::kComPortOption && aboutUs) comPort_ = us_[option] == kYes ? kAccepted : kRefused;
    if (option == TELNET_TELOPT_BINARY && !aboutUs) serverBinary_ = him_[option] == kYes;
}

void ComPortProtocol::Receive(const char* bytes, size_t count) {
    if (telnet_ && bytes && count > 0 && !Broken()) telnet_recv(telnet_, bytes, count);
}

void ComPortProtocol::SendData(const char* data, size_t count) {
    if (telnet_ && data && count > 0) telnet_send(telnet_, data, count);
}

void ComPortProtocol::SendCommand(unsigned char command, unsigned char value) {
    if (!telnet_ || !ComPortAccepted()) return;
    const char body[2] = {static_cast<char>(command), static_cast<char>(value)};
    telnet_subnegotiation(telnet_, rfc2217::kComPortOption, body, sizeof body);
}

void ComPortProtocol::SendBaudRate(uint32_t rate) {
    if (!telnet_ || !ComPortAccepted()) return;
    const char body[5] = {static_cast<char>(rfc2217::kSetBaudRate), static_cast<char>(rate >> 24),
                          static_cast<char>(rate >> 16), static_cast<char>(rate >> 8), static_cast<char>(rate)};
    telnet_subnegotiation(telnet_, rfc2217::kComPortOption, body, sizeof body);
}

std::string ComPortProtocol::TakeOutgoing() {
    std::string out;
    out.swap(outgoing_);
    return out;
}

std::string ComPortProtocol::TakeData(size_t max) {
    if (data_.size() <= max) {
        std::string out;
        out.swap(data_);
        return out;
    }
    std::string out = data_.substr(0, max);
    data_.erase(0, max);
    return out;
}

void ComPortProtocol::SetBroken(const std::string& reason) {
    if (broken_.empty()) broken_ = reason;
}

void ComPortProtocol::OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
    auto* self = static_cast<ComPortProtocol*>(user);
    // libtelnet warns of an IAC other than SE inside a subnegotiation and
    // then hands over the subnegotiation cut short by it as if complete.
    const bool cutShort = self->subnegotiationCutShort_;
    self->subnegotiationCutShort_ = false;
    switch (ev->type) {
        case TELNET_EV_DATA:
            self->OnData(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_SEND:
            if (self->outgoing_.size() + ev->data.size > kMaxOutgoing)
                self->SetBroken("the server keeps the telnet negotiation going without reading");
            else
                self->outgoing_.append(ev->data.buffer, ev->data.size);
            break;
        case TELNET_EV_DO:
        case TELNET_EV_DONT:
        case TELNET_EV_WILL:
        case TELNET_EV_WONT:
            self->OnNegotiation(ev->type == TELNET_EV_DO     ? TELNET_DO
                                : ev->type == TELNET_EV_DONT ? TELNET_DONT
                                : ev->type == TELNET_EV_WILL ? TELNET_WILL
                                                             : TELNET_WONT,
                                ev->neg.telopt);
            break;
        case TELNET_EV_SUBNEGOTIATION:
            // Only IAC SE completes a subnegotiation (RFC 854); one cut
            // short is dropped, neither acted on nor answered.
            if (ev->sub.telopt == rfc2217::kComPortOption && !cutShort)
                self->OnComPort(reinterpret_cast<const unsigned char*>(ev->sub.buffer), ev->sub.size);
            break;
        case TELNET_EV_WARNING:
            // Past its buffer (16 KiB) libtelnet takes the rest of a long
            // subnegotiation for data, and tells only by a warning whose
            // code it leaves unset (only the text is): the stream is lost.
            if (ev->error.msg && std::strstr(ev->error.msg, "size limit"))
                self->SetBroken("the server sent an oversized subnegotiation");
            else if (ev->error.msg && std::strstr(ev->error.msg, "inside SB"))
                self->subnegotiationCutShort_ = true;
            break;
        case TELNET_EV_ERROR:
            self->SetBroken(std::string("telnet protocol error: ") + (ev->error.msg ? ev->error.msg : "?"));
            break;
        default:
            break;
    }
}

void ComPortProtocol::OnData(const char* bytes, size_t count) {
    if (Broken()) return;  // what follows a lost subnegotiation is no data
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        // Without binary mode the server sends a lone CR as CR NUL.
        const bool nvtNul = !serverBinary_ && afterCr_ && c == '\0';
        afterCr_ = !serverBinary_ && c == '\r';
        if (nvtNul) continue;
        if (static_cast<unsigned char>(c) == 0xFF) data_.push_back(c);
        data_.push_back(c);
    }
}

void ComPortProtocol::OnComPort(const unsigned char* b, size_t n) {
    if (n < 1) return;
    switch (b[0]) {
        case rfc2217::kServerOffset + rfc2217::kSetBaudRate:
            if (n >= 5) {
                reportedBaud_ = (uint32_t{b[1]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 8) | b[4];
                ++baudReports_;
            }
            break;
        case rfc2217::kServerOffset + rfc2217::kNotifyLineState:
            if (n >= 2) OnLineState(b[1]);
            break;
        case rfc2217::kServerOffset + rfc2217::kNotifyModemState:
            if (n >= 2) modemState_ = b[1];
            break;
        case rfc2217::kServerOffset + rfc2217::kFlowControlSuspend:
            suspended_ = true;
            break;
        case rfc2217::kServerOffset + rfc2217::kFlowControlResume:
            suspended_ = false;
            break;
        case rfc2217::kServerOffset + rfc2217::kSignature:
            if (n == 1 && telnet_) {  // the server asks who we are
                const char body[] = "\0ZelComm";
                telnet_subnegotiation(telnet_, rfc2217::kComPortOption, body, sizeof body - 1);
            }
            break;
        default:
            break;  // acknowledgements of the other settings
    }
}

void ComPortProtocol::OnLineState(unsigned char state) {
    if (state & rfc2217::kLineBreak) {
        ++breaks_;
        data_.append("\377\0\0", 3);
    }
    if (state & rfc2217::kLineOverrun) ++overruns_;
    if (state & (rfc2217::kLineParity | rfc2217::kLineFraming)) {
        if (state & rfc2217::kLineParity) ++parityErrors_;
        if (state & rfc2217::kLineFraming) ++framingErrors_;
        data_.append("\377\0", 2);
        data_.push_back(kErrorChar);
    }
}

}  // namespace zel
