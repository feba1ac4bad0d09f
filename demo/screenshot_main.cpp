// Makes the picture of the window for the README: opens the simulated
// controller (the library must be in demo mode), runs one test walk-through,
// waits for its last reply and saves the window as a PNG file.
//
//   zeldemo-screenshot FILE.png
#include "form_zel_demo.h"
#include "zel_qt_bridge.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kReplyWaitMs = 10000;

bool WaitForReply(TFormZelDemo& form) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kReplyWaitMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QString last = form.Memo1->document()->lastBlock().text();
        if (!last.isEmpty() && !last.startsWith("Processing GetError")) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zeldemo-screenshot FILE.png\n");
        return 2;
    }
    // Unattended: every message box is written to standard error and
    // answered with its first button.
    zelqt::LibraryBridge::instance().setBoxInterceptor([](const zelqt::BoxRequest& box) {
        std::fprintf(stderr, "zeldemo-screenshot: box \"%s\": %s\n", qPrintable(box.caption), qPrintable(box.text));
        return (box.type & 0x0Fu) == ZEL_MB_YESNO ? ZEL_IDYES : ZEL_IDOK;
    });
    TFormZelDemo form;
    form.show();
    form.ButtonInit->click();
    form.ButtonOpen->click();
    if (!form.ButtonClose->isEnabled()) {
        std::fprintf(stderr, "zeldemo-screenshot: the controller did not open (is ZELCOMM_INI in demo mode?)\n");
        return 1;
    }
    form.ButtonTest->click();
    if (!WaitForReply(form)) {
        std::fprintf(stderr, "zeldemo-screenshot: no reply to the asynchronous query\n");
        return 1;
    }
    form.ButtonTest->setFocus();
    QApplication::processEvents();
    const QPixmap picture = form.screen()->grabWindow(form.winId());
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "zeldemo-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
