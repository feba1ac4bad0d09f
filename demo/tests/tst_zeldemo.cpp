// The demonstration window driven in the library's demo mode: start-up
// preselection, the enabled states through Init, Open and Close, the test
// walk-through line by line, command entry, the reply messages and input
// that arrives while a test runs.
//
// The library's code is linked in and loaded per test as its load hook
// would; the simulated controller runs on the library's virtual clock.
#include "form_zel_demo.h"
#include "zel_qt_bridge.h"

#include "interface/library_frame.h"
#include "platform/zel_clock.h"
#include "platform/zel_messages.h"
#include "platform/zel_paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// The virtual clock, with a look at the window whenever the simulated
// controller spends time.
class WatchedClock : public zel::Clock {
public:
    uint32_t TickCount() override { return clock_.TickCount(); }
    void Sleep(uint32_t ms) override {
        if (onSleep) onSleep();
        clock_.Sleep(ms);
    }
    bool IsVirtual() const override { return true; }
    void Advance(uint32_t ms) override { clock_.Advance(ms); }
    std::function<void()> onSleep;

private:
    zel::VirtualClock clock_;
};

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

const QStringList kStandardBauds = {"19200", "9600", "4800", "2400", "1200"};

}  // namespace

class TestZelDemo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void startupPreselection_data();
    void startupPreselection();
    void windowLayout();
    void controllerChoice();
    void stateTable();
    void failedOpenKeepsFistraAxesDisabled();
    void failedInit();
    void missingDevice();
    void testRun_data();
    void testRun();
    void singleAxisPresses();
    void commandEntry_data();
    void commandEntry();
    void asynchronousReply();
    void notifications();
    void inputDuringTest_data();
    void inputDuringTest();
    void inputDuringLibraryWait();
    void closeDuringCalibration();
    void modelQuestionOverSerialLine_data();
    void modelQuestionOverSerialLine();

private:
    // Loads the library with these settings (in demo mode unless they
    // start with their own [Startup] section) and creates the window.
    void Load(const QByteArray& settings = {});
    void OpenAs(int index, int axes);
    QStringList MemoLines() const { return form_->Memo1->toPlainText().split('\n'); }
    QStringList Expected(const QString& name, const QStringList& actual) const;

    QTemporaryDir dir_;
    WatchedClock clock_;
    std::unique_ptr<TFormZelDemo> form_;
    QStringList boxes_;
    bool loaded_ = false;
    pid_t simulator_ = -1;  // zelsim, when a test runs one
};

void TestZelDemo::initTestCase() {
    QVERIFY(dir_.isValid());
    // The command table is read from the current directory.
    QVERIFY(QFile::copy(ZELCOMM_COMMAND_TABLE, dir_.filePath("QUBRACOM.DAT")));
    QVERIFY(QDir::setCurrent(dir_.path()));
    qputenv("ZELCOMM_PROTOCOL_DIR", dir_.path().toLocal8Bit());
    zel::SetClock(&clock_);
    zelqt::LibraryBridge::instance().setBoxInterceptor([this](const zelqt::BoxRequest& box) {
        boxes_ << box.text;
        return ZEL_IDOK;
    });
}

void TestZelDemo::cleanup() {
    clock_.onSleep = nullptr;
    form_.reset();
    if (loaded_) zel::KvCleanupDll();
    loaded_ = false;
    boxes_.clear();
    if (simulator_ > 0) {
        ::kill(simulator_, SIGTERM);
        ::waitpid(simulator_, nullptr, 0);
        simulator_ = -1;
    }
    zel::SetClock(&clock_);
}

