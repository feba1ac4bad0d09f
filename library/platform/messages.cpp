// The process-wide message queue, the window-procedure registry, the host
// event pump and message boxes, with their exported C calls.
#include "platform/zel_messages.h"

#include "platform/zel_event.h"
#include "platform/zel_process_global.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zel {

namespace {

// A registered window's callback and the pointer handed back to it on every call.
struct WindowEntry {
    ZelWindowProc proc = nullptr;
    void* context = nullptr;
};

// Queue, registry and the eventfd share one lock. The eventfd's counter is
// non-zero exactly while the queue holds messages: it is set when the queue
// becomes non-empty and drained when it becomes empty, both under the lock.
struct MessageState {
    std::mutex mutex;
    std::deque<PostedMessage> queue;
    std::unordered_map<ZelWindow, WindowEntry> windows;
    int fd = -1;

    // If eventfd fails, fd stays -1 and both Mark functions do nothing. MessageFd then returns -1,
    // and only the queue itself tells whether messages wait.
    MessageState() { fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~MessageState() {
        if (fd >= 0) ::close(fd);
    }
    MessageState(const MessageState&) = delete;
    MessageState& operator=(const MessageState&) = delete;

    // Adds 1 to the counter. Callers only do this on the step from an empty to a non-empty queue,
    // so the counter goes from 0 to 1.
    void MarkReadable() {
        if (fd < 0) return;
        const uint64_t one = 1;
        ssize_t n;
        do n = ::write(fd, &one, sizeof one); while (n < 0 && errno == EINTR);
    }
    // A read returns the whole counter and resets it to zero. On a counter already at zero, the
    // non-blocking read fails with EAGAIN, which is not retried.
    void MarkEmpty() {
        if (fd < 0) return;
        uint64_t value;
        ssize_t n;
        do n = ::read(fd, &value, sizeof value); while (n < 0 && errno == EINTR);
    }
};

// Released by the library's unload hook only (see zel_process_global.h):
// the unload and static destructors of the application may still post.
ProcessGlobal<MessageState> gMessageState;
MessageState& State() { return gMessageState.Get(); }

struct Hooks {
    std::mutex mutex;
    ZelEventPump pump = nullptr;
    void* pumpContext = nullptr;
    ZelMessageBoxHandler boxHandler = nullptr;
    void* boxContext = nullptr;
};

ProcessGlobal<Hooks> gHooks;
Hooks& HookState() { return gHooks.Get(); }

}  // namespace

bool PostMessage(ZelWindow window, unsigned message, intptr_t wParam, intptr_t lParam) {
    MessageState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Messages to an unregistered window are refused. A full queue also returns false, and the
        // messages already queued stay as they are.
        if (s.windows.find(window) == s.windows.end()) return false;
        if (s.queue.size() >= kMaxQueuedMessages) return false;
        s.queue.push_back(PostedMessage{window, message, wParam, lParam});
        // Only the first message of an empty queue touches the descriptor; later posts leave the
        // counter at 1.
        if (s.queue.size() == 1) s.MarkReadable();
    }
    // Runs after the lock is released, so the notification never runs while the queue lock is
    // held.
    Event::NotifyMessagePosted();
    return true;
}

bool PeekMessage(PostedMessage& out) {
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.queue.empty()) return false;
    out = s.queue.front();
    s.queue.pop_front();
    // Taking the last message drains the counter, so the descriptor stays readable exactly while
    // messages remain.
    if (s.queue.empty()) s.MarkEmpty();
    return true;
}

namespace {

// The entry is copied under the lock, so the callback runs without holding it. A callback may
// therefore post messages or change windows itself.
bool LookUpWindow(ZelWindow window, WindowEntry& entry) {
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.windows.find(window);
    if (it == s.windows.end()) return false;
    entry = it->second;
    return true;
}

}  // namespace

intptr_t DispatchMessage(const PostedMessage& msg) {
    WindowEntry entry;
    // A message whose window was removed after posting yields 0 and calls nothing.
    if (!LookUpWindow(msg.window, entry)) return 0;
    return entry.proc(entry.context, msg.window, msg.message, msg.wParam, msg.lParam);
}

