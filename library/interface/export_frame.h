// The frame every exported call runs in: it counts the call as in progress
// (so that the unload hook knows when no other thread is inside), refuses
// calls once the library has been unloaded, clears the calling thread's
// failure reason on entry, turns every exception into a code and a reason,
// and gives a failure without a more specific reason the meaning of its
// code. It also holds the calling thread's protocol lines back until the
// call returns (one write per call, see protocol_log.h). Calls that use the
// line also pass the line gate of their controller: one command call at a
// time on each controller, any other gets ZEL_ERR_BUSY at once. The flat
// calls address the library's own controller; the handle forms
// (RunHandleExport) the controller of their handle.
#pragma once

#include "interface/controller_handles.h"
#include "platform/zel_failure_reason.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace zel {

// A call in progress for its scope, addressing the controller its handle
// form handed over or the library's own. Refused() when the library was
// unloaded.
class CallScope {
public:
    CallScope() noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    bool Refused() const { return refused_; }

private:
    bool refused_;
    ControllerScope controller_;
};

// Set once by the unload hook: every call then returns ZEL_ERR_TERMINATING.
void MarkLibraryUnloaded();
// Waits up to `ms` until no thread but the caller is inside an exported call.
bool WaitUntilAloneInLibrary(uint32_t ms);

// The line gate of the current call's controller. Holding it is what "a
// command is in progress" means.
class LineGate {
public:
    LineGate() noexcept;
    ~LineGate();
    LineGate(const LineGate&) = delete;
    LineGate& operator=(const LineGate&) = delete;
    bool Entered() const { return entered_; }

private:
    bool entered_;
};
// True while some thread holds the gate of the library's own controller.
bool LineInUse();

// "not connected: ..." and so on: what a code means and what to do.
std::string CodeReason(int code);

namespace detail {
void RecordException(const char* what);
int RefuseUnloaded();
int RefuseBusy();
}  // namespace detail

// Runs the body of an exported call returning a code. Out of memory gives
// ZEL_ERR_NO_MEMORY, any other exception `fallback`. With `explainCodes`, a
// code other than ZEL_OK that left no reason gets CodeReason's text.
template <bool explainCodes = true, typename F>
int RunExport(int fallback, F&& body) noexcept {
    CallScope scope;
    if (scope.Refused()) return detail::RefuseUnloaded();
    ClearFailureReason();
    try {
        const int code = body();
        if (explainCodes && code != ZEL_OK) SuggestFailureReason(CodeReason(code));
        return code;
    } catch (const std::bad_alloc&) {
        detail::RecordException("out of memory");
        return ZEL_ERR_NO_MEMORY;
    } catch (const std::exception& e) {
        detail::RecordException(e.what());
        return fallback;
    } catch (...) {
        detail::RecordException("unknown exception");
        return fallback;
    }
}

// As RunExport, for a call that uses the line: while another command call
// is in progress (on any thread, or further up this thread's stack) it
// returns ZEL_ERR_BUSY without doing anything.
template <typename F>
int RunLineExport(int fallback, F&& body) noexcept {
    return RunExport(fallback, [&]() -> int {
        LineGate gate;
        if (!gate.Entered()) return detail::RefuseBusy();
        return body();
    });
}

// The handle form of a call: runs `flatCall` (the flat call, which passes
// the frame above with its gate) on the handle's controller. A null,
// destroyed or foreign handle gives ZEL_ERR_HANDLE without running it.
template <typename F>
int RunOnHandle(ZelController* handle, F&& flatCall) noexcept {
    return RunExport<false>(ZEL_ERR_HANDLE, [&]() -> int {
        HandleCall call(handle);
        if (!call.Valid()) return call.Refuse();
        return call.Finish(flatCall());
    });
}

// RunExport and RunLineExport on a handle's controller, for the calls that
// exist in a handle form only.
template <typename F>
int RunHandleExport(ZelController* handle, int fallback, F&& body) noexcept {
    return RunOnHandle(handle, [&] { return RunExport(fallback, body); });
}

template <typename F>
int RunHandleLineExport(ZelController* handle, int fallback, F&& body) noexcept {
    return RunOnHandle(handle, [&] { return RunLineExport(fallback, body); });
}

// For the exported calls without a code.
template <typename F>
void RunVoidExport(F&& body) noexcept {
    RunExport(ZEL_OK, [&]() -> int {
        body();
        return ZEL_OK;
    });
}

}  // namespace zel
