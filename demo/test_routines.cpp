// The test walk-through of the library's calls: all axes at once for the
// multi-axis controllers, one axis per press for the single-axis ones.
//
// Each routine runs inside the click handler. Between its steps the window
// processes its events, so it paints and answers; a Close or a closed
// window meanwhile ends the routine at its next step.
#include "form_zel_demo.h"

#include "zel_qt_bridge.h"

#include <zelcomm_common/models.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace {

// The library's multi-axis calls take four axis arguments, so a run over all axes uses at most
// four.
constexpr int kMaxMultiAxes = 4;
// The status bits that say whether an axis still moves; 0 and 2 mean it
// has stopped.
constexpr int kMotionBits = 3;
// Only the two low bits count. For example, status 6 gives 6 & 3 = 2, which means stopped; 5 gives
// 1 and 7 gives 3, which both mean still moving.
bool Stopped(int status) { return (status & kMotionBits) == 0 || (status & kMotionBits) == 2; }

// The texts of a move for `axes` axes: the first one, two or three of
// `values`, and "0" for the last axis when there are three or four.
std::vector<const char*> MoveTexts(int axes, const std::vector<const char*>& values) {
    // For example, axes 3 with {"10","20","30"} gives 2 values, and the result is
    // {"10","20","0",nullptr}. Axes 4 gives {"10","20","30","0"}, and axes 2 gives
    // {"10","20",nullptr,nullptr}. `values` must hold at least `given` entries, which holds for
    // axes 1 to 4.
    const int given = axes >= 3 ? axes - 1 : axes;
    std::vector<const char*> texts(values.begin(), values.begin() + given);
    if (axes >= 3) texts.push_back("0");
    // The padding lets callers always index 0 to 3. A nullptr marks an axis that is not passed.
    texts.resize(kMaxMultiAxes, nullptr);
    return texts;
}

// Null entries are left out. With three axes this gives "Processing MoveAbsolute(10,20,0) ...".
QString MoveLine(const char* call, const std::vector<const char*>& texts) {
    QStringList shown;
    for (const char* text : texts)
        if (text) shown << text;
    return QString("Processing %1(%2) ...").arg(call, shown.join(','));
}

}  // namespace

void TFormZelDemo::ButtonTestClick() {
    // testRunning_ refuses a second click while the routine pumps events. Clearing stopTest_ keeps
    // an earlier Close from stopping this new run.
    if (testRunning_ || RefusedDuringLibraryWait()) return;
    ButtonTest->setEnabled(false);
    testRunning_ = true;
    stopTest_ = false;
    const bool ok = RunTest();
    testRunning_ = false;
    // A close request during a library wait ends the routine; the window
    // closes once the wait is over.
    const bool closing = closing_ || zelqt::LibraryBridge::instance().closeRequested(this);
    // On failure the connection is always reset. The error box appears only if the controller
    // still counts as open and no close is pending, so a run stopped by Close or by closing the
    // window ends without a message.
    if (!ok) {
        const QString reason = FailureReason();
        ResetComm();
        if (!ButtonOpen->isEnabled() && !closing) ShowMessage("Error processing test routine", reason);
    }
    // Test is enabled again only while the controller is open and the window is not closing.
    if (!ButtonOpen->isEnabled() && !closing) ButtonTest->setEnabled(true);
}

bool TFormZelDemo::RunTest() {
    // Multi-axis types test all axes in one press. Single-axis types test only the axis in
    // TestAxis.
    if (!zelcommon::IsSingleAxis(zelcommon::ModelOfAnyType(ControllerType))) return TestAllAxes();
    const bool ok = TestOneAxis(TestAxis);
    // The type is looked at again: the test let the window take clicks.
    if (ok && !zelcommon::HasOneAxis(zelcommon::ModelOfAnyType(ControllerType))) SetTestAxis(TestAxis < InitAxes ? TestAxis + 1 : 1);
    return ok;
}

// ---- Steps ------------------------------------------------------------------

