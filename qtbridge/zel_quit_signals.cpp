// The signal handler only writes a byte into a pipe; the event loop reads it
// (self-pipe), as nothing else may run in a signal handler.
#include "zel_quit_signals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace zelqt {

namespace {

int gSignalPipe[2] = {-1, -1};
// On the application object, not in a variable of this file: the control's
// library and the program that hosts it each link a copy of this file.
constexpr char kQuitRequested[] = "zelcommQuitRequested";
constexpr int kMostNestedBoxes = 16;

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

}  // namespace

void catchQuitSignals() {
    if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void quitOnCaughtSignals(QCoreApplication& application) {
    if (gSignalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte;
        while (::read(gSignalPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::instance()->setProperty(kQuitRequested, true);
        // A modal box runs a loop of its own, which quit() does not end.
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            for (int open = 0; open < kMostNestedBoxes; ++open) {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || !modal->close()) break;
            }
        QCoreApplication::quit();
    });
}

bool quitRequested() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && application->property(kQuitRequested).toBool();
}

}  // namespace zelqt
