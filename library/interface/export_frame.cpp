#include "interface/export_frame.h"

#include "platform/zel_clock.h"
#include "support/protocol_log.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zel {

namespace {

// Plain atomics: constant-initialised, no destructor, usable at any time.
std::atomic<int> gCallsInProgress{0};
std::atomic<bool> gUnloaded{false};
std::atomic<bool> gLineBusy{false};
thread_local int tCallDepth = 0;

}  // namespace

CallScope::CallScope() noexcept {
    // Counted before the flag is read: the unload hook sets the flag before
    // it reads the count, so one of the two always sees the other.
    gCallsInProgress.fetch_add(1);
    ++tCallDepth;
    ProtocolCallBegin();
    refused_ = gUnloaded.load();
}

CallScope::~CallScope() {
    // The call's protocol lines are written before the call counts as
    // returned: the unload hook closes the file once no call is inside.
    ProtocolCallEnd();
    --tCallDepth;
    gCallsInProgress.fetch_sub(1);
}

void MarkLibraryUnloaded() { gUnloaded.store(true); }

bool WaitUntilAloneInLibrary(uint32_t ms) {
    // Real time: a test's virtual clock must not cut this wait short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (gCallsInProgress.load() - tCallDepth <= 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

std::atomic<bool>& GateFlag() {
    HandleSlot* slot = CurrentSlot();
    return slot ? slot->lineBusy : gLineBusy;
}

}  // namespace

// The gate's flag is chosen on entry: the controller a call addresses does
// not change during it (nested calls restore it before they return).
LineGate::LineGate() noexcept {
    bool expected = false;
    entered_ = GateFlag().compare_exchange_strong(expected, true, std::memory_order_acquire);
}

LineGate::~LineGate() {
    if (entered_) GateFlag().store(false, std::memory_order_release);
}

bool LineInUse() { return gLineBusy.load(std::memory_order_acquire); }

std::string CodeReason(int code) {
    switch (code) {
    case ZEL_ERR_TERMINATING: return "the library is terminating: no further commands are sent";
    case ZEL_ERR_NO_MEMORY: return "out of memory";
    case ZEL_ERR_NOT_CONNECTED: return "not connected: call OpenController first";
    case ZEL_ERR_PORT: return "port number above 8: ports are 1 to 8 (0 for the configured default)";
    case ZEL_ERR_EMPTY_COMMAND: return "empty command text";
    case ZEL_ERR_NO_CONTROLLER: return "no controller, or a controller type the library does not know";
    case ZEL_ERR_AXES_FOR_TYPE: return "this controller type has exactly one axis";
    case ZEL_ERR_AXIS: return "axis number or axes count out of range";
    case ZEL_ERR_BAUDRATE:
        return "baud rate not supported: use 300 to 115200 (Varne-PC: 9600 only)";
    case ZEL_ERR_BUSY:
        return "busy: a reply is still awaited (another call waits for it, or an asynchronous reply was not yet collected with GetReply); retry later";
    case ZEL_ERR_POSITION: return "position data invalid";
    case ZEL_ERR_PARAMETER: return "parameter invalid";
    case ZEL_ERR_REPLY_NUMBER: return "the controller's reply does not hold the expected number";
    case ZEL_ERR_NULL_POINTER: return "a required output pointer is missing";
    case ZEL_ERR_COMMAND_FAILED: return "the command failed";
    case ZEL_ERR_IDENTIFY: return "the controller's identify reply was not accepted";
    case ZEL_ERR_OLD_VERSION: return "the controller's firmware is older than version 223 and of no known model";
    case ZEL_ERR_ABORT_FAILED: return "sending CTRL+C to the controller failed";
    case ZEL_ERR_TIMEOUT: return "no reply from the controller in time";
    case ZEL_ERR_WAIT_FAILED: return "the wait for the reply failed";
    case ZEL_ERR_BREAK: return "a break condition was signalled on the line";
    case ZEL_ERR_NO_COMMAND_TABLE:
        return "validation asked for (reply lines -1), but no command table is loaded: QUBRACOM.DAT is read "
               "from the current directory, else from the installed share/zelcomm/";
    case ZEL_ERR_NOT_SUPPORTED: return "the call is not supported by the selected controller model";
    case ZEL_ERR_LINE_ERROR: return "a line error (parity, framing or overrun) was signalled";
    case ZEL_ERR_HANDLE:
        return "the controller handle is not valid (null, destroyed or of another library load): use a handle "
               "ZelCreateController returned";
    default: break;
    }
    if (code > ZEL_ERR_VALIDATION && code < 2 * ZEL_ERR_VALIDATION)
        return "the command is not valid for the controller (validation result " +
               std::to_string(code - ZEL_ERR_VALIDATION) + ")";
    return "error " + std::to_string(code);
}

namespace detail {

void RecordException(const char* what) {
    try {
        SetFailureReason(std::string("internal error: ") + (what ? what : ""));
        KvGProtLog("[ZelComm exception at the interface: %s]\r\n", what ? what : "", kLogError);
    } catch (...) {
        // Out of memory while reporting: the code alone must do.
    }
}

int RefuseUnloaded() {
    SetFailureReason("the library has been unloaded: no calls are accepted any more");
    return ZEL_ERR_TERMINATING;
}

int RefuseBusy() {
    KvGProtLog("[ZelComm call refused: a command is in progress]\r\n", kLogTrace);
    return ZEL_ERR_BUSY;
}

}  // namespace detail

}  // namespace zel
