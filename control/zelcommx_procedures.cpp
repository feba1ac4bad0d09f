// What the control's parts do: start-up, the controller types, Init, Open,
// Close, Execute, the test walk-through and the asynchronous reply.
//
// Every library call that talks to the controller may run the event loop
// while it waits, and the host may destroy the control meanwhile: after such
// a call a procedure looks at its guard first and returns at once when the
// control is gone.
#include "zelcommx_p.h"

#include "zel_catalogue.h"
#include "zel_profile.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <array>
#include <functional>

using namespace zelcommx;

namespace zelcommx {

namespace {

// The key of the configuration file that names the type shown first.
const char* const kProfileSection = "Startup";
// This is read from the Startup section of the file named by ZelConfigPath.
const char* const kProfileKey = "CMode";
const char* const kProfileDefault = zelcommon::kModels[0].name;
constexpr int kProfileValueLength = 63;  // a 64-character buffer

// initController adds 1 to the port list's index, so this entry becomes port 2.
constexpr int kComPortEntry = 1;     // "COM2"
constexpr int kAxesEntry = 1;        // "3"
// This is the lowest count linesOfTextLines accepts.
constexpr int kLinesFromTable = -1;  // the library takes the count from its command table
// Only the low two bits of the status are kept. The motion loop ends when they read idle or
// joystick.
constexpr int kMotionStatusMask = 3;
constexpr int kStatusIdle = 0;
constexpr int kStatusJoystick = 2;
// ListData shows its last this many entries after a scroll.
constexpr int kScrolledEntries = 6;

// Library text is decoded in the local 8-bit encoding.
QString textOf(const char* buffer) { return QString::fromLocal8Bit(buffer); }

// The index of the entry whose text is exactly what the list shows (a typed
// text that matches no entry: -1).
int entryOf(const QComboBox* combo) {
    // The match is exact and case-sensitive, and the first matching entry wins.
    const QString text = combo->currentText();
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == text) return i;
    return -1;
}

}  // namespace

// Only spaces are stripped, and trailing ones stay, so "  7 " becomes "7 ".
QString withoutLeadingBlanks(const char* buffer) {
    QString text = textOf(buffer);
    int blanks = 0;
    while (blanks < text.size() && text[blanks] == ' ') ++blanks;
    return text.mid(blanks);
}

// The text is trimmed first and then read in base 10. For example, " 42 " gives 42, while "",
// "4.5", "abc" and a value beyond int give nothing.
std::optional<int> wholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace zelcommx

// ---- Start-up and controller types ----------------------------------------

void ZelCommXPrivate::userControlInitialize() {
    // These picks come before the profile is read. applyControllerType then rebuilds the axes and
    // baud-rate lists to fit the chosen model.
    comboPort->setCurrentIndex(kComPortEntry);
    comboBaudrate->setCurrentIndex(zelcommon::kStandardBauds.preselected);
    comboAxes->setCurrentIndex(kAxesEntry);
    setDefaultButton(buttonInit);

    QString mode = zelqt::readProfileString(QString::fromLocal8Bit(ZelConfigPath()), kProfileSection,
                                            kProfileKey, kProfileDefault, kProfileValueLength);
    if (mode.isEmpty()) mode = kProfileDefault;  // a key without a value reads as missing
    // Exact names only: anything else is the default model.
    const zelcommon::Model& model = zelcommon::ModelOfCMode(mode.toStdString());
    // The list position is taken as the model's id, the same mapping that ModelOfId applies in
    // comboControllerClick and buttonInitClick.
    controllerMode = model.type;
    comboController->setCurrentIndex(model.id);
    applyControllerType();
    setDefaultButton(buttonInit);

    // The reply handler is hooked last, after the type and lists are settled.
    hookReplyWindow();
}

void ZelCommXPrivate::comboControllerClick(int index) {
    // The chosen position becomes the model's type through ModelOfId.
    controllerMode = zelcommon::ModelOfId(index).type;
    applyControllerType();
}

