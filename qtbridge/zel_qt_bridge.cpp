/*
 * Connects libzelcomm to the Qt event loop through one lazily created LibraryBridge. Windows are
 * keyed by widget address in windows_, each with its handlers newest first; the library calls
 * windowProc, which passes the message to deliver to walk that chain. During the library's waits,
 * pump runs processEvents while eventFilter holds back close events of registered top-level
 * windows and reports them; an unclaimed ZEL_WM_CLOSE later closes the window. Boxes go through
 * showBox, which moves calls from other threads onto the GUI thread, then through showBoxHere to
 * an interceptor or a QMessageBox.
 */
#include "zel_qt_bridge.h"
#include "zel_quit_signals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zelqt {

namespace {

// The one bridge of the process, set by instance and cleared by the destructor.
LibraryBridge* theBridge = nullptr;

// Button sets and icons of the library's box types (the low and the next
// nibble of the type word).
constexpr unsigned kButtonMask = 0x0Fu;
constexpr unsigned kIconMask = 0xF0u;
constexpr unsigned kButtonsAbortRetryIgnore = 0x02u;
constexpr unsigned kButtonsYesNoCancel = 0x03u;
constexpr unsigned kButtonsRetryCancel = 0x05u;
constexpr unsigned kIconQuestion = 0x20u;
// Answer codes for Abort, Retry and Ignore, returned by answerOf beside the ZEL_ID* ones.
constexpr int kIdAbort = 3;
constexpr int kIdRetry = 4;
constexpr int kIdIgnore = 5;

// A question raised on another thread waits this long for the GUI thread
// before it counts as a box that could not be shown (answer 0).
constexpr int kQuestionWaitMs = 10 * 60 * 1000;

// Maps the button nibble of a box type to Qt buttons. Any unlisted value, ZEL_MB_OK included,
// gives a lone Ok.
QMessageBox::StandardButtons buttonsOf(unsigned type) {
    switch (type & kButtonMask) {
    case ZEL_MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case kButtonsAbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case kButtonsYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case ZEL_MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case kButtonsRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// Maps the icon nibble of a box type; unlisted values show no icon.
QMessageBox::Icon iconOf(unsigned type) {
    switch (type & kIconMask) {
    case ZEL_MB_ICONERROR: return QMessageBox::Critical;
    case kIconQuestion: return QMessageBox::Question;
    case ZEL_MB_ICONWARNING: return QMessageBox::Warning;
    case ZEL_MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// The button a box answers with when it is closed without a choice.
int escapeButtonOf(unsigned type) {
    // For example, a Yes/No/Cancel type contains Cancel and answers Cancel, and Yes/No alone
    // answers No. Abort/Retry/Ignore has no escape and gives NoButton, which answerOf turns into
    // 0.
    const QMessageBox::StandardButtons buttons = buttonsOf(type);
    if (buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
    if (buttons == QMessageBox::Ok) return QMessageBox::Ok;
    if (buttons == (QMessageBox::Yes | QMessageBox::No)) return QMessageBox::No;
    return QMessageBox::NoButton;
}

// Translates the button exec returned into the library's answer. Anything else, NoButton included,
// gives 0.
int answerOf(int button) {
    switch (button) {
    case QMessageBox::Ok: return ZEL_IDOK;
    case QMessageBox::Cancel: return ZEL_IDCANCEL;
    case QMessageBox::Abort: return kIdAbort;
    case QMessageBox::Retry: return kIdRetry;
    case QMessageBox::Ignore: return kIdIgnore;
    case QMessageBox::Yes: return ZEL_IDYES;
    case QMessageBox::No: return ZEL_IDNO;
    default: return 0;
    }
}

// Also false when no application object exists, so every off-thread path is taken then.
bool onGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

LibraryBridge& LibraryBridge::instance() {
    // Created as a child of the application object, so it is deleted with it.
    if (!theBridge) theBridge = new LibraryBridge(QCoreApplication::instance());
    return *theBridge;
}

LibraryBridge::LibraryBridge(QObject* parent) : QObject(parent) {
    // Without a descriptor no notifier exists, and messages are delivered only when
    // dispatchPending is called.
    const int fd = ZelMessageFd();
    if (fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &LibraryBridge::dispatchPending);
    }
    // From here the library runs Qt events during its waits and routes its boxes to this bridge.
    ZelSetEventPump(&LibraryBridge::eventPump, this);
    ZelSetMessageBoxHandler(&LibraryBridge::libraryBox, this);
    // An application-wide filter sees the close events of every widget, which eventFilter relies
    // on.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

LibraryBridge::~LibraryBridge() {
    // The library outlives the application object: it must not call back
    // into a bridge that is gone.
    ZelSetEventPump(nullptr, nullptr);
    ZelSetMessageBoxHandler(nullptr, nullptr);
    // Every registered window also loses its window procedure.
    for (const auto& window : windows_) ZelSetWindowProc(window.first, nullptr, nullptr);
    if (theBridge == this) theBridge = nullptr;
}

int LibraryBridge::addHandler(QWidget* widget, MessageHandler handler) {
    const ZelWindow handle = handleOf(widget);
    // operator[] creates the window entry on first registration; later calls reuse it and refresh
    // the widget pointer.
    Window& window = windows_[handle];
    window.widget = widget;
    const int id = nextId_++;
    // Inserting at the front keeps the newest handler first, which is the order deliver calls them
    // in.
    window.handlers.insert(window.handlers.begin(), Entry{id, std::move(handler)});
    // Set on every call; for a window already registered, this repeats the same procedure.
    ZelSetWindowProc(handle, &LibraryBridge::windowProc, this);
    return id;
}

void LibraryBridge::removeHandler(int id) {
    // Ids are unique across windows, so the first match ends the search. Returning right after the
    // erase means the invalidated iterators are never used again.
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        auto& handlers = it->second.handlers;
        for (auto h = handlers.begin(); h != handlers.end(); ++h) {
            if (h->id != id) continue;
            handlers.erase(h);
            if (handlers.empty()) {
                ZelSetWindowProc(it->first, nullptr, nullptr);
                windows_.erase(it);
            }
            return;
        }
    }
}

void LibraryBridge::dispatchPending() { ZelDispatchMessages(); }

// Always returns 0 to the library, whether or not a handler took the message.
intptr_t LibraryBridge::windowProc(void* context, ZelWindow window, unsigned message, intptr_t wParam,
                                   intptr_t lParam) {
    auto* bridge = static_cast<LibraryBridge*>(context);
    bridge->deliver(window, WindowMessage{message, wParam, lParam});
    return 0;
}

bool LibraryBridge::deliver(ZelWindow window, const WindowMessage& message) {
    auto found = windows_.find(window);
    if (found == windows_.end()) return false;
    // A handler may add or remove handlers: walk a copy of the ids.
    std::vector<int> ids;
    // A handler may remove itself or the whole window. So the ids are copied first, and the window
    // is looked up again before each call.
    for (const Entry& entry : found->second.handlers) ids.push_back(entry.id);
    for (int id : ids) {
        found = windows_.find(window);
        if (found == windows_.end()) return false;
        for (const Entry& entry : found->second.handlers) {
            if (entry.id != id) continue;
            // The copy means that removing this entry from inside the handler does not destroy the
            // function while it runs.
            const MessageHandler handler = entry.handler;  // survives its own removal
            if (handler && handler(message)) return true;
            break;
        }
    }
    // The close request the library held back during a wait: close now.
    if (message.message == ZEL_WM_CLOSE) {
        // Reached only when no handler claimed ZEL_WM_CLOSE. The window is no longer held back,
        // and its top-level is closed from a queued call after delivery has unwound; QPointer
        // skips it if the widget is already gone.
        heldCloses_.erase(std::remove(heldCloses_.begin(), heldCloses_.end(), window), heldCloses_.end());
        if (QWidget* widget = widgetOf(window)) {
            QPointer<QWidget> top = widget->window();
            QMetaObject::invokeMethod(this, [top] { if (top) top->close(); }, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

QWidget* LibraryBridge::widgetOf(ZelWindow window) const {
    const auto found = windows_.find(window);
    return found == windows_.end() ? nullptr : found->second.widget.data();
}

// Returns the first registered handle, in map order, whose widget has this top-level; 0 means
// none.
ZelWindow LibraryBridge::registeredWindowFor(const QWidget* topLevel) const {
    for (const auto& window : windows_) {
        const QWidget* widget = window.second.widget.data();
        if (widget && widget->window() == topLevel) return window.first;
    }
    return 0;
}

int LibraryBridge::eventPump(void* context, ZelWindow* closeWindow) {
    return static_cast<LibraryBridge*>(context)->pump(closeWindow);
}

int LibraryBridge::pump(ZelWindow* closeWindow) {
    if (!onGuiThread()) return 0;  // a wait on another thread has no Qt events to run
    // pumpDepth_ marks the wait for eventFilter and insideLibraryWait. closeRequest_ is cleared so
    // that only a close seen during this processEvents is reported.
    ++pumpDepth_;
    closeRequest_ = 0;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    --pumpDepth_;
    // Gives 1 and the window handle when a close was held back, and 0 otherwise; closeWindow may
    // be null.
    if (!closeRequest_) return 0;
    if (closeWindow) *closeWindow = closeRequest_;
    closeRequest_ = 0;
    return 1;
}

bool LibraryBridge::eventFilter(QObject* watched, QEvent* event) {
    // Only close events during a library wait are held back. Others, and closes of non-widgets,
    // child widgets or unregistered windows, pass through.
    if (event->type() != QEvent::Close || pumpDepth_ == 0 || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    const ZelWindow window = widget->isWindow() ? registeredWindowFor(widget) : 0;
    if (!window) return QObject::eventFilter(watched, event);
    // The window closes once the library's wait has ended (ZEL_WM_CLOSE).
    event->ignore();
    closeRequest_ = window;
    // Each window is listed once, until deliver removes it on ZEL_WM_CLOSE.
    if (std::find(heldCloses_.begin(), heldCloses_.end(), window) == heldCloses_.end()) heldCloses_.push_back(window);
    return true;
}

bool LibraryBridge::closeRequested(const QWidget* widget) const {
    // Checks both the handle registered for the widget's top-level and the widget's own address.
    const ZelWindow top = widget ? registeredWindowFor(widget->window()) : 0;
    return std::find(heldCloses_.begin(), heldCloses_.end(), top) != heldCloses_.end() ||
           std::find(heldCloses_.begin(), heldCloses_.end(), handleOf(widget)) != heldCloses_.end();
}

int LibraryBridge::libraryBox(void* context, ZelWindow owner, const char* text, const char* caption,
                              unsigned type) {
    auto* bridge = static_cast<LibraryBridge*>(context);
    // Off the GUI thread no widget is looked up, because windows_ is used only on the GUI thread;
    // the box then has no parent.
    QWidget* parent = onGuiThread() ? bridge->widgetOf(owner) : nullptr;
    return bridge->showBox(parent, QString::fromLocal8Bit(text ? text : ""),
                           QString::fromLocal8Bit(caption ? caption : ""), type);
}

int LibraryBridge::showBox(QWidget* parent, const QString& text, const QString& caption, unsigned type,
                           const QString& details) {
    if (onGuiThread()) return showBoxHere(parent, BoxRequest{parent, text, caption, type, details});
    const BoxRequest request{nullptr, text, caption, type, details};
    if ((type & kButtonMask) == ZEL_MB_OK) {
        // The OK-only box is answered ZEL_IDOK before it is even shown.
        QMetaObject::invokeMethod(this, [this, request] { showBoxHere(nullptr, request); }, Qt::QueuedConnection);
        return ZEL_IDOK;
    }
    struct Pending {
        QSemaphore done;
        int answer = 0;
    };
    // Shared with the queued call, so it outlives a wait that timed out and the late answer still
    // has somewhere to go.
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        this,
        [this, pending, request] {
            pending->answer = showBoxHere(nullptr, request);
            pending->done.release();
        },
        Qt::QueuedConnection);
    // Blocks until the GUI thread answers or kQuestionWaitMs (ten minutes) passes, which gives 0.
    return pending->done.tryAcquire(1, kQuestionWaitMs) ? pending->answer : 0;
}

int LibraryBridge::showBoxHere(QWidget* parent, const BoxRequest& request) {
    // Without a given parent, the active window is used, and the interceptor sees that parent too.
    if (!parent) parent = QApplication::activeWindow();
    if (interceptor_) {
        BoxRequest shown = request;
        shown.parent = parent;
        return interceptor_(shown);
    }
    if (quitRequested()) {
        // The program is ending: nobody will answer. The text still goes
        // somewhere a person can read it, and the box counts as escaped.
        std::fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(request.text));
        return answerOf(escapeButtonOf(request.type));
    }
    // On the heap: the parent may be destroyed while the box is open (the
    // box then goes with it, and exec returns).
    QPointer<QMessageBox> box =
        new QMessageBox(iconOf(request.type), request.caption, request.text, buttonsOf(request.type), parent);
    if (!request.details.isEmpty()) box->setInformativeText(request.details);
    const int button = box->exec();
    // A box destroyed along with its parent answers 0.
    if (!box) return 0;
    delete box;
    return answerOf(button);
}

void LibraryBridge::setBoxInterceptor(BoxInterceptor interceptor) { interceptor_ = std::move(interceptor); }

}  // namespace zelqt