int DispatchQueuedMessages() {
    // The limit is fixed on entry, so callbacks that keep posting cannot keep the loop running.
    // With 3 messages queued, at most 3 + kMaxExtraDispatched are taken. Messages for removed
    // windows count toward the limit but not toward delivered.
    const size_t limit = QueuedMessageCount() + kMaxExtraDispatched;
    int delivered = 0;
    PostedMessage msg;
    for (size_t taken = 0; taken < limit && PeekMessage(msg); ++taken) {
        WindowEntry entry;
        if (!LookUpWindow(msg.window, entry)) continue;
        entry.proc(entry.context, msg.window, msg.message, msg.wParam, msg.lParam);
        ++delivered;
    }
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.queue.empty()) {
        // Stopped at the limit: make sure the descriptor still reports the
        // rest, even if the application has read it.
        s.MarkEmpty();
        s.MarkReadable();
    }
    return delivered;
}

size_t QueuedMessageCount() {
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.queue.size();
}

int MessageFd() { return State().fd; }

// The counter is drained only when the queue held messages, which keeps it zero exactly while the
// queue is empty.
void ResetMessageState() {
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.queue.empty()) s.MarkEmpty();
    s.queue.clear();
    s.windows.clear();
}

int SetWindowProc(ZelWindow window, ZelWindowProc proc, void* context) {
    if (window == 0) return ZEL_ERR_PARAMETER;
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (proc) {
        // Registering again replaces the callback and context of the window in place.
        s.windows[window] = WindowEntry{proc, context};
        return ZEL_OK;
    }
    s.windows.erase(window);
    // A removed window receives nothing more.
    const bool hadMessages = !s.queue.empty();
    // Messages already queued for the window are dropped. The counter is drained only if this
    // removal emptied a queue that held messages.
    s.queue.erase(std::remove_if(s.queue.begin(), s.queue.end(),
                                 [window](const PostedMessage& m) { return m.window == window; }),
                  s.queue.end());
    if (hadMessages && s.queue.empty()) s.MarkEmpty();
    return ZEL_OK;
}

bool HasWindowProc(ZelWindow window) {
    MessageState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.windows.find(window) != s.windows.end();
}

// The pump is copied under the lock and called outside it. The result is true only when a pump is
// set and returns non-zero, and only then is closeWindow set, to the window the pump wrote (0 if
// it wrote none).
bool CallHostPump(ZelWindow& closeWindow) {
    ZelEventPump pump;
    void* context;
    {
        Hooks& h = HookState();
        std::lock_guard<std::mutex> lock(h.mutex);
        pump = h.pump;
        context = h.pumpContext;
    }
    if (!pump) return false;
    ZelWindow window = 0;
    if (pump(context, &window) == 0) return false;
    closeWindow = window;
    return true;
}

void SetEventPump(ZelEventPump pump, void* context) {
    Hooks& h = HookState();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.pump = pump;
    // The context is cleared together with the pump, so no old pointer stays behind a null pump.
    h.pumpContext = pump ? context : nullptr;
}

bool HasEventPump() {
    Hooks& h = HookState();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.pump != nullptr;
}

int ShowMessageBox(ZelWindow owner, const char* text, const char* caption, unsigned type) {
    // Null texts become empty strings, so both the handler and the fallback get valid strings.
    if (!text) text = "";
    if (!caption) caption = "";
    ZelMessageBoxHandler handler;
    void* context;
    {
        Hooks& h = HookState();
        std::lock_guard<std::mutex> lock(h.mutex);
        handler = h.boxHandler;
        context = h.boxContext;
    }
    if (handler) return handler(context, owner, text, caption, type);
    // Without a handler, the box is printed to stderr as "caption: text" and 0 is returned.
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return 0;
}

void SetMessageBoxHandler(ZelMessageBoxHandler handler, void* context) {
    Hooks& h = HookState();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.boxHandler = handler;
    h.boxContext = handler ? context : nullptr;
}

}  // namespace zel