void TestZelDemo::Load(const QByteArray& settings) {
    const QString ini = dir_.filePath("ZELCOMM.INI");
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(settings.startsWith("[Startup]") ? settings : "[Startup]\r\nMode=DEMO\r\n" + settings);
    file.close();
    qputenv("ZELCOMM_INI", ini.toLocal8Bit());
    zel::ResetConfigPath();
    zel::ResetPortMapping();
    QVERIFY(zel::ZelLibraryAttach());
    loaded_ = true;
    form_ = std::make_unique<TFormZelDemo>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestZelDemo::OpenAs(int index, int axes) {
    form_->ComboBoxController->setCurrentIndex(index);
    emit form_->ComboBoxController->activated(index);
    form_->CSpinEditAxes->setValue(axes);
    form_->ButtonInit->click();
    form_->ButtonOpen->click();
    QVERIFY(form_->ButtonClose->isEnabled());
    QCOMPARE(boxes_, QStringList());
}

// The status list of a run as expected, from tests/expected/<name>.txt.
// With ZELDEMO_WRITE_EXPECTED set the file is written from `actual` first
// (review it line by line before committing it).
QStringList TestZelDemo::Expected(const QString& name, const QStringList& actual) const {
    QFile file(QString(ZELDEMO_EXPECTED_DIR) + "/" + name + ".txt");
    if (qEnvironmentVariableIsSet("ZELDEMO_WRITE_EXPECTED") && file.open(QIODevice::WriteOnly)) {
        file.write((actual.join('\n') + '\n').toUtf8());
        file.close();
    }
    if (!file.open(QIODevice::ReadOnly)) return {"missing " + file.fileName()};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith('\n')) text.chop(1);
    return text.split('\n');
}

// ---- Start-up ---------------------------------------------------------------------

void TestZelDemo::startupPreselection_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("axes");
    QTest::addColumn<int>("axesBound");
    QTest::addColumn<bool>("axesEnabled");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("bauds");
    QTest::addColumn<bool>("baudEnabled");
    const QStringList ulmetaBauds = QStringList{"115200", "57600"} + kStandardBauds;
    QTest::newRow("no key") << QByteArray() << "RKV, RK7300" << 3 << 3 << true << "Test" << "version"
                            << kStandardBauds << true;
    QTest::newRow("other section") << QByteArray("[Other]\r\nCMode=Prusk\r\n") << "RKV, RK7300" << 3 << 3 << true
                                   << "Test" << "version" << kStandardBauds << true;
    QTest::newRow("letter case") << QByteArray("CMode=prusk\r\n") << "RKV, RK7300" << 3 << 3 << true << "Test"
                                 << "version" << kStandardBauds << true;
    QTest::newRow("Varne") << QByteArray("CMode=Varne\r\n") << "Varne-PC" << 4 << 4 << true << "Test" << "version"
                           << kStandardBauds << false;
    QTest::newRow("Varne-PC") << QByteArray("cmode = Varne-PC \r\n") << "Varne-PC" << 4 << 4 << true << "Test"
                              << "version" << kStandardBauds << false;
    QTest::newRow("Prusk") << QByteArray("CMode=Prusk\r\n") << "Prusk" << 4 << 100 << true << "Test axis 1"
                           << "1 nversion" << kStandardBauds << true;
    QTest::newRow("Fistra") << QByteArray("CMode=Fistra\r\n") << "Fistra" << 1 << 1 << false << "Test"
                            << "1 nversion" << kStandardBauds << true;
    QTest::newRow("Wendalo") << QByteArray("CMode=\"Wendalo\"\r\n") << "Wendalo" << 4 << 100 << true
                             << "Test axis 1" << "1 nversion" << kStandardBauds << true;
    QTest::newRow("Jovek") << QByteArray("CMode=Jovek\r\n") << "Jovek" << 4 << 100 << true << "Test axis 1"
                           << "1 nversion" << kStandardBauds << true;
    QTest::newRow("Ulmeta") << QByteArray("CMode=Ulmeta\r\n") << "Ulmeta" << 3 << 3 << true << "Test" << "version"
                            << ulmetaBauds << true;
}

