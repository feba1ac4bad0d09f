// ZelDemo: sets up a controller connection, runs a walk-through of the
// library's calls and sends typed commands.
#include "form_zel_demo.h"

#include "zel_qt_bridge.h"

#include <QApplication>

#include <exception>

namespace {

// An exception that escapes an event handler is shown, and the program
// goes on.
class DemoApplication : public QApplication {
public:
    using QApplication::QApplication;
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
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    DemoApplication application(argc, argv);
    QApplication::setApplicationName("ZelDemo");
    TFormZelDemo form;
    form.show();
    return application.exec();
}