void ZelCommXPrivate::applyControllerType() {
    const zelcommon::Model& model = zelcommon::ModelOfAnyType(controllerMode);
    comboAxes->setEnabled(!zelcommon::HasOneAxis(model));
    // The test walk-through is for the multi-axis models.
    buttonTest->setVisible(!zelcommon::IsSingleAxis(model));
    textCommand->setText(QString::fromLatin1(model.identifyCommand));

    comboAxes->clear();
    // The axes are listed in descending order, so an index of count minus defaultAxes selects the
    // default. For example, a maximum of 4 and a default of 3 give the items 4,3,2,1 and index 1,
    // which is "3".
    for (int axis = model.controlMaxAxes; axis >= 1; --axis) comboAxes->addItem(QString::number(axis));
    comboAxes->setCurrentIndex(comboAxes->count() - model.defaultAxes);

    comboBaudrate->clear();
    // The baud list comes from the model's own table. It is disabled for a model with a fixed
    // rate.
    comboBaudrate->addItems(zelqt::baudrateTexts(*model.bauds));
    comboBaudrate->setCurrentIndex(model.bauds->preselected);
    comboBaudrate->setEnabled(!model.fixedBaudRate);
}

// ---- The reply window -------------------------------------------------------

void ZelCommXPrivate::hookReplyWindow() {
    // The stored id marks the hook; 0 means nothing is hooked, which unhookReplyWindow checks.
    replyHandlerId = zelqt::LibraryBridge::instance().addHandler(
        q, [this](const zelqt::WindowMessage& message) { return replyMessageProc(message); });
}

void ZelCommXPrivate::unhookReplyWindow() {
    // Nothing happens when no hook exists or the application object is already gone. The id is
    // reset so that a second call does nothing.
    if (replyHandlerId == 0 || !QCoreApplication::instance()) return;
    zelqt::LibraryBridge::instance().removeHandler(replyHandlerId);
    replyHandlerId = 0;
}

bool ZelCommXPrivate::replyMessageProc(const zelqt::WindowMessage& message) {
    if (message.message != kReplyMessage) return false;  // to the procedure registered before
    // On a break notification, the box is shown without reading any reply.
    if (message.wParam == ZEL_NOTIFY_BREAK) {
        showMessage("BREAK detected");
        return true;
    }
    std::array<char, kGetReplyBufferSize> reply{};
    // The box shows whatever GetReplyEx left in the zero-filled buffer, so an unfilled reply
    // appears as empty text after the prefix.
    GetReplyEx(reply.data(), reply.size());
    showMessage("Received data in asynchronous mode: " + textOf(reply.data()));
    return true;
}

// ---- Buttons ----------------------------------------------------------------

int ZelCommXPrivate::initController(unsigned waitMode) {
    // The port is the list position plus 1, so COM1 at index 0 gives 1. Axes and baud rate come
    // from the properties, which buttonInitClick sets before calling this.
    return InitController(controllerMode, axes, comboPort->currentIndex() + 1, baudrate, controlWindow(),
                          kReplyMessage, waitMode);
}

std::optional<int> ZelCommXPrivate::axesOfComboAxes() {
    const int entry = entryOf(comboAxes);
    const QString text = comboAxes->currentText();
    // Text that equals an entry is read from that entry; otherwise the typed text is read. For
    // example, " 5 " gives 5, while "ComboAxes" shows the message and gives nothing.
    const std::optional<int> value = entry >= 0 ? wholeNumber(comboAxes->itemText(entry)) : wholeNumber(text);
    if (!value)
        showMessage(QString("\"%1\" is no number of axes: choose an entry of the Axes list or type a whole "
                            "number.")
                        .arg(text));
    return value;
}

