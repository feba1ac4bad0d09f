// The Qt glue against the library in demo mode: posted messages reach the
// registered handlers through the event loop, handlers chain per window,
// and the library's boxes go through the box interceptor.
#include "zel_qt_bridge.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <thread>

namespace {
// Two wait modes for InitController. Each test opens the controller in kSyncWaitMode, switches to
// kAsyncWaitMode before sending commands so that their replies are posted, and switches back
// before CloseController.
constexpr unsigned kAsyncWaitMode = 0x00100A04u;
constexpr unsigned kSyncWaitMode = 0x00100904u;
}  // namespace

class TestQtBridge : public QObject {
    Q_OBJECT
private slots:
    void asynchronousReplyArrivesThroughTheEventLoop();
    void handlersChainNewestFirstAndUnregister();
    void libraryBoxesReachTheInterceptor();
};

void TestQtBridge::asynchronousReplyArrivesThroughTheEventLoop() {
    QWidget window;
    auto& bridge = zelqt::LibraryBridge::instance();
    QList<zelqt::WindowMessage> seen;
    // The handler records every message and claims it. It is the only handler on this window, so
    // it sees each posted message once.
    const int id = bridge.addHandler(&window, [&](const zelqt::WindowMessage& m) {
        seen.append(m);
        return true;
    });
    // The handle is the widget's address, so the library posts to this window.
    const ZelWindow handle = zelqt::LibraryBridge::handleOf(&window);
    QCOMPARE(InitController(ZEL_TYPE_DEFAULT, 3, 0, 0, handle, ZEL_MSG_DEFAULT, kSyncWaitMode), ZEL_OK);
    QCOMPARE(OpenController(), ZEL_OK);
    QCOMPARE(InitController(ZEL_TYPE_DEFAULT, 3, 0, 0, handle, ZEL_MSG_DEFAULT, kAsyncWaitMode), ZEL_OK);
    char reply[256] = "";
    QCOMPARE(ExecuteCommand("version", 1, reply), ZEL_OK);
    // ExecuteCommand has returned, but no handler has run yet. Delivery waits for the event loop,
    // which QTRY_COMPARE spins until the notifier dispatches the message.
    QVERIFY(seen.isEmpty());  // posted, not called on the spot
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen[0].message, unsigned(ZEL_MSG_DEFAULT));
    QCOMPARE(seen[0].wParam, intptr_t(0));
    // The reply text is fetched with GetReply only after the posted notification has arrived.
    QCOMPARE(GetReply(reply), ZEL_OK);
    QVERIFY(std::strlen(reply) > 0);
    QCOMPARE(InitController(ZEL_TYPE_DEFAULT, 3, 0, 0, handle, ZEL_MSG_DEFAULT, kSyncWaitMode), ZEL_OK);
    QCOMPARE(CloseController(), ZEL_OK);
    // Removing the last handler also takes the window off the library's list before the stack
    // widget is destroyed.
    bridge.removeHandler(id);
}

void TestQtBridge::handlersChainNewestFirstAndUnregister() {
    QWidget window;
    auto& bridge = zelqt::LibraryBridge::instance();
    QStringList order;
    const int first = bridge.addHandler(&window, [&](const zelqt::WindowMessage& m) {
        order << QString("first %1").arg(m.message);
        return true;
    });
    // This handler is added after first, so it is called before it. It claims only
    // ZEL_MSG_DEFAULT.
    const int second = bridge.addHandler(&window, [&](const zelqt::WindowMessage& m) {
        order << QString("second %1").arg(m.message);
        return m.message == ZEL_MSG_DEFAULT;  // other messages pass on
    });
    const ZelWindow handle = zelqt::LibraryBridge::handleOf(&window);
    QCOMPARE(InitController(ZEL_TYPE_DEFAULT, 3, 0, 0, handle, 2000, kSyncWaitMode), ZEL_OK);
    QCOMPARE(OpenController(), ZEL_OK);
    QCOMPARE(InitController(ZEL_TYPE_DEFAULT, 3, 0, 0, handle, 2000, kAsyncWaitMode), ZEL_OK);
    char reply[256] = "";
    QCOMPARE(ExecuteCommand("version", 1, reply), ZEL_OK);
    // Both handlers ran: second passed message 2000 on, and first claimed it.
    QTRY_COMPARE(order, QStringList({"second 2000", "first 2000"}));

    // With second gone, only first sees the next reply.
    bridge.removeHandler(second);
    order.clear();
    QCOMPARE(ExecuteCommand("version", 1, reply), ZEL_OK);
    QTRY_COMPARE(order, QStringList({"first 2000"}));

    bridge.removeHandler(first);
    // The second removal finds no handler with that id and returns without effect.
    bridge.removeHandler(first);  // unknown by now: nothing happens
    QCOMPARE(InitController(ZEL_TYPE_DEFAULT, 3, 0, 0, handle, 2000, kSyncWaitMode), ZEL_OK);
    QCOMPARE(CloseController(), ZEL_OK);
}

void TestQtBridge::libraryBoxesReachTheInterceptor() {
    auto& bridge = zelqt::LibraryBridge::instance();
    QList<zelqt::BoxRequest> boxes;
    // From here every box goes to this lambda instead of a QMessageBox, and each is answered
    // ZEL_IDOK.
    bridge.setBoxInterceptor([&](const zelqt::BoxRequest& box) {
        boxes.append(box);
        return ZEL_IDOK;
    });
    QCOMPARE(ZelCommInfo(), ZEL_OK);  // shows the library's information box
    // Raised on the GUI thread, the box reaches the interceptor before ZelCommInfo returns.
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].caption.startsWith("ZELComm.dll"));
    QVERIFY(!boxes[0].text.isEmpty());

    // A box raised on another thread is handed to the GUI thread.
    boxes.clear();
    std::thread other([&] {
        // An OK-only box from another thread is queued to the GUI thread and answered ZEL_IDOK at
        // once, so the worker does not block on the GUI thread that is joining it.
        QCOMPARE(bridge.showBox(nullptr, "from a worker", "Worker", ZEL_MB_OK, "the reason"), ZEL_IDOK);
    });
    other.join();
    // The queued box reaches the interceptor only once the event loop runs.
    QTRY_COMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QString("from a worker"));
    QCOMPARE(boxes[0].details, QString("the reason"));
    // With the interceptor cleared, later boxes are shown again.
    bridge.setBoxInterceptor(nullptr);
}

QTEST_MAIN(TestQtBridge)
#include "tst_qt_bridge.moc"