void TestZelDemo::startupPreselection() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, entry);
    QFETCH(int, axes);
    QFETCH(int, axesBound);
    QFETCH(bool, axesEnabled);
    QFETCH(QString, caption);
    QFETCH(QString, command);
    QFETCH(QStringList, bauds);
    QFETCH(bool, baudEnabled);
    Load(settings);
    QCOMPARE(form_->ComboBoxController->currentText(), entry);
    QCOMPARE(form_->CSpinEditAxes->value(), axes);
    QCOMPARE(form_->CSpinEditAxes->maximum(), axesBound);
    QCOMPARE(form_->CSpinEditAxes->isEnabled(), axesEnabled);
    QCOMPARE(form_->ButtonTest->text(), caption);
    QCOMPARE(form_->EditCommand->text(), command);
    QCOMPARE(Items(form_->ComboBoxBaudrate), bauds);
    QCOMPARE(form_->ComboBoxBaudrate->currentText(), bauds.first() == "115200" ? QString("115200") : "9600");
    QCOMPARE(form_->ComboBoxBaudrate->isEnabled(), baudEnabled);
    // The rest of the start state.
    QCOMPARE(form_->ComboBoxPort->currentText(), QString("COM2"));
    QVERIFY(!form_->ButtonOpen->isEnabled() && !form_->ButtonClose->isEnabled());
    QVERIFY(!form_->ButtonTest->isEnabled() && !form_->EditCommand->isEnabled());
    QVERIFY(form_->ButtonInit->isEnabled());
    QCOMPARE(form_->focusWidget(), form_->ButtonInit);
}

void TestZelDemo::windowLayout() {
    Load();
    // Every text fits its control: buttons and check boxes get at least
    // the width Qt asks for them, and so do the drop-down lists for their
    // widest entry; group titles get their text and margins.
    for (QWidget* w : form_->findChildren<QWidget*>()) {
        const QFontMetrics fm = w->fontMetrics();
        if (auto* g = qobject_cast<QGroupBox*>(w))
            QVERIFY2(fm.horizontalAdvance(g->title()) + 16 <= w->width(), qPrintable(w->objectName()));
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w)) continue;
        QVERIFY2(w->sizeHint().width() <= w->width(), qPrintable(w->objectName()));
        QVERIFY2(fm.height() <= w->height(), qPrintable(w->objectName()));
    }
    // The longest captions the buttons take on.
    form_->ButtonTest->setText("Test axis 100");
    QVERIFY(form_->ButtonTest->sizeHint().width() <= form_->ButtonTest->width());
    form_->ButtonOpen->setText("Please wait...");
    QVERIFY(form_->ButtonOpen->sizeHint().width() <= form_->ButtonOpen->width());
    // The status list keeps its margins on both sides when the window grows.
    QCOMPARE(form_->Memo1->x() + form_->Memo1->width() + form_->Memo1->x(), form_->width());
    form_->resize(form_->width() + 50, form_->height());
    QCOMPARE(form_->Memo1->x() + form_->Memo1->width() + form_->Memo1->x(), form_->width());
    QCOMPARE(form_->windowTitle().left(9), QString("ZelDemo ("));
    QCOMPARE(form_->ButtonTest->toolTip(), QString("Start test routine"));
    QCOMPARE(form_->CSpinEditLinesExpected->minimum(), INT_MIN);
    QCOMPARE(form_->CSpinEditLinesExpected->maximum(), INT_MAX);
    QVERIFY(!form_->ComboBoxController->isEditable() && !form_->ComboBoxPort->isEditable());

    // Tab order: the window's controls, then those of each group in turn.
    QStringList order;
    QWidget* w = form_->ButtonOpen;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() &&
            !w->objectName().startsWith("qt_"))  // parts of a control
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != form_->ButtonOpen);
    QCOMPARE(order, QStringList({"ButtonOpen", "ButtonClose", "ButtonTest", "CheckBoxCalibrate", "EditCommand",
                                 "CSpinEditLinesExpected", "CheckBoxAsyncMode", "Memo1", "ComboBoxController",
                                 "ComboBoxPort", "ComboBoxBaudrate", "CSpinEditAxes", "ButtonInit"}));
}