void ZelCommXPrivate::buttonInitClick() {
    // Typed text that matches no label exactly passes -1 to ModelOfId.
    controllerMode = zelcommon::ModelOfId(entryOf(comboController)).type;
    // A baud text that is not a number reads as 0.
    q->setBaudrate(comboBaudrate->currentText().toInt());
    const std::optional<int> axesValue = axesOfComboAxes();
    // Invalid axes stop the click before the library is called, but the baudrate property is
    // already set.
    if (!axesValue) return;
    q->setAxes(*axesValue);
    if (initController(kSynchronousWaitMode) != ZEL_OK) {
        showMessage("Init failed");
        return;
    }
    // Open is enabled only while Close is off, that is, not while the controller is open. The
    // default moves to Open in both cases.
    if (!buttonClose->isEnabled()) buttonOpen->setEnabled(true);
    setDefaultButton(buttonOpen);
}

void ZelCommXPrivate::disableSettings() {
    for (QComboBox* combo : {comboController, comboAxes, comboPort, comboBaudrate}) combo->setEnabled(false);
}

void ZelCommXPrivate::enableSettingsAfterClose() {
    comboController->setEnabled(true);
    comboPort->setEnabled(true);
    // Axes stay off for the one-axis model, the baud rate for the one with a
    // fixed rate.
    const zelcommon::Model& model = zelcommon::ModelOfAnyType(controllerMode);
    comboAxes->setEnabled(!zelcommon::HasOneAxis(model));
    comboBaudrate->setEnabled(!model.fixedBaudRate);
}

void ZelCommXPrivate::buttonOpenClick() {
    const QPointer<ZelCommX> alive(q);
    // The settings go off before the call, so they cannot change while OpenController runs the
    // event loop. They stay off while the controller is open.
    disableSettings();
    const int result = OpenController();
    if (!alive) return;
    if (result != ZEL_OK) {
        // A failed open gives the settings back, following the same model rules as a close.
        enableSettingsAfterClose();
        showMessage(QString("OpenController failed, Error %1").arg(result));
        return;
    }
    // After a successful open, Close, Test and Execute come on, Open goes off, and Test becomes
    // the default.
    buttonClose->setEnabled(true);
    buttonTest->setEnabled(true);
    buttonExecute->setEnabled(true);
    buttonOpen->setEnabled(false);
    setDefaultButton(buttonTest);
}

void ZelCommXPrivate::buttonCloseClick() {
    const QPointer<ZelCommX> alive(q);
    // A failed close shows no message and leaves every part as it was.
    const int result = CloseController();
    if (!alive || result != ZEL_OK) return;
    enableSettingsAfterClose();
    buttonOpen->setEnabled(true);
    buttonClose->setEnabled(false);
    buttonTest->setEnabled(false);
    buttonExecute->setEnabled(false);
    setDefaultButton(buttonOpen);
}

std::optional<int> ZelCommXPrivate::linesOfTextLines() {
    const std::optional<int> lines = wholeNumber(textLines->text());
    // A 16-bit count from -1 (the library takes it from its command table).
    if (!lines || *lines < kLinesFromTable || *lines > INT16_MAX) {
        showMessage("Invalid number of lines");
        return std::nullopt;
    }
    return lines;
}

void ZelCommXPrivate::buttonExecuteClick() {
    const QString command = textCommand->text();
    // Only an exactly empty command is refused; a command of blanks alone passes.
    if (command.isEmpty()) {
        showMessage("Missing command");
        return;
    }
    const std::optional<int> lines = linesOfTextLines();
    if (!lines) return;
    const QPointer<ZelCommX> alive(q);
    std::array<char, kReplyBufferSize> reply{};
    const int result = ExecuteCommandEx(command.toLocal8Bit().constData(), *lines, reply.data(), reply.size());
    if (!alive) return;
    // Only a positive result counts as a failure; any other result is listed.
    if (result > 0) {
        showMessage(QString("ExecuteCommand failed, Error %1").arg(result));
        return;
    }
    addEntry(command);
    addEntry(withoutLeadingBlanks(reply.data()));
    // The last row, the reply, becomes the current row.
    listData->setCurrentRow(listData->count() - 1);
}

