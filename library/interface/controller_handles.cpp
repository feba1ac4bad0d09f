/*
 * Keeps the controllers made by handle in a process-wide registry, keyed by number, and turns
 * handles into the controller a call works on. HandleCall looks a handle up, counts itself inside
 * the slot and leaves the slot in a thread-local for the next ControllerScope on this thread. That
 * scope makes the slot the thread's current controller and protocol tag, and restores the outer
 * ones when it ends. Destroying marks the slot, removes it from the map, ends pending waits and
 * waits a bounded time for calls to leave. Whoever drops the last shared_ptr runs the slot's
 * destructor, which shuts the controller down.
 */
#include "interface/controller_handles.h"

#include "interface/library_frame.h"

#include "platform/zel_failure_reason.h"
#include "platform/zel_process_global.h"
#include "support/protocol_log.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace zel {

namespace {

// A handle puts the tag above bit 32, so a build with a narrower pointer stops here.
static_assert(sizeof(uintptr_t) >= 8, "a handle holds a 32-bit tag and a 32-bit number");

// How long destroying a controller waits for its calls to return once their
// waits were ended.
constexpr auto kDestroyWaitLimit = std::chrono::seconds(2);

struct Registry {
    Registry() {
        std::random_device random;
        // The tag is never 0, so a null or small integer passed as a handle (for example 5, whose
        // high bits are 0) never matches it.
        do tag = random(); while (tag == 0);
    }
    std::mutex mutex;
    // The mutex guards this map and lastNumber; an entry is erased on destroy, so an older number
    // finds nothing here.
    std::map<uint32_t, std::shared_ptr<HandleSlot>> slots;
    uint32_t tag = 0;
    // This only grows and numbers are never reused, so a stale handle never reaches a newer
    // controller.
    uint32_t lastNumber = 0;
};
ProcessGlobal<Registry> gRegistry;

// Null means the library's own controller.
thread_local HandleSlot* tCurrentSlot = nullptr;
// The head of this thread's chain of nested scopes, followed through outerScope_ by
// ThreadInsideSlot.
thread_local const ControllerScope* tInnermostScope = nullptr;
// The controller a handle form hands to the flat call it runs.
thread_local const std::shared_ptr<HandleSlot>* tHandedOver = nullptr;

uintptr_t HandleValue(const ZelController* handle) { return reinterpret_cast<uintptr_t>(handle); }

ZelController* MakeHandle(uint32_t tag, uint32_t number) {
    // Example: tag 0xA1B2C3D4 and number 3 give the handle value 0xA1B2C3D400000003.
    return reinterpret_cast<ZelController*>((static_cast<uintptr_t>(tag) << 32) | number);
}

std::string HandleText(const ZelController* handle) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, HandleValue(handle));
    return text;
}

// The live controller of a handle, or null with the reason in `failure`.
std::shared_ptr<HandleSlot> Lookup(ZelController* handle, std::string& failure) {
    if (!handle) {
        failure = "no controller handle (null): create one with ZelCreateController";
        return nullptr;
    }
    Registry& r = gRegistry.Get();
    const uint32_t tag = static_cast<uint32_t>(HandleValue(handle) >> 32);
    const uint32_t number = static_cast<uint32_t>(HandleValue(handle));
    std::lock_guard<std::mutex> lock(r.mutex);
    // Number 0 is never handed out, since numbering starts at 1.
    if (tag != r.tag || number == 0 || number > r.lastNumber) {
        failure = HandleText(handle) +
                  " is no controller handle of this library load (made by another load of the library, or "
                  "not a handle): use the handles ZelCreateController of this load returns";
        return nullptr;
    }
    const auto found = r.slots.find(number);
    if (found == r.slots.end() || found->second->destroyed) {
        failure = "controller " + std::to_string(number) +
                  " was destroyed: its handle is no longer valid, create a new one with ZelCreateController";
        return nullptr;
    }
    return found->second;
}

}  // namespace

HandleSlot::HandleSlot(int controllerNumber) : number(controllerNumber) {
    controller = std::make_unique<TController>(controllerNumber);
    commandBuffer = std::make_unique<char[]>(kWorkBufferSize);
    replyScratch = std::make_unique<char[]>(kWorkBufferSize);
    commandBuffer[0] = '\0';
    replyScratch[0] = '\0';
}

HandleSlot::~HandleSlot() {
    const ProtocolControllerScope tag(number);
    if (controller) ShutDownController(*controller);
}

HandleSlot* CurrentSlot() { return tCurrentSlot; }

ControllerScope::ControllerScope() noexcept
    : outerSlot_(tCurrentSlot), outerScope_(tInnermostScope), outerTag_(ProtocolController()) {
    // The hand-over is taken once, so scopes nested later inside this call get no slot and address
    // the library's own controller.
    if (tHandedOver) {
        slot_ = *tHandedOver;  // a copy of a shared_ptr: no allocation
        tHandedOver = nullptr;
    }
    tCurrentSlot = slot_.get();
    tInnermostScope = this;
    // Tag 0 marks protocol lines of the library's own controller.
    SetProtocolController(slot_ ? slot_->number : 0);
}

ControllerScope::~ControllerScope() {
    tCurrentSlot = outerSlot_;
    tInnermostScope = outerScope_;
    SetProtocolController(outerTag_);
}