void TestZelDemo::controllerChoice() {
    Load();
    auto choose = [this](int index) {
        form_->ComboBoxController->setCurrentIndex(index);
        emit form_->ComboBoxController->activated(index);
    };
    choose(6);
    QCOMPARE(Items(form_->ComboBoxBaudrate), QStringList({"115200", "57600"}) + kStandardBauds);
    QCOMPARE(form_->ComboBoxBaudrate->currentText(), QString("115200"));
    choose(3);
    QCOMPARE(Items(form_->ComboBoxBaudrate), kStandardBauds);
    QCOMPARE(form_->ComboBoxBaudrate->currentText(), QString("9600"));
    QCOMPARE(form_->CSpinEditAxes->value(), 1);
    QVERIFY(!form_->CSpinEditAxes->isEnabled());
    QCOMPARE(form_->EditCommand->text(), QString("1 nversion"));
    choose(1);
    QVERIFY(!form_->ComboBoxBaudrate->isEnabled());
    QVERIFY(form_->CSpinEditAxes->isEnabled());
    QCOMPARE(form_->CSpinEditAxes->maximum(), 4);
    choose(5);
    QCOMPARE(form_->ButtonTest->text(), QString("Test axis 1"));
    QVERIFY(form_->ComboBoxBaudrate->isEnabled());

    // Ctrl+B reaching the window is swallowed; other keys pass on.
    QKeyEvent ctrlB(QEvent::KeyPress, Qt::Key_B, Qt::ControlModifier);
    QKeyEvent plainB(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
    QCoreApplication::sendEvent(form_.get(), &ctrlB);
    QCoreApplication::sendEvent(form_.get(), &plainB);
    QVERIFY(ctrlB.isAccepted());
    QVERIFY(!plainB.isAccepted());
}

// ---- Init, Open, Close ---------------------------------------------------------------

void TestZelDemo::stateTable() {
    Load();
    form_->ButtonInit->click();
    QVERIFY(form_->ButtonOpen->isEnabled());
    QVERIFY(!form_->ButtonClose->isEnabled() && !form_->ButtonTest->isEnabled());
    QCOMPARE(form_->focusWidget(), form_->ButtonOpen);

    form_->Memo1->setPlainText("old entry");
    QStringList captionsWhileOpening;
    clock_.onSleep = [&] { captionsWhileOpening << form_->ButtonOpen->text(); };
    form_->ButtonOpen->click();
    clock_.onSleep = nullptr;
    QVERIFY(!captionsWhileOpening.isEmpty());
    captionsWhileOpening.removeDuplicates();
    QCOMPARE(captionsWhileOpening, QStringList({"Please wait..."}));
    QCOMPARE(form_->ButtonOpen->text(), QString("Open controller"));
    QVERIFY(!form_->ButtonOpen->isEnabled());
    QVERIFY(form_->ButtonClose->isEnabled() && form_->ButtonTest->isEnabled() && form_->EditCommand->isEnabled());
    QVERIFY(!form_->ComboBoxController->isEnabled() && !form_->ComboBoxPort->isEnabled());
    QVERIFY(!form_->ComboBoxBaudrate->isEnabled() && !form_->CSpinEditAxes->isEnabled());
    QVERIFY(form_->ButtonInit->isEnabled());
    QCOMPARE(form_->Memo1->toPlainText(), QString());
    QCOMPARE(form_->focusWidget(), form_->ButtonTest);

    // Init while open reaches the library and enables Open again.
    form_->ButtonInit->click();
    QVERIFY(form_->ButtonOpen->isEnabled());
    QCOMPARE(boxes_, QStringList());

    form_->ButtonClose->click();
    QVERIFY(form_->ButtonOpen->isEnabled());
    QVERIFY(!form_->ButtonClose->isEnabled() && !form_->ButtonTest->isEnabled() && !form_->EditCommand->isEnabled());
    QVERIFY(form_->ComboBoxController->isEnabled() && form_->CSpinEditAxes->isEnabled());
    QCOMPARE(form_->focusWidget(), form_->ButtonOpen);
    QCOMPARE(boxes_, QStringList());

    // Closing the window closes an open controller first.
    form_->ButtonOpen->click();
    form_->close();
    int status = 0;
    QCOMPARE(GetStatus(&status), ZEL_ERR_NOT_CONNECTED);
}

void TestZelDemo::failedOpenKeepsFistraAxesDisabled() {
    Load("CMode=Fistra\r\nTestPointMode=8\r\n");  // the connect sequence fails
    form_->ButtonInit->click();
    form_->ButtonOpen->click();
    QCOMPARE(boxes_, QStringList({"OpenController returned error 3"}));
    QCOMPARE(form_->ButtonOpen->text(), QString("Open controller"));
    QVERIFY(form_->ButtonOpen->isEnabled() && form_->ComboBoxController->isEnabled());
    QVERIFY(!form_->CSpinEditAxes->isEnabled());
    QVERIFY(!form_->ButtonClose->isEnabled() && !form_->ButtonTest->isEnabled() && !form_->EditCommand->isEnabled());
}

void TestZelDemo::failedInit() {
    Load("CMode=Fistra\r\n");
    form_->CSpinEditAxes->setMaximum(2);
    form_->CSpinEditAxes->setValue(2);  // the library takes one axis only for this type
    form_->ButtonInit->click();
    QCOMPARE(boxes_, QStringList({"InitController(8,2,2,9600,1050884) returned error 7"}));
    QVERIFY(!form_->ButtonOpen->isEnabled());
}

void TestZelDemo::missingDevice() {
    // A real port whose device is not there.
    Load("[Startup]\r\nMode=COM\r\n[Ports]\r\nCOM2=" + dir_.filePath("no-such-tty").toLocal8Bit() + "\r\n");
    form_->ButtonInit->click();
    form_->ButtonOpen->click();
    QCOMPARE(boxes_, QStringList({"OpenController returned error 3"}));
    QVERIFY(form_->ButtonOpen->isEnabled() && form_->ComboBoxController->isEnabled());
    QVERIFY(!form_->ButtonClose->isEnabled() && !form_->ButtonTest->isEnabled());
}

// ---- The test walk-through -----------------------------------------------------------

void TestZelDemo::testRun_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("axes");
    QTest::addColumn<bool>("calibrate");
    QTest::addColumn<QString>("expected");
    QTest::newRow("type 1, 1 axis") << 0 << 1 << false << "type1-axes1";
    QTest::newRow("type 1, 2 axes") << 0 << 2 << false << "type1-axes2";
    QTest::newRow("type 1, 3 axes, calibrating") << 0 << 3 << true << "type1-axes3-calibrate";
    QTest::newRow("type 2, 4 axes") << 1 << 4 << false << "type2-axes4";
    QTest::newRow("type 64, 3 axes") << 6 << 3 << false << "type64-axes3";
    QTest::newRow("type 8, calibrating") << 3 << 1 << true << "type8-calibrate";
}

