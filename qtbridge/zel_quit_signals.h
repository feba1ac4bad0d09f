// Ending a Qt program cleanly when it is asked to (SIGTERM from kill or the
// session, SIGINT from the terminal, SIGHUP when the terminal goes): the
// event loop ends as if the last window was closed, so the controller is
// closed and the library unloaded in order.
#pragma once

class QCoreApplication;

namespace zelqt {

// Catches the three signals from now on; call it first thing in main, so
// that a signal that comes while the application starts is not lost.
void catchQuitSignals();
// Ends the application's event loop (exit status 0) when one of them was
// caught, also one caught before this call.
void quitOnCaughtSignals(QCoreApplication& application);

}  // namespace zelqt
