// The main window: start-up, the settings group, Init, Open, Close and the
// window's own events.
#include "form_zel_demo.h"

#include "zel_profile.h"
#include "zel_qt_bridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextCursor>

namespace {

constexpr int kTypeVarne = 2;
constexpr int kTypeFistra = 8;
constexpr int kTypeUlmeta = 64;

// One row per entry of ComboBoxController.
struct ControllerRow {
    int type;
    int axesBound;
    int axesValue;
    bool axisCaption;  // "Test axis 1" instead of "Test"
    const char* command;
};
constexpr ControllerRow kControllerRows[] = {
    {1, 3, 3, false, "version"},       {2, 4, 4, false, "version"},       {4, 100, 4, true, "1 nversion"},
    {8, 1, 1, false, "1 nversion"},    {16, 100, 4, true, "1 nversion"},  {32, 100, 4, true, "1 nversion"},
    {64, 3, 3, false, "version"},
};
constexpr int kRowCount = int(sizeof kControllerRows / sizeof kControllerRows[0]);

const ControllerRow& RowOf(int index) { return kControllerRows[(index >= 1 && index < kRowCount) ? index : 0]; }

// The list entry a "CMode" value of the settings file preselects; the
// comparison is exact, letter case included.
int RowOfMode(const QString& mode) {
    if (mode == "Varne" || mode == "Varne-PC") return 1;
    if (mode == "Prusk") return 2;
    if (mode == "Fistra") return 3;
    if (mode == "Wendalo") return 4;
    if (mode == "Jovek") return 5;
    if (mode == "Ulmeta") return 6;
    return 0;
}

bool HasAxisCaption(int type) { return type == 4 || type == 16 || type == 32; }

}  // namespace

TFormZelDemo::TFormZelDemo(QWidget* parent) : QWidget(parent) {
    setObjectName("FormZelDemo");
    setWindowTitle("ZelDemo (Linux)");
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    CreateControls();
    PlaceControls();
    SetTabOrder();
    ConnectHandlers();
    handlerId_ = zelqt::LibraryBridge::instance().addHandler(
        this, [this](const zelqt::WindowMessage& message) { return Dispatch(message); });
    FormCreate();
}

TFormZelDemo::~TFormZelDemo() {
    zelqt::LibraryBridge::instance().removeHandler(handlerId_);
    FormDestroy();
}

ZelWindow TFormZelDemo::Handle() const { return zelqt::LibraryBridge::handleOf(this); }