void TestZelDemo::testRun() {
    QFETCH(int, index);
    QFETCH(int, axes);
    QFETCH(bool, calibrate);
    QFETCH(QString, expected);
    Load();
    OpenAs(index, axes);
    form_->CheckBoxCalibrate->setChecked(calibrate);
    const QString caption = form_->ButtonTest->text();
    form_->ButtonTest->click();
    // The last line is the reply to the asynchronous query.
    QTRY_VERIFY(MemoLines().last() != "Processing GetError in asynchronous mode ..." &&
                MemoLines().last() != "Processing GetErrorA() in asynchronous mode ...");
    QCOMPARE(MemoLines(), Expected(expected, MemoLines()));
    QCOMPARE(boxes_, QStringList());
    QVERIFY(form_->ButtonTest->isEnabled());
    QCOMPARE(form_->ButtonTest->text(), caption);
    // Back in the synchronous wait mode: a reply comes with the call.
    char reply[256] = "";
    QCOMPARE(ExecuteCommand(index == 3 ? "1 nversion" : "version", 1, reply), ZEL_OK);
    QVERIFY(reply[0] != '\0');
}

void TestZelDemo::singleAxisPresses() {
    Load();
    OpenAs(4, 3);  // Wendalo, three axes
    QStringList captions;
    for (int press = 1; press <= 3; ++press) {
        const int before = MemoLines().size();
        form_->ButtonTest->click();
        // The reply to the asynchronous query ends each press.
        QTRY_VERIFY(MemoLines().size() > before &&
                    MemoLines().last() != "Processing GetErrorA() in asynchronous mode ...");
        captions << form_->ButtonTest->text();
    }
    QCOMPARE(captions, QStringList({"Test axis 2", "Test axis 3", "Test axis 1"}));
    QCOMPARE(MemoLines(), Expected("type16-axes3-three-presses", MemoLines()));
    QCOMPARE(boxes_, QStringList());

    // Fewer axes than the next test's axis: the tests start at axis 1 again.
    form_->ButtonTest->click();
    QTRY_COMPARE(form_->ButtonTest->text(), QString("Test axis 2"));
    form_->ButtonInit->click();  // while open: takes the axes of the spin edit
    QCOMPARE(form_->TestAxis, 2);
    form_->ButtonClose->click();
    form_->CSpinEditAxes->setValue(1);
    form_->ButtonInit->click();
    QCOMPARE(form_->TestAxis, 1);
    QCOMPARE(form_->ButtonTest->text(), QString("Test axis 1"));
}

