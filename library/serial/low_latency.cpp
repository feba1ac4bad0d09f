/*
 * Writes one protocol line about the driver's low-latency mode for a local port; network ports
 * return at once with no line. A process-wide atomic flag, on by default and set through
 * SetLowLatencyWanted, decides whether RequestLowLatency is called at all. Its three answers each
 * get their own text.
 */
#include "serial/low_latency.h"

#include "platform/zel_serial_port.h"
#include "platform/zel_system.h"
#include "support/protocol_log.h"

#include <atomic>

namespace zel {

namespace {
std::atomic<bool> gLowLatencyWanted{true};

// Strips trailing CR, LF and spaces from a system error text, so the outcome stays on one log
// line.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}
}  // namespace

void SetLowLatencyWanted(bool on) { gLowLatencyWanted = on; }
bool LowLatencyWanted() { return gLowLatencyWanted; }

void ApplyLowLatency(SerialPort& port, const std::string& where) {
    if (port.IsNetwork()) return;
    std::string outcome;
    if (!LowLatencyWanted()) {
        outcome = "LowLatency=0, " + where + ": driver latency left as it is";
    } else {
        switch (port.RequestLowLatency()) {
            case SerialPort::LowLatency::kSet:
                outcome = "LowLatency=1, " + where + ": low-latency mode set, restored on close";
                break;
            case SerialPort::LowLatency::kWasOn:
                outcome = "LowLatency=1, " + where + ": low-latency mode was already on";
                break;
            case SerialPort::LowLatency::kUnsupported:
                outcome = "LowLatency=1, " + where + ": the driver has no low-latency mode (" +
                          Trimmed(SystemErrorText(LastError())) + ")";
                break;
        }
    }
    KvGProtLog("[%s]\r\n", outcome.c_str(), kLogTrace);
}

}  // namespace zel
