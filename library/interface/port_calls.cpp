// The exported calls that name ports, list the machine's serial ports and
// find the controllers on them.
#include "engine/controller_probe.h"
#include "interface/export_frame.h"
#include "platform/zel_paths.h"
#include "serial/port_enumeration.h"
#include "serial/port_list.h"

#include <zelcomm/zelcomm.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace zel;

namespace {

// ZelFindControllers falls back to this limit when the caller passes zero or a negative time
// limit.
constexpr int kDefaultFindTimeoutMs = 4000;

// snprintf writes at most N-1 characters and always adds the terminator, so an over-long source is
// cut short instead of overrunning the field. For example, N = 8 and "/dev/ttyUSB0" give
// "/dev/tt".
template <size_t N>
void CopyText(char (&to)[N], const std::string& from) {
    std::snprintf(to, N, "%s", from.c_str());
}

// Starts from a value-initialised struct, so any field not copied below stays zero.
void Fill(ZelPortInfo& out, const SerialPortInfo& in) {
    out = ZelPortInfo{};
    CopyText(out.device, in.device);
    CopyText(out.byId, in.byId);
    CopyText(out.byPath, in.byPath);
    CopyText(out.driver, in.driver);
    CopyText(out.usbId, in.usbId);
    CopyText(out.serialNumber, in.serialNumber);
    CopyText(out.manufacturer, in.manufacturer);
    CopyText(out.product, in.product);
    out.accessError = in.accessError;
    CopyText(out.accessHint, in.accessHint);
    out.holderPid = in.holderPid;
    CopyText(out.holderCommand, in.holderCommand);
}

// The bool singleAxis is handed out as 0 or 1 for the C interface. As with ports, any field not
// set below stays zero.
void Fill(ZelFoundController& out, const FoundController& in) {
    out = ZelFoundController{};
    CopyText(out.port, in.port);
    out.type = in.type;
    CopyText(out.model, in.model);
    out.singleAxis = in.singleAxis ? 1 : 0;
    out.axes = in.axes;
    out.baudRate = in.baudRate;
    CopyText(out.firmware, in.firmware);
    CopyText(out.identify, in.identify);
}

}  // namespace

extern "C" {

// A null name is passed on as an empty string. When SetPortName refuses the number, the call fails
// with ZEL_ERR_PORT, and the failure reason names the accepted range.
ZELCOMM_API int ZelSetPortName(int port, const char* name) {
    return RunLineExport(ZEL_ERR_PORT, [&]() -> int {
        if (!SetPortName(port, name ? name : "")) {
            SetFailureReason("port " + std::to_string(port) + " cannot be named: the ports are 1..8");
            return ZEL_ERR_PORT;
        }
        // A port named by the application is there as far as the library
        // can tell: opening it says whether the device is, and why not.
        SetPortPresentFlag(port - 1, (name && *name) || PortPresent(port));
        return ZEL_OK;
    });
}

// Fills at most capacity entries but always reports the full count. With capacity 0 (ports may
// then be null), a caller learns the size and can call again with a large enough array. For
// example, with 5 ports and capacity 3, entries 0..2 are filled and *count is 5.
ZELCOMM_API int ZelListPorts(ZelPortInfo* ports, int capacity, int* count) {
    return RunExport(ZEL_ERR_NO_MEMORY, [&]() -> int {
        // The ports array is only required when capacity is positive.
        if (!count || (capacity > 0 && !ports)) return ZEL_ERR_NULL_POINTER;
        const std::vector<SerialPortInfo> list = ListSerialPorts();
        for (size_t i = 0; i < list.size() && static_cast<int>(i) < capacity; ++i) Fill(ports[i], list[i]);
        *count = static_cast<int>(list.size());
        return ZEL_OK;
    });
}

ZELCOMM_API int ZelFindControllers(const char* const* extraPorts, int extraCount, int timeoutMs,
                                   ZelFoundController* found, int capacity, int* count, char* skipped,
                                   size_t skippedSize) {
    return RunExport(ZEL_ERR_NO_MEMORY, [&]() -> int {
        // extraPorts may be null only when extraCount is zero or negative; found may be null only
        // when capacity is zero or negative.
        if (!count || (capacity > 0 && !found) || (extraCount > 0 && !extraPorts)) return ZEL_ERR_NULL_POINTER;
        std::vector<std::string> extra;
        for (int i = 0; i < extraCount; ++i) {
            // A null entry among the first extraCount strings fails the whole call before any
            // probing. Empty strings are dropped without error.
            if (!extraPorts[i]) return ZEL_ERR_NULL_POINTER;
            if (*extraPorts[i]) extra.emplace_back(extraPorts[i]);
        }
        const ProbeOutcome outcome = FindControllers(extra, timeoutMs > 0 ? timeoutMs : kDefaultFindTimeoutMs);
        // The same rule as ZelListPorts applies: at most capacity entries are filled, and *count
        // holds the total found.
        for (size_t i = 0; i < outcome.found.size() && static_cast<int>(i) < capacity; ++i)
            Fill(found[i], outcome.found[i]);
        *count = static_cast<int>(outcome.found.size());
        // Each skipped line gets its own newline; snprintf truncates the joined text to
        // skippedSize-1 characters. With a null buffer or a size of zero, the skipped list is not
        // handed out at all.
        if (skipped && skippedSize > 0) {
            std::string text;
            for (const std::string& line : outcome.skipped) text += line + "\n";
            std::snprintf(skipped, skippedSize, "%s", text.c_str());
        }
        return ZEL_OK;
    });
}

}  // extern "C"
