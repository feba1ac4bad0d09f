// Raw commands typed into the command group, and the replies that come back
// as window messages.
#include "form_zel_demo.h"

#include "zel_qt_bridge.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <array>

namespace {

// A command is shown in a message box up to this many characters; a longer
// one ends in "..." there.
constexpr int kShownCommandLength = 255;

// A 300-character command shows as its first 255 characters plus "...", 258 in all.
QByteArray Shown(const QByteArray& command) {
    return command.size() <= kShownCommandLength ? command : command.left(kShownCommandLength) + "...";
}

}  // namespace

// Only a carriage return acts. Once it does, true is returned on every path, so Enter never
// reaches the edit, even when the call is refused or fails.
bool TFormZelDemo::EditCommandKeyPress(int key) {
    if (key != '\r') return false;
    if (RefusedDuringLibraryWait()) return true;
    const bool async = CheckBoxAsyncMode->isChecked();
    // Reply buffer 1 is emptied first, so a call that leaves no text adds no second list entry.
    char* reply = ReplyText(1);
    reply[0] = '\0';
    const int lines = CSpinEditLinesExpected->value();
    // In asynchronous mode the controller is re-initialised to post kReplyMessage, and the reply
    // then arrives through Dispatch. If that fails, the command is not sent.
    if (async) {
        const int result = InitController(ControllerType, InitAxes, SelectedPort(), InitBaudrate, Handle(),
                                          kReplyMessage, kAsyncWaitMode);
        if (result != ZEL_OK) {
            ReportInitError(InitAxes, kAsyncWaitMode, result);
            return true;
        }
    }
    const QByteArray command = EditCommand->text().toLocal8Bit();
    const int result = ExecuteCommand(command.constData(), lines, reply);
    if (result != ZEL_OK) {
        ShowMessage(QString::asprintf("ExecuteCommand(%s,%d,%s) returned =%d", Shown(command).constData(), lines,
                                      reply, result),
                    FailureReason());
    } else {
        AppendEntry(command.constData());
        if (reply[0] != '\0') AppendEntry(reply);
    }
    // Switched back to synchronous mode afterwards, whatever the command's result, so the Init
    // settings hold for the next call.
    if (async) {
        const int back = InitController(ControllerType, InitAxes, SelectedPort(), InitBaudrate, Handle(),
                                        kReplyMessage, kSyncWaitMode);
        if (back != ZEL_OK) ReportInitError(InitAxes, kSyncWaitMode, back);
    }
    return true;
}

void TFormZelDemo::AppendEntry(const char* text) { Line(QString::fromLocal8Bit(text)); }

bool TFormZelDemo::Dispatch(const zelqt::WindowMessage& message) {
    // Other messages return false and are left to other handlers.
    if (message.message != kReplyMessage) return false;
    // A break notification resets communication instead of reading a reply.
    if (message.wParam == ZEL_NOTIFY_BREAK) {
        ResetComm();
        ShowMessage("BREAK detected!");
        return true;
    }
    // A complete reply, or a line error, which is shown alike.
    std::array<char, 256> reply{};
    const int result = GetReply(reply.data());
    if (result != ZEL_OK)
        ShowMessage(QString("Controller reply error >%1<").arg(result), FailureReason());
    else
        AppendEntry(reply.data());
    MoveFocusAfterReply();
    return true;
}

// The command edit gets focus for the listed types or when the test axis is 1; otherwise the test
// button does.
void TFormZelDemo::MoveFocusAfterReply() {
    if (ControllerType == ZEL_TYPE_DEFAULT || ControllerType == ZEL_TYPE_VARNE_PC || ControllerType == ZEL_TYPE_FISTRA ||
        TestAxis == 1)
        EditCommand->setFocus();
    else
        ButtonTest->setFocus();
}
