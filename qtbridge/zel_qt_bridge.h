// The glue between libzelcomm and a Qt application, shared by the
// demonstration program and the embeddable control:
//
//  - windows: a widget registers a handler for the library's posted
//    messages; its handle is the widget's address (ZelWindow). Handlers for
//    one window chain, so an embedded control can put its own handler in
//    front of the one that was there and pass other messages on.
//  - message delivery: a QSocketNotifier on ZelMessageFd() calls
//    ZelDispatchMessages() from the Qt event loop.
//  - waits: the library's waits run Qt's event processing through
//    ZelSetEventPump; a close request for a top-level window during such a
//    wait is held back and reported to the library, which ends the wait and
//    posts ZEL_WM_CLOSE to the window; the bridge then closes it.
//  - message boxes: the library's boxes and the programs' own are shown as
//    QMessageBox on the GUI thread (see showBox for the other threads).
//
// Everything here is used from the GUI thread unless a function says
// otherwise.
#pragma once

#include <zelcomm/zelcomm.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <vector>

class QSocketNotifier;
class QWidget;

namespace zelqt {

// A posted message as the library hands it to a window.
struct WindowMessage {
    unsigned message = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Returns true when it handled the message; false passes it on to the
// handler that was registered before it for the same window.
using MessageHandler = std::function<bool(const WindowMessage&)>;

// One message box, as a box interceptor sees it.
struct BoxRequest {
    QWidget* parent = nullptr;
    QString text;
    QString caption;
    unsigned type = ZEL_MB_OK;  // ZEL_MB_* buttons and icon
    QString details;            // shown below the text when not empty
};
// Returns the answer (ZEL_IDOK, ZEL_IDYES, ...).
using BoxInterceptor = std::function<int(const BoxRequest&)>;

class LibraryBridge : public QObject {
    Q_OBJECT
public:
    // The bridge of this process, created on first use as a child of the
    // application object (so it goes away with it, and with it the hooks it
    // installed in the library). Needs a QApplication.
    static LibraryBridge& instance();

    static ZelWindow handleOf(const QWidget* widget) { return reinterpret_cast<ZelWindow>(widget); }

    // Puts `handler` in front of the handlers of `widget`'s window and
    // registers the window with the library. Returns an id for removeHandler.
    int addHandler(QWidget* widget, MessageHandler handler);
    // Removes one handler; the window leaves the library's list when its
    // last handler goes. Safe with an unknown id.
    void removeHandler(int id);

    // Shows a message box on the GUI thread and returns the answer. Called
    // from another thread (the library's serial event thread may raise a
    // box), an OK-only box is queued to the GUI thread and ZEL_IDOK returned
    // at once; a question waits for the GUI thread's answer. `details`, when
    // not empty, is shown below the text (for example the library's reason
    // for a failure, ZelLastErrorText()).
    int showBox(QWidget* parent, const QString& text, const QString& caption, unsigned type,
                const QString& details = QString());

    // Tests: receives every box instead of showing it (null: show again).
    void setBoxInterceptor(BoxInterceptor interceptor);

    // True while the library runs the Qt event processing inside one of its
    // waits (handlers can refuse work that must not nest).
    bool insideLibraryWait() const { return pumpDepth_ > 0; }

    // True from a close request held back during a library wait until the
    // window is closed for it: the calls that failed meanwhile failed
    // because the window is closing (they return ZEL_ERR_TERMINATING).
    bool closeRequested(const QWidget* widget) const;

    // Delivers queued library messages now (also done by the notifier).
    void dispatchPending();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LibraryBridge(QObject* parent);
    ~LibraryBridge() override;

    struct Entry {
        int id;
        MessageHandler handler;
    };
    struct Window {
        QPointer<QWidget> widget;
        std::vector<Entry> handlers;  // the newest first
    };

    static intptr_t windowProc(void* context, ZelWindow window, unsigned message, intptr_t wParam,
                               intptr_t lParam);
    static int eventPump(void* context, ZelWindow* closeWindow);
    static int libraryBox(void* context, ZelWindow owner, const char* text, const char* caption,
                          unsigned type);

    bool deliver(ZelWindow window, const WindowMessage& message);
    int pump(ZelWindow* closeWindow);
    int showBoxHere(QWidget* parent, const BoxRequest& request);
    QWidget* widgetOf(ZelWindow window) const;
    ZelWindow registeredWindowFor(const QWidget* topLevel) const;

    std::map<ZelWindow, Window> windows_;
    QSocketNotifier* notifier_ = nullptr;
    BoxInterceptor interceptor_;
    int nextId_ = 1;
    int pumpDepth_ = 0;
    ZelWindow closeRequest_ = 0;
    std::vector<ZelWindow> heldCloses_;
};

}  // namespace zelqt