// ---- Command entry and replies ----------------------------------------------------------

void TestZelDemo::commandEntry_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("memoLines");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("one reply line") << "version" << 1 << 2 << QStringList();
    QTest::newRow("no reply") << "version" << 0 << 1 << QStringList();
    QTest::newRow("lines from the command table") << "getlimit" << -1 << 4 << QStringList();
    QTest::newRow("empty") << "" << 1 << 0 << QStringList({"ExecuteCommand(,1,) returned =5"});
    QTest::newRow("unknown to the command table")
        << "nonsense" << -1 << 0 << QStringList({"ExecuteCommand(nonsense,-1,) returned =65538"});
}

void TestZelDemo::commandEntry() {
    QFETCH(QString, command);
    QFETCH(int, lines);
    QFETCH(int, memoLines);
    QFETCH(QStringList, boxes);
    Load();
    OpenAs(0, 3);
    form_->EditCommand->setText(command);
    form_->CSpinEditLinesExpected->setValue(lines);
    form_->EditCommand->setFocus();
    QTest::keyClick(form_->EditCommand, Qt::Key_Return);
    QCOMPARE(boxes_, boxes);
    QCOMPARE(form_->Memo1->document()->isEmpty() ? 0 : MemoLines().size(), memoLines);
    if (memoLines > 0) QCOMPARE(MemoLines().first(), command);
    QCOMPARE(form_->EditCommand->text(), command);  // Enter again repeats it
}

void TestZelDemo::asynchronousReply() {
    Load();
    OpenAs(0, 3);
    form_->EditCommand->setText(QString(10000, 'x'));
    form_->CheckBoxAsyncMode->setChecked(true);
    QTest::keyClick(form_->EditCommand, Qt::Key_Return);  // refused by the simulated controller
    QCOMPARE(boxes_.size(), 1);
    QVERIFY2(boxes_[0].startsWith("ExecuteCommand(" + QString(255, 'x') + "...,1,) returned ="), qPrintable(boxes_[0]));
    boxes_.clear();

    form_->Memo1->clear();
    form_->EditCommand->setText("version");
    QTest::keyClick(form_->EditCommand, Qt::Key_Return);
    QCOMPARE(MemoLines(), QStringList({"version"}));  // the reply comes later, as a message
    QTRY_COMPARE(MemoLines().size(), 2);
    QVERIFY(!MemoLines().last().isEmpty());
    QCOMPARE(boxes_, QStringList());
    QCOMPARE(form_->focusWidget(), form_->EditCommand);
    // The switch back happened: a synchronous call gets its reply at once.
    char reply[256] = "";
    QCOMPARE(ExecuteCommand("version", 1, reply), ZEL_OK);
    QCOMPARE(QString(reply), MemoLines().last());
}

