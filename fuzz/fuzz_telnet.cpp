// The telnet/RFC 2217 decoder of rfc2217:// ports: whatever a server sends,
// decoded at once and split in two reads at a place chosen by the first
// byte, must give the same line data and the same state, and the data and
// what the client sends back stay bounded by what came in.
#include "fuzz_support.h"

#include "platform/rfc2217_protocol.h"

using namespace zelfuzz;

namespace {

struct Result {
    std::string data;
    std::string outgoing;
    bool broken = false;
    bool comPort = false;
    uint32_t breaks = 0, baud = 0;
};

Result Decode(const std::string& raw, size_t at) {
    zel::ComPortProtocol protocol;
    protocol.Start();
    protocol.TakeOutgoing();
    protocol.Receive(raw.data(), at);
    protocol.Receive(raw.data() + at, raw.size() - at);
    Result r;
    r.data = protocol.TakeData(raw.size() * 2 + 64);
    r.outgoing = protocol.TakeOutgoing();
    r.broken = protocol.Broken();
    r.comPort = protocol.ComPortAccepted();
    r.breaks = protocol.Breaks();
    r.baud = protocol.ReportedBaudRate();
    return r;
}

bool Same(const Result& a, const Result& b) {
    return a.data == b.data && a.outgoing == b.outgoing && a.broken == b.broken && a.comPort == b.comPort &&
           a.breaks == b.breaks && a.baud == b.baud;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t first = in.Byte();
    const std::string raw = in.Rest();
    const Result whole = Decode(raw, raw.size());
    const Result split = Decode(raw, raw.empty() ? 0 : first % (raw.size() + 1));
    FUZZ_CHECK(Same(whole, split));
    // A data byte is at most doubled (0xFF); a line-state notification of
    // at least 6 bytes adds at most 6 bytes of marks.
    FUZZ_CHECK(whole.data.size() <= 2 * raw.size());
    // At most one answer of 3 bytes per negotiation of 3 bytes, one of 13
    // per request for the signature of 6. A request is only complete at
    // IAC SE: one cut short by another IAC SB (4 bytes each) is not
    // answered, so a server cannot make the client send 13 bytes per 4.
    FUZZ_CHECK(whole.outgoing.size() <= 3 * raw.size());
    // Without IAC the stream is data as it is, but for the CR NUL of a
    // server not in binary mode.
    if (raw.find('\xFF') == std::string::npos && raw.find(std::string("\r\0", 2)) == std::string::npos)
        FUZZ_CHECK(whole.data == raw && !whole.broken);
    return 0;
}