// ---- The test walk-through ---------------------------------------------------

void ZelCommXPrivate::addEntry(const QString& text) { listData->addItem(text); }

void ZelCommXPrivate::scrollListData() {
    // This is the index of the sixth entry from the end. With 10 entries, item 4 goes to the top
    // and items 4 to 9 show; with fewer than 6 entries there is no scroll.
    const int top = listData->count() - kScrolledEntries;
    if (top >= 0) listData->scrollToItem(listData->item(top), QAbstractItemView::PositionAtTop);
}

namespace {

std::optional<QString> walkEntry(const char* buffer) { return textOf(buffer); }

// A call whose success is listed as "Done".
WalkCall listedAsDone(int (*call)()) {
    // The entry is set before the call, but walkStep lists it only when the call returns ZEL_OK.
    return [call](std::optional<QString>& entry) {
        entry = QString("Done");
        return call();
    };
}

}  // namespace

// The label is listed first and the call follows. The result then either shows the failure box or
// lists the entry. False ends the && chains of the walk-through.
bool ZelCommXPrivate::walkStep(const char* label, const char* failure, Scroll scroll, const WalkCall& call) {
    const QPointer<ZelCommX> alive(q);
    addEntry(QString::fromLatin1(label));
    if (scroll == Scroll::AfterLabel) scrollListData();
    std::optional<QString> entry;
    const int result = call(entry);
    // Once the control is gone, this returns without touching listData.
    if (!alive) return false;
    if (result != ZEL_OK) {
        showMessage(QString::fromLatin1(failure));
        return false;
    }
    if (entry) addEntry(*entry);
    if (scroll == Scroll::AfterEntry) scrollListData();
    return true;
}

bool ZelCommXPrivate::testIdentification() {
    addEntry("Processing test routines!");
    std::array<char, kReplyBufferSize> buffer{};
    // This value is shared, by reference, between the GetStatus and GetError steps.
    int value = 0;
    return walkStep("Processing Identify() ...", "Unable to process Identify", Scroll::Never,
                    [&](std::optional<QString>& entry) {
                        const int result = IdentifyEx(buffer.data(), buffer.size());
                        entry = walkEntry(buffer.data());
                        return result;
                    }) &&
           walkStep("Processing GetStatus() ...", "Unable to process GetStatus", Scroll::Never,
                    [&](std::optional<QString>& entry) {
                        const int result = GetStatus(&value);
                        entry = QString::number(value);
                        return result;
                    }) &&
           walkStep("Processing GetError() ...", "Unable to process GetError", Scroll::Never,
                    [&](std::optional<QString>& entry) {
                        const int result = GetError(&value);
                        entry = QString::number(value);
                        return result;
                    });
}

bool ZelCommXPrivate::testSettings() {
    std::array<char, kReplyBufferSize> buffer{};
    return walkStep("Processing SetVelocity(25,1) ...", "Unable to process SetVelocity", Scroll::AfterEntry,
                    listedAsDone([] { return SetVelocity("25,1"); })) &&
           walkStep("Processing GetVelocity() ...", "Unable to process GetVelocity", Scroll::AfterEntry,
                    [&](std::optional<QString>& entry) {
                        const int result = GetVelocityEx(buffer.data(), buffer.size());
                        entry = walkEntry(buffer.data());
                        return result;
                    }) &&
           (controllerMode == ZEL_TYPE_VARNE_PC ||
            walkStep("Processing JoystickEnable() ...", "Unable to process JoystickEnable", Scroll::AfterEntry,
                     listedAsDone(JoystickEnable))) &&
           walkStep("Processing SetOrigin() ...", "Unable to process SetOrigin", Scroll::AfterEntry,
                    listedAsDone(SetOrigin));
}