void TestZelDemo::notifications() {
    Load();
    OpenAs(0, 3);
    form_->EditCommand->setText("version");
    QTest::keyClick(form_->EditCommand, Qt::Key_Return);
    const QStringList before = MemoLines();

    // A break: the library's state is reset and the user told; nothing is
    // fetched. Posted as the serial event thread posts it.
    QVERIFY(zel::PostMessage(form_->Handle(), kReplyMessage, ZEL_NOTIFY_BREAK, 0));
    QTRY_COMPARE(boxes_, QStringList({"BREAK detected!"}));
    QCOMPARE(MemoLines(), before);
    QVERIFY(form_->ButtonClose->isEnabled());

    // A line error is shown like a reply: the reply held now.
    QVERIFY(zel::PostMessage(form_->Handle(), kReplyMessage, ZEL_NOTIFY_LINE_ERROR, 0));
    QTRY_COMPARE(MemoLines().size(), before.size() + 1);

    // Other messages are not this window's business.
    QVERIFY(zel::PostMessage(form_->Handle(), ZEL_MSG_BREAK_SENT, 0, 0));
    form_->ButtonClose->click();
    boxes_.clear();
    QVERIFY(zel::PostMessage(form_->Handle(), kReplyMessage, 0, 0));
    QTRY_COMPARE(boxes_, QStringList({"Controller reply error >3<"}));
    QCOMPARE(MemoLines().size(), before.size() + 1);
}

// ---- Input while a test runs -----------------------------------------------------------

void TestZelDemo::inputDuringTest_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("window closed") << "close window";
    QTest::newRow("Close clicked") << "click Close";
    QTest::newRow("Enter pressed") << "press Enter";
}

void TestZelDemo::inputDuringTest() {
    QFETCH(QString, input);
    Load();
    OpenAs(0, 3);
    const QString moveLine = "Processing MoveAbsolute(10,20,0) ...";
    bool sent = false;
    connect(form_->Memo1, &QPlainTextEdit::textChanged, form_.get(), [&] {
        if (sent || !form_->Memo1->toPlainText().endsWith(moveLine)) return;
        sent = true;
        // The state while a test runs.
        QVERIFY(!form_->ButtonTest->isEnabled() && !form_->ButtonOpen->isEnabled());
        QVERIFY(form_->ButtonClose->isEnabled() && form_->EditCommand->isEnabled() && form_->ButtonInit->isEnabled());
        QVERIFY(!form_->ComboBoxController->isEnabled());
        QTimer::singleShot(0, form_.get(), [&] {
            if (input == "close window") form_->close();
            if (input == "click Close") form_->ButtonClose->click();
            if (input == "press Enter") QTest::keyClick(form_->EditCommand, Qt::Key_Return);
        });
    });
    form_->ButtonTest->click();
    QVERIFY(sent);
    QCOMPARE(boxes_, QStringList());
    int status = 0;
    if (input == "press Enter") {
        const QStringList lines = MemoLines();
        const int at = lines.indexOf(moveLine);
        QCOMPARE(lines.mid(at, 2), QStringList({moveLine, "version"}));
        QTRY_VERIFY(MemoLines().last() != "Processing GetError in asynchronous mode ...");
        QVERIFY(form_->ButtonTest->isEnabled());
        QCOMPARE(GetStatus(&status), ZEL_OK);
        return;
    }
    // The routine ends at its next step; the controller is closed.
    QCOMPARE(MemoLines().last(), moveLine);
    QCOMPARE(GetStatus(&status), ZEL_ERR_NOT_CONNECTED);
    QVERIFY(!form_->ButtonTest->isEnabled());
    QCOMPARE(form_->isVisible(), input != "close window");
    if (input == "click Close") QVERIFY(form_->ButtonOpen->isEnabled());
}

void TestZelDemo::inputDuringLibraryWait() {
    Load();
    OpenAs(0, 3);
    form_->EditCommand->setText("version");
    // What the user does while a library call waits reaches the window
    // through the event pump the library calls; it is called here directly,
    // as the library's waits call it.
    QTimer::singleShot(0, form_.get(), [this] {
        QTest::keyClick(form_->EditCommand, Qt::Key_Return);
        form_->ButtonClose->click();
        form_->close();
    });
    ZelWindow closeWindow = 0;
    QVERIFY(zel::CallHostPump(closeWindow));  // a close request
    QCOMPARE(closeWindow, form_->Handle());
    QVERIFY(form_->isVisible());
    QVERIFY(form_->Memo1->document()->isEmpty());  // no command sent
    QVERIFY(form_->ButtonClose->isEnabled());       // not closed meanwhile
    int status = 0;
    QCOMPARE(GetStatus(&status), ZEL_OK);

    // Once its wait has ended, the library posts the close to the window.
    QVERIFY(zel::PostMessage(form_->Handle(), ZEL_WM_CLOSE, 0, 0));
    QTRY_VERIFY(!form_->isVisible());
    QCOMPARE(GetStatus(&status), ZEL_ERR_NOT_CONNECTED);
    QCOMPARE(boxes_, QStringList());
}