void TFormZelDemo::ConnectHandlers() {
    connect(ComboBoxController, &QComboBox::activated, this, [this] { ComboBoxControllerChange(); });
    connect(ButtonInit, &QPushButton::clicked, this, [this] { ButtonInitClick(); });
    connect(ButtonOpen, &QPushButton::clicked, this, [this] { ButtonOpenClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    connect(ButtonTest, &QPushButton::clicked, this, [this] { ButtonTestClick(); });
    EditCommand->installEventFilter(this);
    // Cleared: the next entry is the first line again.
    connect(Memo1, &QPlainTextEdit::textChanged, this, [this] {
        if (!appendingToMemo_ && Memo1->document()->isEmpty()) memoHasLines_ = false;
    });
}

void TFormZelDemo::FormCreate() {
    ControllerType = 1;
    ReplyBuffer = std::make_unique<std::array<Buffer, 8>>();
    EmptyBuffers(8);
    // Client area: below the status list as much room as left of it, right
    // of the close button as much as left of the open button.
    resize(ButtonClose->x() + ButtonClose->width() + ButtonOpen->x(), Memo1->y() + Memo1->height() + Memo1->x());
    move(192, 6);
    ButtonOpen->setEnabled(false);
    ButtonClose->setEnabled(false);
    ButtonTest->setEnabled(false);
    EditCommand->setEnabled(false);
    ComboBoxPort->setCurrentIndex(1);

    const int index = RowOfMode(
        zelqt::readProfileString(QString::fromLocal8Bit(ZelConfigPath()), "Startup", "CMode", "Default"));
    ApplyControllerRow(index);
    FillBaudrateList(ControllerType);
    ButtonInit->setFocus();
}

void TFormZelDemo::FormDestroy() { ReplyBuffer.reset(); }

void TFormZelDemo::ApplyControllerRow(int index) {
    const ControllerRow& row = RowOf(index);
    ComboBoxController->setCurrentIndex(index >= 1 && index < kRowCount ? index : 0);
    ControllerType = row.type;
    CSpinEditAxes->setMaximum(row.axesBound);
    CSpinEditAxes->setValue(row.axesValue);
    CSpinEditAxes->setEnabled(row.type != kTypeFistra);
    ButtonTest->setText(row.axisCaption ? "Test axis 1" : "Test");
    EditCommand->setText(row.command);
    // A new type starts its single-axis tests at the first axis again.
    TestAxis = 1;
}

void TFormZelDemo::FillBaudrateList(int type) {
    ComboBoxBaudrate->clear();
    ComboBoxBaudrate->addItems({"19200", "9600", "4800", "2400", "1200"});
    QString selected = "9600";
    if (type == kTypeUlmeta) {
        ComboBoxBaudrate->insertItem(0, "57600");
        ComboBoxBaudrate->insertItem(0, "115200");
        selected = "115200";
    }
    ComboBoxBaudrate->setCurrentIndex(ComboBoxBaudrate->findText(selected));
    ComboBoxBaudrate->setEnabled(type != kTypeVarne);
}

void TFormZelDemo::ComboBoxControllerChange() {
    ApplyControllerRow(ComboBoxController->currentIndex());
    FillBaudrateList(ControllerType);
}

int TFormZelDemo::SelectedType() const { return RowOf(ComboBoxController->currentIndex()).type; }
int TFormZelDemo::SelectedBaudrate() const { return ComboBoxBaudrate->currentText().toInt(); }
int TFormZelDemo::SelectedPort() const { return ComboBoxPort->currentIndex() + 1; }

bool TFormZelDemo::RefusedDuringLibraryWait() const {
    if (!zelqt::LibraryBridge::instance().insideLibraryWait()) return false;
    QApplication::beep();
    return true;
}

void TFormZelDemo::ButtonInitClick() {
    if (RefusedDuringLibraryWait()) return;
    ControllerType = SelectedType();
    InitBaudrate = SelectedBaudrate();
    InitAxes = CSpinEditAxes->value();
    const int result = InitController(ControllerType, InitAxes, SelectedPort(), InitBaudrate, Handle(),
                                      kReplyMessage, kSyncWaitMode);
    if (result != ZEL_OK) {
        ReportInitError(InitAxes, kSyncWaitMode, result);
        return;
    }
    // The next single-axis test must name an axis the controller has.
    if (TestAxis > InitAxes) SetTestAxis(1);
    ButtonOpen->setEnabled(true);
    ButtonOpen->setFocus();
}

void TFormZelDemo::ButtonOpenClick() {
    if (RefusedDuringLibraryWait()) return;
    EnableSettings(false);
    const QString caption = ButtonOpen->text();
    ButtonOpen->setText("Please wait...");
    ButtonOpen->repaint();  // the connect sequence does not return to the event loop
    const int result = OpenController();
    ButtonOpen->setText(caption);
    if (result != ZEL_OK) {
        ShowMessage(QString("OpenController returned error %1").arg(result), FailureReason());
        ShowClosedState();
        return;
    }
    ButtonOpen->setEnabled(false);
    ButtonClose->setEnabled(true);
    EditCommand->setEnabled(true);
    Memo1->clear();
    // A test still on the stack (this click came while it waited) enables
    // the button itself when it ends.
    ButtonTest->setEnabled(!testRunning_);
    if (!testRunning_) ButtonTest->setFocus();
}

void TFormZelDemo::ButtonCloseClick() {
    if (RefusedDuringLibraryWait()) return;
    if (CloseController() != ZEL_OK) return;
    stopTest_ = testRunning_;
    ShowClosedState();
}

void TFormZelDemo::EnableSettings(bool enable) {
    ComboBoxController->setEnabled(enable);
    ComboBoxPort->setEnabled(enable);
    CSpinEditAxes->setEnabled(enable && ControllerType != kTypeFistra);
    ComboBoxBaudrate->setEnabled(enable && ControllerType != kTypeVarne);
}

void TFormZelDemo::ShowClosedState() {
    EnableSettings(true);
    ButtonOpen->setEnabled(true);
    ButtonTest->setEnabled(false);
    ButtonClose->setEnabled(false);
    EditCommand->setEnabled(false);
    ButtonOpen->setFocus();
}

void TFormZelDemo::SetTestAxis(int axis) {
    TestAxis = axis;
    if (HasAxisCaption(ControllerType)) ButtonTest->setText(QString("Test axis %1").arg(TestAxis));
}

void TFormZelDemo::Line(const QString& text) {
    // An entry with line breaks becomes several lines of the list. The
    // document of an empty list already holds one empty line: the first
    // entry goes there, even when that entry is itself empty.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    for (const QString& line : QString(text).replace("\r\n", "\n").split('\n')) {
        appendingToMemo_ = true;
        if (memoHasLines_ || !Memo1->document()->isEmpty()) cursor.insertBlock();
        cursor.insertText(line);
        appendingToMemo_ = false;
        memoHasLines_ = true;
    }
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TFormZelDemo::ShowMessage(const QString& text, const QString& details) {
    zelqt::LibraryBridge::instance().showBox(this, text, "ZelDemo", ZEL_MB_OK | ZEL_MB_ICONWARNING, details);
}

// Read right after the failing call: the library's next call replaces it.
QString TFormZelDemo::FailureReason() { return QString::fromLocal8Bit(ZelLastErrorText()); }

void TFormZelDemo::ReportInitError(int axes, unsigned waitMode, int result) {
    ShowMessage(QString::asprintf("InitController(%d,%d,%d,%d,%d) returned error %d", ControllerType, axes,
                                  SelectedPort(), InitBaudrate, int(waitMode), result),
                FailureReason());
}

void TFormZelDemo::closeEvent(QCloseEvent* event) {
    // FormClose: an open controller is closed with the window.
    closing_ = true;
    stopTest_ = testRunning_;
    if (ButtonClose->isEnabled()) CloseController();
    event->accept();
}

void TFormZelDemo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TFormZelDemo::FormResize() { Memo1->resize(width() - 2 * Memo1->x(), Memo1->height()); }

void TFormZelDemo::keyPressEvent(QKeyEvent* event) {
    // FormKeyDown: Ctrl+B is swallowed; every other key passes on.
    if (event->key() == Qt::Key_B && (event->modifiers() & Qt::ControlModifier)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TFormZelDemo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == EditCommand && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return EditCommandKeyPress('\r');
    }
    return QWidget::eventFilter(watched, event);
}
