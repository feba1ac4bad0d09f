// ZelDemo: sets up a controller connection, runs a walk-through of the
// library's calls and sends typed commands.
#include "form_zel_demo.h"

#include "zel_program_options.h"
#include "zel_qt_bridge.h"
#include "zel_quit_signals.h"

#include <QApplication>

#include <exception>

namespace {

// An exception that escapes an event handler is shown, and the program
// goes on.
class DemoApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Every event delivery passes through here. An exception that escapes a handler is shown in an
    // error box over the active window instead of ending the program, and the event then counts as
    // not handled.
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            zelqt::LibraryBridge::instance().showBox(activeWindow(), QString::fromLocal8Bit(e.what()), "ZelDemo",
                                                     ZEL_MB_OK | ZEL_MB_ICONERROR);
        } catch (...) {
            zelqt::LibraryBridge::instance().showBox(activeWindow(), "Unknown exception", "ZelDemo",
                                                     ZEL_MB_OK | ZEL_MB_ICONERROR);
        }
        // This is reached only after one of the catches above.
        return false;
    }
};

const char* const kUsage =
    "Usage: zeldemo [QT OPTION]...\n"
    "The ZelComm demonstration program: sets up a controller connection, runs a\n"
    "walk-through of the library's calls and sends typed commands. The library\n"
    "reads its settings file (ZELCOMM.INI, see the README) when it starts; with\n"
    "Mode=DEMO in it the simulated controller answers.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  print the version and exit\n"
    "Qt's own options (-platform NAME, ...) are passed on to Qt. SIGTERM, SIGINT\n"
    "and SIGHUP end the program as closing its window does.\n";

}  // namespace

int main(int argc, char* argv[]) {
    // A non-negative result is the exit code to end with, for an answered help or version request;
    // only a negative one lets the program start.
    const int answered = zelqt::answerInfoOptions(argc, argv, "zeldemo", kUsage);
    if (answered >= 0) return answered;
    // The quit signals are caught before the application is built. quitOnCaughtSignals then ties
    // them to that application once it exists.
    zelqt::catchQuitSignals();
    DemoApplication application(argc, argv);
    zelqt::quitOnCaughtSignals(application);
    QApplication::setApplicationName("ZelDemo");
    TFormZelDemo form;
    form.show();
    // A signal that arrived before exec started is seen only through this check, since the event
    // loop is not running yet to act on it.
    if (zelqt::quitRequested()) return 0;  // asked to end while the form started
    return application.exec();
}