// The window closed while the calibration's four simulated seconds pass: the
// library runs the window's events meanwhile, ends the calibration at the
// close request, and the window closes with the controller.
void TestZelDemo::closeDuringCalibration() {
    Load();
    OpenAs(0, 3);
    form_->CheckBoxCalibrate->setChecked(true);
    const QString calibrateLine = "Processing Calibrate ...";
    uint32_t closedAt = 0;
    clock_.onSleep = [&] {
        if (closedAt || !form_->Memo1->toPlainText().endsWith(calibrateLine)) return;
        closedAt = clock_.TickCount();
        QTimer::singleShot(0, form_.get(), [this] { form_->close(); });
    };
    form_->ButtonTest->click();
    QVERIFY(closedAt != 0);
    QTRY_VERIFY(!form_->isVisible());
    QVERIFY(clock_.TickCount() - closedAt < 1000);
    QCOMPARE(MemoLines().last(), calibrateLine);
    int status = 0;
    QCOMPARE(GetStatus(&status), ZEL_ERR_NOT_CONNECTED);
    QCOMPARE(boxes_, QStringList());
}

// ---- A controller on a serial line -----------------------------------------------------

void TestZelDemo::modelQuestionOverSerialLine_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("connect anyway") << ZEL_IDYES;
    QTest::newRow("do not connect") << ZEL_IDNO;
}

void TestZelDemo::modelQuestionOverSerialLine() {
    QFETCH(int, answer);
    // zelsim on a pseudo-terminal, in real time: it identifies as another
    // model than the one chosen in the window.
    zel::SetClock(nullptr);
    const QByteArray line = dir_.filePath("line").toLocal8Bit();
    QByteArray program = ZELSIM_PATH;
    QByteArrayList args = {program, "--link", line, "--fast", "--identify", "Prusk x 224 1 5"};
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    QCOMPARE(::posix_spawn(&simulator_, program.constData(), nullptr, nullptr, argv.data(), environ), 0);
    QTRY_VERIFY(QFileInfo::exists(QString::fromLocal8Bit(line)));
    Load("[Startup]\r\nMode=COM\r\n[Ports]\r\nCOM2=" + line + "\r\n");

    QList<zelqt::BoxRequest> shown;
    zelqt::LibraryBridge::instance().setBoxInterceptor([&](const zelqt::BoxRequest& box) {
        shown << box;
        return (box.type & 0x0Fu) == ZEL_MB_YESNO ? answer : ZEL_IDOK;
    });
    form_->ButtonInit->click();
    form_->ButtonOpen->click();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown[0].text, QString("Controller identifies as Prusk,\nyou have selected Default.\nTry to connect anyway?"));
    QCOMPARE(shown[0].type, ZEL_MB_YESNO | ZEL_MB_ICONWARNING);
    if (answer == ZEL_IDYES) {
        QCOMPARE(shown.size(), 1);
        QVERIFY(form_->ButtonClose->isEnabled());
        // The reply comes from the serial event thread as a message.
        form_->CheckBoxAsyncMode->setChecked(true);
        QTest::keyClick(form_->EditCommand, Qt::Key_Return);
        QTRY_COMPARE(MemoLines().size(), 2);
        QCOMPARE(MemoLines().first(), QString("version"));
        QVERIFY(!MemoLines().last().isEmpty());
        form_->ButtonClose->click();
    } else {
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].text, QString("OpenController returned error 16"));
        QVERIFY(form_->ButtonOpen->isEnabled() && !form_->ButtonClose->isEnabled());
    }
    QVERIFY(!form_->ButtonClose->isEnabled());
    zelqt::LibraryBridge::instance().setBoxInterceptor([this](const zelqt::BoxRequest& box) {
        boxes_ << box.text;
        return ZEL_IDOK;
    });
}

QTEST_MAIN(TestZelDemo)
#include "tst_zeldemo.moc"
