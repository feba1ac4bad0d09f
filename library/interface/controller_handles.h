// The controllers made with ZelCreateController, addressed by handle, next
// to the library's own controller (number 0, in InterfaceState).
//
// A handle is no pointer: it is the controller's number in the low 32 bits
// and a tag drawn at library load in the high ones, so a stale handle never
// reaches a newer controller and a handle of another library load is told
// apart. The registry keeps every live controller; a call looks its handle
// up and holds the controller for its duration, so destroying it while a
// call runs never frees what that call uses.
#pragma once

#include "engine/controller.h"

#include <zelcomm/zelcomm.h>

#include <atomic>
#include <memory>

namespace zel {

// One controller made by ZelCreateController and what its calls share.
struct HandleSlot {
    explicit HandleSlot(int controllerNumber);
    // Disconnects and ends the controller's threads.
    ~HandleSlot();
    HandleSlot(const HandleSlot&) = delete;
    HandleSlot& operator=(const HandleSlot&) = delete;

    const int number;
    std::unique_ptr<TController> controller;
    // Work buffers of the typed calls.
    std::unique_ptr<char[]> commandBuffer;
    std::unique_ptr<char[]> replyScratch;
    // The line gate of this controller: one command call at a time.
    std::atomic<bool> lineBusy{false};
    // The wait-mode word last given to InitControllerH.
    std::atomic<unsigned> waitMode{0};
    // Set by ZelDestroyController: calls still running fail, new ones are refused.
    std::atomic<bool> destroyed{false};
    std::atomic<int> callsInside{0};
};

// The controller the calling thread's current call addresses: a handle's
// slot, or null for the library's own controller.
HandleSlot* CurrentSlot();

// What an exported call addresses for its scope: the controller of the
// handle form that called it (HandleCall), otherwise the library's own.
// Scopes nest (a flat call from a window procedure during a handle call's
// wait addresses the library's own controller); the end restores the outer
// one. Protocol lines written meanwhile carry the controller's tag.
class ControllerScope {
public:
    ControllerScope() noexcept;
    ~ControllerScope();
    ControllerScope(const ControllerScope&) = delete;
    ControllerScope& operator=(const ControllerScope&) = delete;

private:
    std::shared_ptr<HandleSlot> slot_;
    HandleSlot* outerSlot_;
    const ControllerScope* outerScope_;
    int outerTag_;

    friend bool ThreadInsideSlot(const HandleSlot* slot);
};

// The handle form of a call for its scope: looks the handle up and hands
// its controller to the next exported call this thread enters (the flat
// call it runs). Counts as a call inside the controller.
class HandleCall {
public:
    explicit HandleCall(ZelController* handle) noexcept;
    ~HandleCall();
    HandleCall(const HandleCall&) = delete;
    HandleCall& operator=(const HandleCall&) = delete;

    // False for a null, destroyed or foreign handle: Refuse() then gives
    // ZEL_ERR_HANDLE with the reason.
    bool Valid() const { return failure_.empty(); }
    int Refuse() const;
    // The code the handle form returns: a failure on a controller that was
    // destroyed meanwhile becomes ZEL_ERR_HANDLE with that reason.
    int Finish(int code) const;

private:
    std::shared_ptr<HandleSlot> slot_;
    std::string failure_;
};

// Creates a controller configured from the settings file and registers it.
int CreateControllerHandle(ZelController** handle);
// Unregisters the controller, ends a pending wait on it, waits (bounded)
// for its running calls and releases it; the last call to leave releases it
// when one stays inside.
int DestroyControllerHandle(ZelController* handle);
// Ends the pending wait of every handle's controller (library unload).
void EndPendingWaitsOfHandles();
// Destroys every handle (library unload, in-process reload by tests).
void DestroyAllHandles();

// Ends a wait of `c` pending on another thread or further up this one.
void EndPendingWait(TController& c);

}  // namespace zel
