// The main window: start-up, the settings group, Init, Open, Close and the
// window's own events.
#include "form_zel_demo.h"

#include "zel_catalogue.h"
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

using zelcommon::ModelOfAnyType;

// The single-axis models with more than one axis name the axis under test
// on the test button ("Test axis 1").
bool HasAxisCaption(const zelcommon::Model& model) {
    return zelcommon::IsSingleAxis(model) && !zelcommon::HasOneAxis(model);
}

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

    // The comparison is exact, letter case included.
    const QString mode =
        zelqt::readProfileString(QString::fromLocal8Bit(ZelConfigPath()), "Startup", "CMode",
                                 zelcommon::kModels[0].name);
    ApplyControllerRow(zelcommon::ModelOfCMode(mode.toStdString()).id);
    FillBaudrateList(ControllerType);
    ButtonInit->setFocus();
}

void TFormZelDemo::FormDestroy() { ReplyBuffer.reset(); }

void TFormZelDemo::ApplyControllerRow(int index) {
    // One list entry per model, in the order of the model ids.
    const zelcommon::Model& model = zelcommon::ModelOfId(index);
    ComboBoxController->setCurrentIndex(model.id);
    ControllerType = model.type;
    CSpinEditAxes->setMaximum(model.demoMaxAxes);
    CSpinEditAxes->setValue(model.defaultAxes);
    CSpinEditAxes->setEnabled(!zelcommon::HasOneAxis(model));
    ButtonTest->setText(HasAxisCaption(model) ? "Test axis 1" : "Test");
    EditCommand->setText(model.identifyCommand);
    // A new type starts its single-axis tests at the first axis again.
    TestAxis = 1;
}

void TFormZelDemo::FillBaudrateList(int type) {
    const zelcommon::Model& model = ModelOfAnyType(type);
    ComboBoxBaudrate->clear();
    ComboBoxBaudrate->addItems(zelqt::baudrateTexts(*model.bauds));
    ComboBoxBaudrate->setCurrentIndex(model.bauds->preselected);
    ComboBoxBaudrate->setEnabled(!model.fixedBaudRate);
}

void TFormZelDemo::ComboBoxControllerChange() {
    ApplyControllerRow(ComboBoxController->currentIndex());
    FillBaudrateList(ControllerType);
}

int TFormZelDemo::SelectedType() const { return zelcommon::ModelOfId(ComboBoxController->currentIndex()).type; }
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
    const zelcommon::Model& model = ModelOfAnyType(ControllerType);
    CSpinEditAxes->setEnabled(enable && !zelcommon::HasOneAxis(model));
    ComboBoxBaudrate->setEnabled(enable && !model.fixedBaudRate);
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
    if (HasAxisCaption(ModelOfAnyType(ControllerType))) ButtonTest->setText(QString("Test axis %1").arg(TestAxis));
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