HandleCall::HandleCall(ZelController* handle) noexcept {
    try {
        slot_ = Lookup(handle, failure_);
        if (slot_) {
            // Counted before the flag is read: a destroy sets the flag before
            // it reads the count, so one of the two always sees the other.
            slot_->callsInside.fetch_add(1);
            // The slot stays held and counted even then; the destructor undoes the count.
            if (slot_->destroyed) failure_ = "controller " + std::to_string(slot_->number) + " was destroyed";
        }
    } catch (...) {
        failure_ = "out of memory while looking up the controller handle";
    }
    // Only a valid call hands its controller over.
    if (Valid()) tHandedOver = &slot_;
}

HandleCall::~HandleCall() {
    // If no scope took the hand-over, it is cleared so that an unrelated later call does not pick
    // up a pointer to this member.
    if (tHandedOver == &slot_) tHandedOver = nullptr;
    if (!slot_) return;
    slot_->callsInside.fetch_sub(1);
    // The last holder of a destroyed controller releases it here.
    const int number = slot_->number;
    const int outerTag = ProtocolController();
    // Releasing may run the slot's destructor, whose protocol lines then carry this controller's
    // number.
    SetProtocolController(number);
    slot_.reset();
    SetProtocolController(outerTag);
}

int HandleCall::Refuse() const {
    SetFailureReason(failure_);
    return ZEL_ERR_HANDLE;
}

int HandleCall::Finish(int code) const {
    // Success stays success even on a destroyed controller; only failures are rewritten.
    if (code == ZEL_OK || !slot_ || !slot_->destroyed) return code;
    SetFailureReason("controller " + std::to_string(slot_->number) +
                     " was destroyed while this call ran: its handle is no longer valid");
    return ZEL_ERR_HANDLE;
}

bool ThreadInsideSlot(const HandleSlot* slot) {
    for (const ControllerScope* s = tInnermostScope; s; s = s->outerScope_)
        if (s->slot_.get() == slot) return true;
    return false;
}

void EndPendingWait(TController& c) {
    if (c.bCWaitingForReply) c.KvCTerminateWaiting();
    if (c.pCWakeup) c.pCWakeup->Set();
}

int CreateControllerHandle(ZelController** handle) {
    if (!handle) return ZEL_ERR_NULL_POINTER;
    *handle = nullptr;
    Registry& r = gRegistry.Get();
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The cap keeps every number a positive int for the casts below.
        if (r.lastNumber == UINT32_MAX >> 1) {
            SetFailureReason("no more controller numbers in this process");
            return ZEL_ERR_NO_MEMORY;
        }
        // The first parameter of a reply message is the controller's number:
        // it never reads as the notification of a break or line error.
        do number = ++r.lastNumber;
        while (number == ZEL_NOTIFY_BREAK || number == ZEL_NOTIFY_LINE_ERROR);
    }
    const ProtocolControllerScope tag(static_cast<int>(number));
    auto slot = std::make_shared<HandleSlot>(static_cast<int>(number));
    // Configured before it is registered, so a lookup never finds a half-built controller.
    ConfigureNewController(*slot->controller);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.slots.emplace(number, slot);
    }
    KvGProtLog("[ZelCreateController() created controller %d]\r\n", static_cast<int>(number), kLogTrace);
    *handle = MakeHandle(r.tag, number);
    return ZEL_OK;
}

int DestroyControllerHandle(ZelController* handle) {
    std::string failure;
    std::shared_ptr<HandleSlot> slot = Lookup(handle, failure);
    if (!slot) {
        SetFailureReason(failure);
        return ZEL_ERR_HANDLE;
    }
    Registry& r = gRegistry.Get();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Under the registry lock, only the first of two concurrent destroys gets past this.
        if (slot->destroyed.exchange(true)) {
            SetFailureReason("controller " + std::to_string(slot->number) + " is being destroyed already");
            return ZEL_ERR_HANDLE;
        }
        r.slots.erase(static_cast<uint32_t>(slot->number));
    }
    const ProtocolControllerScope tag(slot->number);
    KvGProtLog("[ZelDestroyController(%d)]\r\n", slot->number, kLogTrace);
    // A call of this thread further up the stack (a window procedure that
    // runs during its wait) cannot return before this one: it releases the
    // controller when it does.
    if (!ThreadInsideSlot(slot.get())) {
        const auto deadline = std::chrono::steady_clock::now() + kDestroyWaitLimit;
        // Each pass ends the wait again, since a call may start a new one; after two seconds the
        // remaining calls keep the slot alive.
        while (slot->callsInside.load() > 0 && std::chrono::steady_clock::now() < deadline) {
            EndPendingWait(*slot->controller);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        EndPendingWait(*slot->controller);
    }
    // If calls are still inside, the last HandleCall to leave frees the controller.
    slot.reset();
    return ZEL_OK;
}

void EndPendingWaitsOfHandles() {
    if (!gRegistry.Created()) return;
    Registry& r = gRegistry.Get();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The slots stay registered and are only woken, not released.
    for (auto& entry : r.slots) EndPendingWait(*entry.second->controller);
}

void DestroyAllHandles() {
    if (!gRegistry.Created()) return;
    Registry& r = gRegistry.Get();
    std::vector<std::shared_ptr<HandleSlot>> slots;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto& entry : r.slots) {
            // Calls still running then finish with ZEL_ERR_HANDLE through HandleCall::Finish.
            entry.second->destroyed = true;
            slots.push_back(std::move(entry.second));
        }
        r.slots.clear();
    }
    // Shutdown runs outside the registry lock, so a controller's teardown never holds the mutex.
    slots.clear();  // each releases its controller unless a call still holds it
}

}  // namespace zel