bool ZelCommXPrivate::testMotion() {
    // The guard is shared with the positions lambda, which checks it after GetPosEx.
    const QPointer<ZelCommX> alive(q);
    // Reads and lists the four positions; false ends the walk silently.
    const auto positions = [this, &alive] {
        std::array<std::array<char, kReplyBufferSize>, 4> buffers{};
        const int result = GetPosEx(buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data(),
                                    kReplyBufferSize);
        if (!alive || result != ZEL_OK) return false;
        // Positions are listed raw, leading blanks included.
        for (const auto& buffer : buffers) addEntry(textOf(buffer.data()));
        return true;
    };
    if (!walkStep("Processing MoveAbsolute(20,15,0,0) ...", "Unable to process MoveAbsolute",
                  Scroll::Never, [](std::optional<QString>&) { return MoveAbsolute("20", "15", "0", "0"); }))
        return false;
    int status = 0;
    // Each round lists the four positions and the masked status. The loop repeats while the status
    // is 1 or 3 and has no other bound.
    do {
        if (!positions()) return false;
        const int result = GetStatus(&status);
        // A failed GetStatus ends the walk without a message box.
        if (!alive || result != ZEL_OK) return false;
        status &= kMotionStatusMask;
        addEntry(QString::number(status));
        scrollListData();
    } while (status != kStatusIdle && status != kStatusJoystick);
    if (!positions()) return false;
    scrollListData();
    if (!walkStep("Processing MoveRelativeAutoReply(-10,-10,0,0) ...",
                  "Unable to process MoveRelativeAutoReply", Scroll::AfterLabel,
                  [](std::optional<QString>&) { return MoveRelativeAutoReply("-10", "-10", "0", "0"); }))
        return false;
    return positions();
}

void ZelCommXPrivate::testAsynchronousReply() {
    const QPointer<ZelCommX> alive(q);
    // Re-initializing in asynchronous mode makes GetError's reply arrive through replyMessageProc
    // instead of the return value.
    if (initController(kAsynchronousWaitMode) != ZEL_OK) {
        showMessage("Init failed");
        return;
    }
    addEntry("Processing GetError");
    int value = 0;
    const int result = GetError(&value);  // the reply arrives as a message
    if (!alive) return;
    if (result != ZEL_OK) {
        showMessage(QString("GetError failed, Error %1").arg(result));
        return;
    }
    // The controller is switched back to synchronous for later calls. If this fails, it stays
    // asynchronous.
    if (initController(kSynchronousWaitMode) != ZEL_OK) {
        showMessage("Init failed");
        return;
    }
    scrollListData();
    // Execute becomes the default only once the whole walk-through has succeeded.
    setDefaultButton(buttonExecute);
}

void ZelCommXPrivate::buttonTestClick() {
    // Each stage runs only when the one before it returned true.
    if (testIdentification() && testSettings() && testMotion()) testAsynchronousReply();
}

// ---- Default button and message boxes --------------------------------------

void ZelCommXPrivate::setDefaultButton(QPushButton* button) {
    // At most one of the five becomes default. A button outside the five, such as nullptr, leaves
    // none default.
    for (QPushButton* each : {buttonInit, buttonOpen, buttonClose, buttonTest, buttonExecute})
        each->setDefault(each == button);
}

void ZelCommXPrivate::pressDefaultButton() {
    for (QPushButton* each : {buttonInit, buttonOpen, buttonClose, buttonTest, buttonExecute}) {
        // setDefaultButton leaves at most one default, so the first one found is the only one.
        if (!each->isDefault()) continue;
        // A hidden default button (Test of the single-axis types) is not
        // pressed either; click does nothing while it is disabled.
        if (!each->isHidden()) each->click();
        return;
    }
}

void ZelCommXPrivate::showMessage(const QString& text) {
    // A single-button box titled with kBoxTitle, for the control.
    zelqt::LibraryBridge::instance().showBox(q, text, QString::fromLatin1(kBoxTitle), ZEL_MB_OK);
}