void TFormZelDemo::PumpBetweenSteps() {
    // During a library wait the library runs the window's events itself, so no second loop is
    // started from here.
    if (zelqt::LibraryBridge::instance().insideLibraryWait()) return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The status line is written first and events are then processed so that it paints. stopTest_ is
// checked after that, so a Close taken during that pump prevents the call. An empty `before`
// writes no line.
bool TFormZelDemo::Run(const QString& before, const CallResult& call) {
    if (!before.isEmpty()) Line(before);
    PumpBetweenSteps();
    if (stopTest_) return false;
    return call() == ZEL_OK;
}

void TFormZelDemo::EmptyBuffers(int count) {
    // Only the first character of each of buffers 1 to count is cleared. A buffer that the next
    // call does not fill then shows as empty text instead of an earlier reply.
    for (int i = 1; i <= count; ++i) ReplyText(i)[0] = '\0';
}

void TFormZelDemo::PauseWithoutInput(int ms) {
    // Paints, but keeps the user's input for later.
    QEventLoop pause;
    // The loop quits after `ms`. Clicks and keys made during the pause are excluded from this loop
    // and stay queued until it ends.
    QTimer::singleShot(ms, &pause, &QEventLoop::quit);
    pause.exec(QEventLoop::ExcludeUserInputEvents);
}

bool TFormZelDemo::Calibrating(const char* calibrateLine, const CallResult& calibrate, const char* rangeLine,
                               const CallResult& range) {
    // With the box unchecked, calibration is skipped and counts as success.
    if (!CheckBoxCalibrate->isChecked()) return true;
    if (!Run(calibrateLine, calibrate)) return false;
    Line("Done");
    if (!Run(rangeLine, range)) return false;
    Line("Done");
    return true;
}

bool TFormZelDemo::AsynchronousCheck(int axes, const char* line, const CallResult& query) {
    // The controller is initialized again with the selected baud rate in the asynchronous wait
    // mode. The query then runs, and the synchronous mode is restored. Its reply comes later as
    // kReplyMessage.
    InitBaudrate = SelectedBaudrate();
    int result = InitController(ControllerType, axes, SelectedPort(), InitBaudrate, Handle(), kReplyMessage,
                                kAsyncWaitMode);
    if (result != ZEL_OK) {
        ReportInitError(axes, kAsyncWaitMode, result);
        return false;
    }
    // No events between these calls: the reply is to arrive after the
    // switch back to the synchronous wait mode.
    Line(line);
    // The call's return value is not checked.
    query();  // its outcome shows in what the reply message brings
    result = InitController(ControllerType, axes, SelectedPort(), InitBaudrate, Handle(), kReplyMessage,
                            kSyncWaitMode);
    if (result != ZEL_OK) {
        ReportInitError(axes, kSyncWaitMode, result);
        return false;
    }
    return true;
}

// ---- All axes at once -----------------------------------------------------------

bool TFormZelDemo::ReadPositions() {
    // All four buffers are emptied, so axes that GetPos leaves untouched show blank.
    EmptyBuffers(4);
    if (GetPos(ReplyText(1), ReplyText(2), ReplyText(3), ReplyText(4)) != ZEL_OK) return false;
    Line(QString::asprintf("Pos. %s %s %s %s", ReplyText(1), ReplyText(2), ReplyText(3), ReplyText(4)));
    return true;
}

bool TFormZelDemo::WaitForStandstill() {
    // Each round reads the positions, processes events and fetches the status into ResultValue[0].
    // There is no time limit: the loop ends on a stop, on a failing call, or on standstill.
    do {
        if (!ReadPositions()) return false;
        PumpBetweenSteps();
        if (stopTest_ || GetStatus(&ResultValue[0]) != ZEL_OK) return false;
    } while (!Stopped(ResultValue[0]));
    Line("Done");
    return true;
}

bool TFormZelDemo::TestAllAxes() {
    ResultValue = {0, 0, 0, 0};
    // The axis count is clamped to 1 to 4. For example, InitAxes 0 becomes 1 and 6 becomes 4.
    const int axes = std::min(std::max(InitAxes, 1), kMaxMultiAxes);
    return TestAllAxesSettings(axes) && TestAllAxesMoves(axes) && TestAllAxesEnd(axes);
}

bool TFormZelDemo::TestAllAxesSettings(int axes) {
    // For Varne-PC, GetParamsOnStack and the joystick calls are skipped.
    const bool varne = ControllerType == ZEL_TYPE_VARNE_PC;
    const QString value = "%1";
    int* v = ResultValue.data();
    char* text = ReplyText(1);
    if (!Run("Processing ClearParameterStack() ...", [] { return ClearParameterStack(); })) return false;
    Line("Done");
    if (!varne) {
        if (!Run("Processing GetParamsOnStack() ...", [v] { return GetParamsOnStack(v); })) return false;
        Line(value.arg(v[0]));
    }
    if (!Run("Processing Identify() ...", [text] { return Identify(text); })) return false;
    Line(text);
    if (!Run("Processing GetStatus() ...", [v] { return GetStatus(v); })) return false;
    Line(value.arg(v[0]));
    if (!Run("Processing GetError() ...", [v] { return GetError(v); })) return false;
    Line(value.arg(v[0]));

    // Every axis before the last used one gets mode 1, and the last gets 0 unless it is the only
    // axis. For example, axes 3 gives {1,1,0,0}, and both 1 and 2 give {1,0,0,0}.
    for (int i = 0; i < kMaxMultiAxes; ++i) v[i] = (i + 1 < axes) ? 1 : (i + 1 == axes ? (axes == 1 ? 1 : 0) : 0);
    const QString modes = QString::asprintf("Processing SetAxisMode(%d,%d,%d,%d) ...", v[0], v[1], v[2], v[3]);
    if (!Run(modes, [v] { return SetAxisMode(v[0], v[1], v[2], v[3]); })) return false;
    Line("Done");
    // Axes beyond `axes` get nullptr, so GetAxisMode fills only the used entries, and only those
    // are shown.
    auto mode = [v, axes](int i) { return i < axes ? &v[i] : nullptr; };
    if (!Run("Processing GetAxisMode() ...", [&] { return GetAxisMode(mode(0), mode(1), mode(2), mode(3)); }))
        return false;
    QStringList shown;
    for (int i = 0; i < axes; ++i) shown << QString::number(v[i]);
    Line(shown.join(' '));

    // The values are passed as text with a decimal comma.
    if (!Run("Processing SetVelocity(25,00) ...", [] { return SetVelocity("25,00"); })) return false;
    Line("Done");
    if (!Run("Processing GetVelocity() ...", [text] { return GetVelocity(text); })) return false;
    Line(text);
    if (!Run("Processing SetAcceleration(10,00) ...", [] { return SetAcceleration("10,00"); })) return false;
    Line("Done");
    if (!Run("Processing GetAcceleration() ...", [text] { return GetAcceleration(text); })) return false;
    Line(text);
    if (!varne) {
        if (!Run("Processing JoystickEnable() ...", [] { return JoystickEnable(); })) return false;
        Line("Done");
        if (!Run("Processing JoystickDisable() ...", [] { return JoystickDisable(); })) return false;
        Line("Done");
        if (!Run("Processing SetJoystickVelocity(5,00) ...", [] { return SetJoystickVelocity("5,00"); }))
            return false;
        Line("Done");
        if (!Run("Processing GetJoystickVelocity() ...", [text] { return GetJoystickVelocity(text); }))
            return false;
        Line(text);
    }
    if (!Run("Processing SetOrigin() ...", [] { return SetOrigin(); })) return false;
    Line("Done");
    return true;
}

bool TFormZelDemo::TestAllAxesMoves(int axes) {
    // The relative offsets serve both relative moves.
    const auto absolute = MoveTexts(axes, {"10", "20", "30"});
    const auto relative = MoveTexts(axes, {"-5", "-10", "-15"});
    const auto absoluteAuto = MoveTexts(axes, {"15", "20", "25"});
    const auto& a = absolute;
    const auto& r = relative;
    const auto& aa = absoluteAuto;
    // The lambdas capture by reference. The texts stay alive until this method returns, which is
    // after each call has run.
    if (!Run(MoveLine("MoveAbsolute", a), [&] { return MoveAbsolute(a[0], a[1], a[2], a[3]); })) return false;
    // After the standstill wait, the positions are read once more to show the final ones.
    if (!WaitForStandstill() || !ReadPositions()) return false;
    if (!Run(MoveLine("MoveRelative", r), [&] { return MoveRelative(r[0], r[1], r[2], r[3]); })) return false;
    if (!WaitForStandstill() || !ReadPositions()) return false;
    // The auto-reply moves are not followed by a standstill wait; one position read follows each.
    if (!Run(MoveLine("MoveAbsoluteAutoReply", aa), [&] { return MoveAbsoluteAutoReply(aa[0], aa[1], aa[2], aa[3]); }))
        return false;
    if (!ReadPositions()) return false;
    if (!Run(MoveLine("MoveRelativeAutoReply", r), [&] { return MoveRelativeAutoReply(r[0], r[1], r[2], r[3]); }))
        return false;
    if (!ReadPositions()) return false;
    char* text = ReplyText(1);
    if (!Run("Processing GetPosAxis() ...", [text] { return GetPosAxis(1, text); })) return false;
    Line(text);
    // This line is written without Run, so the last position read has no event pump or stop check
    // before it.
    Line("Processing GetPos() ...");
    return ReadPositions();
}

bool TFormZelDemo::TestAllAxesEnd(int axes) {
    if (!Calibrating("Processing Calibrate ...", [] { return Calibrate(); }, "Processing RangeMeasure ...",
                     [] { return RangeMeasure(); }))
        return false;
    // Eight buffers are emptied because GetLimits fills a minimum and a maximum for each of four
    // axes.
    EmptyBuffers(8);
    if (!Run("Processing GetLimits() ...", [this] {
            return GetLimits(ReplyText(1), ReplyText(2), ReplyText(3), ReplyText(4), ReplyText(5), ReplyText(6),
                             ReplyText(7), ReplyText(8));
        }))
        return false;
    // Axis i takes buffers 2i-1 and 2i. For example, axis 2 shows buffers 3 and 4.
    for (int i = 1; i <= axes; ++i)
        Line(QString::asprintf("Axis%d: Min=%s | Max=%s", i, ReplyText(2 * i - 1), ReplyText(2 * i)));
    int* v = ResultValue.data();
    return AsynchronousCheck(axes, "Processing GetError in asynchronous mode ...", [v] { return GetError(v); });
}

// ---- One axis -------------------------------------------------------------------

bool TFormZelDemo::ReadPositionA(int axis) {
    // Only buffer 1 is used. A failed read writes no line.
    if (GetPosA(ReplyText(1), axis) != ZEL_OK) return false;
    Line(QString::asprintf("Pos. %s", ReplyText(1)));
    return true;
}

bool TFormZelDemo::WaitForStandstillA(int axis) {
    do {
        if (!ReadPositionA(axis)) return false;
        PumpBetweenSteps();
        if (stopTest_ || GetStatusA(&ResultValue[0], axis) != ZEL_OK) return false;
    } while (!Stopped(ResultValue[0]));
    Line("Done");
    return true;
}

bool TFormZelDemo::TestOneAxis(int a) {
    Line(QString::asprintf("\r\nPrusk test axis %d", a));
    // The header paints during the pause, while input is held until it ends.
    PauseWithoutInput(kAxisTestPauseMs);
    int* v = ResultValue.data();
    char* text = ReplyText(1);
    const QString value = "%1";
    // Steps that report "Done", a value or a text.
    enum class After { Done, Value, Text };
    struct Step {
        const char* line;
        CallResult call;
        After after;
    };
    // Each lambda captures the axis and the two buffer pointers by value. The Value and Text steps
    // therefore read ResultValue[0] and buffer 1, which every step reuses.
    const std::vector<Step> steps = {
        {"Processing ClearParameterStackA() ...", [a] { return ClearParameterStackA(a); }, After::Done},
        {"Processing IdentifyA() ...", [=] { return IdentifyA(text, a); }, After::Text},
        {"Processing GetStatusA() ...", [=] { return GetStatusA(v, a); }, After::Value},
        {"Processing GetErrorA() ...", [=] { return GetErrorA(v, a); }, After::Value},
        {"Processing SetAxisModeA(1,Axis) ...", [a] { return SetAxisModeA(1, a); }, After::Done},
        {"Processing GetAxisModeA() ...", [=] { return GetAxisModeA(v, a); }, After::Value},
        {"Processing SetVelocityA(25,00) ...", [a] { return SetVelocityA("25,00", a); }, After::Done},
        {"Processing GetVelocityA() ...", [=] { return GetVelocityA(text, a); }, After::Text},
        {"Processing SetAccelerationA(10,00) ...", [a] { return SetAccelerationA("10,00", a); }, After::Done},
        {"Processing GetAccelerationA() ...", [=] { return GetAccelerationA(text, a); }, After::Text},
        {"Processing JoystickEnableA() ...", [a] { return JoystickEnableA(a); }, After::Done},
        {"Processing JoystickDisableA() ...", [a] { return JoystickDisableA(a); }, After::Done},
        {"Processing SetJoystickVelocityA(5,00) ...", [a] { return SetJoystickVelocityA("5,00", a); }, After::Done},
        {"Processing GetJoystickVelocityA() ...", [=] { return GetJoystickVelocityA(text, a); }, After::Text},
        {"Processing SetOriginA() ...", [a] { return SetOriginA(a); }, After::Done},
    };
    for (const Step& step : steps) {
        if (!Run(step.line, step.call)) return false;
        // Value steps show v[0], Text steps show buffer 1, and the rest show "Done".
        Line(step.after == After::Done ? QString("Done") : step.after == After::Value ? value.arg(v[0]) : text);
    }
    if (!TestOneAxisMoves(a)) return false;
    if (!Calibrating("Processing CalibrateA() ...", [a] { return CalibrateA(a); }, "Processing RangeMeasureA() ...",
                     [a] { return RangeMeasureA(a); }))
        return false;
    // The controller is initialized again with InitAxes, not one axis, so the configured axis
    // count is kept.
    return AsynchronousCheck(InitAxes, "Processing GetErrorA() in asynchronous mode ...",
                             [v, a] { return GetErrorA(v, a); });
}

bool TFormZelDemo::TestOneAxisMoves(int a) {
    if (!Run("Processing MoveAbsoluteA(20) ...", [a] { return MoveAbsoluteA("20", a); })) return false;
    if (!WaitForStandstillA(a) || !ReadPositionA(a)) return false;
    if (!Run("Processing MoveRelativeA(-10) ...", [a] { return MoveRelativeA("-10", a); })) return false;
    if (!WaitForStandstillA(a) || !ReadPositionA(a)) return false;
    if (!Run("Processing MoveAbsoluteAutoReplyA(15) ...", [a] { return MoveAbsoluteAutoReplyA("15", a); }))
        return false;
    if (!ReadPositionA(a)) return false;
    if (!Run("Processing MoveRelativeAutoReplyA(-10) ...", [a] { return MoveRelativeAutoReplyA("-10", a); }))
        return false;
    if (!ReadPositionA(a)) return false;
    char* text = ReplyText(1);
    // Unlike ReadPositionA, this final read goes through Run, so it writes a status line and
    // honours a stop.
    if (!Run("Processing GetPosA() ...", [=] { return GetPosA(text, a); })) return false;
    Line(text);
    return true;
}
