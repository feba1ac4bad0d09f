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
// caught, also one caught before this call. A signal that comes while a
// modal box is open closes the box; one that comes before the main loop
// runs (a start-up step with a box of its own) is kept: check
// quitRequested() before exec(), as quit() does nothing there.
void quitOnCaughtSignals(QCoreApplication& application);
// True once one of the signals was handled: boxes are no longer shown.
// On the GUI thread.
bool quitRequested();

}  // namespace zelqt
