// ZelCommX driven as a user and a host program drive it, against the
// library's simulated controller (demo mode). Each configuration file runs
// in a process of its own (the library reads it once, when it is loaded);
// ZELCOMMX_CONFIG names the one of this process: "missing" (no file),
// "prusk" and "ulmeta" (CMode set), "demo" (demo mode, no CMode) or
// "offline" (no demo mode, ports that do not exist).
#include "box_watcher.h"
#include "zelcommx_test_support.h"

#include <zelcomm/zelcomm.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <climits>
#include <memory>

namespace {

// Drives ZelCommX through its buttons, keys and methods, and checks what it shows against tables
// of expected states, with the library answering from its simulated controller. Helpers from the
// included headers do the plumbing: part finds a child by object name, click presses a button,
// stateOf sums up the enabled lists, the enabled buttons and the default button, entriesOf returns
// ListData's lines, and BoxWatcher records each message box and can act on it. Tests that need
// another configuration skip themselves. cleanup closes the controller after every test, so each
// test starts from a closed controller in the same process.
const QStringList kStandardBaudrates = {"19200", "9600", "4800", "2400", "1200"};
// The fast list puts the two higher rates in front: 115200, 57600, 19200, 9600, 4800, 2400, 1200,
// the order the Ulmeta row expects.
const QStringList kFastBaudrates = QStringList{"115200", "57600"} + kStandardBaudrates;

// Builds an Axes list from the largest count down: axesDownFrom(3) gives "3", "2", "1", and
// axesDownFrom(1) gives just "1".
QStringList axesDownFrom(int largest) {
    QStringList axes;
    for (int axis = largest; axis >= 1; --axis) axes << QString::number(axis);
    return axes;
}

// Read anew on each call, so every test sees the configuration of its own process.
QString config() { return qEnvironmentVariable("ZELCOMMX_CONFIG"); }

// The QWidget base pointer, not the ZelCommX pointer, is what is converted to the library's window
// handle. With more than one base class the two pointers may differ.
ZelWindow handleOf(ZelCommX* control) { return reinterpret_cast<ZelWindow>(static_cast<QWidget*>(control)); }

// What ApplyControllerType shows for one type.
struct TypeRow {
    // Index in ComboController, and the text that entry must show.
    int entry;
    QString entryText;
    QStringList axes;
    // Entry that must be selected after the choice, and whether the user can still change it.
    // Fistra's single axis leaves the list disabled.
    QString axesSelected;
    bool axesEnabled;
    // Whether ButtonTest is visible for the type, checked through isHidden.
    bool testShown;
    // Text the type puts into TextCommand.
    QString command;
    QStringList baudrates;
    QString baudrateSelected;
    // Varne-PC is the only row whose baud rate list is disabled.
    bool baudrateEnabled;
};

// One row per ComboController entry, in list order, so kTypeRows[i].entry equals i. The tests
// index the table by entry number and rely on this.
const QList<TypeRow> kTypeRows = {
    {0, "RKV, RK7300", axesDownFrom(3), "3", true, true, "version", kStandardBaudrates, "9600", true},
    {1, "Varne-PC", axesDownFrom(4), "4", true, true, "version", kStandardBaudrates, "9600", false},
    {2, "Prusk", axesDownFrom(16), "4", true, false, "1 nversion", kStandardBaudrates, "9600", true},
    {3, "Fistra", axesDownFrom(1), "1", false, false, "1 nversion", kStandardBaudrates, "9600", true},
    {4, "Wendalo", axesDownFrom(16), "4", true, false, "1 nversion", kStandardBaudrates, "9600", true},
    {5, "Jovek", axesDownFrom(16), "4", true, false, "1 nversion", kStandardBaudrates, "9600", true},
    {6, "Ulmeta", axesDownFrom(3), "3", true, true, "version", kFastBaudrates, "115200", true},
};

// QCOMPARE returns from this helper at the first failure. The failure is recorded, but the calling
// test goes on past the call.
void compareWithRow(const ZelCommX& control, const TypeRow& row) {
    const auto* controller = part<QComboBox>(&control, "ComboController");
    const auto* axes = part<QComboBox>(&control, "ComboAxes");
    const auto* baud = part<QComboBox>(&control, "ComboBaudrate");
    QCOMPARE(controller->currentIndex(), row.entry);
    QCOMPARE(controller->currentText(), row.entryText);
    QCOMPARE(itemsOf(axes), row.axes);
    QCOMPARE(axes->currentText(), row.axesSelected);
    QCOMPARE(axes->isEnabled(), row.axesEnabled);
    // isHidden rather than isVisible, so the check holds whether or not the control itself has
    // been shown.
    QCOMPARE(!part<QPushButton>(&control, "ButtonTest")->isHidden(), row.testShown);
    QCOMPARE(part<QLineEdit>(&control, "TextCommand")->text(), row.command);
    QCOMPARE(itemsOf(baud), row.baudrates);
    QCOMPARE(baud->currentText(), row.baudrateSelected);
    QCOMPARE(baud->isEnabled(), row.baudrateEnabled);
}

// The user picks an entry of the list of ComboController.
void chooseController(ZelCommX& control, int entry) {
    // setCurrentIndex alone does not emit activated, which QComboBox sends only for a user's
    // choice. Emitting the signal through the meta-object makes the control react as it would to a
    // click in the list. QVERIFY fails if the signal cannot be invoked.
    auto* combo = part<QComboBox>(&control, "ComboController");
    combo->setCurrentIndex(entry);
    QVERIFY(QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, entry)));
}

void setText(ZelCommX& control, const char* edit, const QString& text) {
    part<QLineEdit>(&control, edit)->setText(text);
}

// Asks the library directly for the reply to command with one line awaited, so tests can compare
// the control's entries with what the controller says. Any error gives "(failed)" instead of a
// reply.
QString replyTo(const char* command) {
    char reply[256] = "";
    if (ExecuteCommandEx(command, 1, reply, sizeof reply) != ZEL_OK) return "(failed)";
    return QString::fromLocal8Bit(reply);
}

// Both follow stateOf's format: enabled lists, enabled buttons, default button. Before Init every
// list is open and Init is the only button; once the controller is open the lists are locked and
// Test is the default.
const char* const kInitialState = "lists: Controller Axes Port Baudrate | enabled: Init | default: Init";
const char* const kOpenState = "lists:  | enabled: Init Close Test Execute | default: Test";

}  // namespace

class TestZelCommX : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void initialState();
    void placesFollowTwipsAndTextsFit();
    void applyControllerTypeRows_data();
    void applyControllerTypeRows();
    void buttonsFollowTheStateTable_data();
    void buttonsFollowTheStateTable();
    void initWithTypedTexts_data();
    void initWithTypedTexts();
    void failedOpen();
    void execute_data();
    void execute();
    void testWalkThrough();
    void methodsBeforeAndAfterZelInit();
    void methodsWithRefusedArguments_data();
    void methodsWithRefusedArguments();
    void otherMessagesAreNotReplies();
    void twoControlsInOneWindow();
    void destroyedWhileItsBoxIsOpen();
    void destroyedWhileANotificationIsQueued();
    void destroyedWhileACommandWaits();

private:
    void requireDemo() {
        if (config() != "demo") QSKIP("needs the simulated controller");
    }
    // A control shown on the screen, initialised and opened with its buttons.
    static std::unique_ptr<ZelCommX> openedControl() {
        auto control = std::make_unique<ZelCommX>();
        control->show();
        click(control.get(), "ButtonInit");
        click(control.get(), "ButtonOpen");
        return control;
    }
};

// The library keeps an opened controller across tests in the process, so each test must leave it
// closed for the next.
void TestZelCommX::cleanup() { CloseController(); }

void TestZelCommX::initialState() {
    // Entry 2 for prusk and 6 for ulmeta come from the CMode set in those files; every other
    // configuration starts at entry 0.
    const int expectedEntry = config() == "prusk" ? 2 : config() == "ulmeta" ? 6 : 0;
    ZelCommX control;
    QCOMPARE(control.objectName(), QString("ZelCommX"));
    compareWithRow(control, kTypeRows[expectedEntry]);
    QCOMPARE(part<QComboBox>(&control, "ComboPort")->currentText(), QString("COM2"));
    QCOMPARE(itemsOf(part<QComboBox>(&control, "ComboController")), QStringList({"RKV, RK7300", "Varne-PC", "Prusk",
                                                                                  "Fistra", "Wendalo", "Jovek",
                                                                                  "Ulmeta"}));
    QCOMPARE(itemsOf(part<QComboBox>(&control, "ComboPort")), QStringList({"COM1", "COM2", "COM3", "COM4"}));
    QVERIFY(part<QComboBox>(&control, "ComboController")->isEditable());
    QVERIFY(part<QComboBox>(&control, "ComboAxes")->isEditable());
    QVERIFY(!part<QComboBox>(&control, "ComboPort")->isEditable());
    QVERIFY(!part<QComboBox>(&control, "ComboBaudrate")->isEditable());
    QCOMPARE(part<QLineEdit>(&control, "TextLines")->text(), QString("1"));
    // No entries before anything has run, and no property is set until a method or the buttons set
    // it.
    QCOMPARE(entriesOf(&control), QStringList());
    QCOMPARE(stateOf(&control), QString(kInitialState));
    QCOMPARE(control.property("Port").toInt(), 0);
    QCOMPARE(control.property("Baudrate").toInt(), 0);
    QCOMPARE(control.property("Axes").toInt(), 0);
    for (const char* pos : {"Pos1", "Pos2", "Pos3", "Pos4"}) QCOMPARE(control.property(pos).toString(), QString());
    QCOMPARE(control.property("Connected").toBool(), false);
}

void TestZelCommX::placesFollowTwipsAndTextsFit() {
    struct Place {
        const char* name;
        QRect twips;
    };
    const Place places[] = {
        {"Frame1", {120, 0, 2535, 2055}},          {"Label4", {120, 240, 1455, 255}},
        {"ComboController", {120, 480, 1575, 315}}, {"Label3", {1800, 240, 615, 255}},
        {"ComboAxes", {1800, 480, 615, 315}},      {"Label1", {120, 840, 615, 255}},
        {"ComboPort", {120, 1080, 1095, 315}},     {"Label2", {1320, 840, 735, 255}},
        {"ComboBaudrate", {1320, 1080, 1095, 315}}, {"ButtonInit", {600, 1560, 1215, 375}},
        {"ButtonOpen", {120, 2160, 1215, 375}},    {"ButtonClose", {1440, 2160, 1215, 375}},
        {"ButtonTest", {120, 2640, 1215, 375}},    {"FrameQubraCommand", {120, 3120, 2535, 1335}},
        {"TextCommand", {120, 360, 1695, 375}},    {"TextLines", {1920, 360, 495, 375}},
        {"ButtonExecute", {600, 840, 1215, 375}},  {"ListData", {120, 4560, 2535, 1815}},
    };
    // The 20-point font must make the control grow, which the last check in the loop requires.
    for (const int pointSize : {0, 20}) {  // the default font, and a large one
        ZelCommX control;
        if (pointSize) {
            QFont font = control.font();
            font.setPointSize(pointSize);
            control.setFont(font);
        }
        // One stretch across and one down, from the control's size in twips.
        const double sx = control.sizeHint().width() / (2760.0 / 15);
        // At 15 twips per pixel the control is 2760 x 6495 twips, or 184 x 433 pixels. A size hint
        // 276 pixels wide gives sx 1.5, so Frame1's left edge of 120 twips lands at 8 x 1.5 = 12
        // pixels.
        const double sy = control.sizeHint().height() / (6495.0 / 15);
        // The control is never laid out smaller than the twips layout at 15 twips per pixel.
        QVERIFY(sx >= 1.0 && sy >= 1.0);
        for (const Place& place : places) {
            const QWidget* widget = part<QWidget>(&control, place.name);
            const QRect expected(qRound(place.twips.x() / 15.0 * sx), qRound(place.twips.y() / 15.0 * sy),
                                 qRound(place.twips.width() / 15.0 * sx), qRound(place.twips.height() / 15.0 * sy));
            // One pixel either way allows for the rounding of each edge on its own.
            QVERIFY2(qAbs(widget->x() - expected.x()) <= 1 && qAbs(widget->y() - expected.y()) <= 1 &&
                         qAbs(widget->width() - expected.width()) <= 1 &&
                         qAbs(widget->height() - expected.height()) <= 1,
                     qPrintable(QString("%1 at %2,%3 %4x%5").arg(place.name).arg(widget->x()).arg(widget->y())
                                    .arg(widget->width()).arg(widget->height())));
            // Widgets that are neither label, button nor group box are checked with an empty text,
            // which leaves only the height check.
            QString text;
            if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
            if (auto* button = qobject_cast<const QPushButton*>(widget)) text = button->text();
            if (auto* frame = qobject_cast<const QGroupBox*>(widget)) text = frame->title();
            const QFontMetrics metrics = widget->fontMetrics();
            QVERIFY2(metrics.horizontalAdvance(text) <= widget->width() && metrics.height() <= widget->height(),
                     place.name);
        }
        // Every entry a list may hold fits its field.
        const QStringList widest[] = {{"RKV, RK7300", "Varne-PC", "Wendalo"}, {"16"}, {"COM4"}, {"115200"}};
        const char* const combos[] = {"ComboController", "ComboAxes", "ComboPort", "ComboBaudrate"};
        for (int i = 0; i < 4; ++i) {
            auto* combo = part<QComboBox>(&control, combos[i]);
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            // The edit field excludes the arrow and the frame, so each text must fit the part that
            // actually shows it.
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (const QString& text : widest[i])
                QVERIFY2(combo->fontMetrics().horizontalAdvance(text) <= field.width(), combos[i]);
        }
        // The caption of a frame stays above the first part inside it.
        QVERIFY(part<QLabel>(&control, "Label4")->y() >= part<QWidget>(&control, "Frame1")->fontMetrics().height());
        // With the large font both stretches must exceed 1.5, so the layout really follows the
        // font.
        if (pointSize) QVERIFY(sx > 1.5 && sy > 1.5);
    }
}

void TestZelCommX::applyControllerTypeRows_data() {
    QTest::addColumn<int>("row");
    // One data row per type, named by its entry text.
    for (int i = 0; i < kTypeRows.size(); ++i) QTest::newRow(qPrintable(kTypeRows[i].entryText)) << i;
}

void TestZelCommX::applyControllerTypeRows() {
    QFETCH(int, row);
    ZelCommX control;
    // Starting from the next row forces every field to change. Row 6, Ulmeta, starts from row 0,
    // so its fast baud list has to replace the standard one.
    chooseController(control, kTypeRows[(row + 1) % kTypeRows.size()].entry);  // start from another row
    chooseController(control, kTypeRows[row].entry);
    compareWithRow(control, kTypeRows[row]);
}

void TestZelCommX::buttonsFollowTheStateTable_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("listsAfterClose");
    // Lists that a type disables stay out of the enabled lists after Init and Close: the baud rate
    // for Varne-PC and the axes for Fistra.
    QTest::newRow("RKV, RK7300") << 0 << "Controller Axes Port Baudrate";
    QTest::newRow("Varne-PC: no baud rate") << 1 << "Controller Axes Port";
    QTest::newRow("Fistra: no axes") << 3 << "Controller Port Baudrate";
}

void TestZelCommX::buttonsFollowTheStateTable() {
    requireDemo();
    QFETCH(int, entry);
    QFETCH(QString, listsAfterClose);
    BoxWatcher boxes;
    ZelCommX control;
    control.show();
    chooseController(control, entry);

    // Enter anywhere in the control presses the default button.
    QTest::keyClick(part<QListWidget>(&control, "ListData"), Qt::Key_Return);
    // Return pressed Init, the default, and Open became the default. Baudrate and Axes now hold
    // the values that were chosen.
    QCOMPARE(stateOf(&control), QString("lists: %1 | enabled: Init Open | default: Open").arg(listsAfterClose));
    QCOMPARE(control.property("Baudrate").toInt(), 9600);
    QCOMPARE(control.property("Axes").toInt(), kTypeRows[entry].axesSelected.toInt());
    // Keypad Enter counts like Return and presses Open.
    QTest::keyClick(part<QComboBox>(&control, "ComboPort"), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(stateOf(&control), QString(kOpenState));
    QCOMPARE(boxes.texts(), QStringList());
    // Of these rows only Fistra hides Test. Return would press the default Test, which must do
    // nothing while hidden.
    if (part<QPushButton>(&control, "ButtonTest")->isHidden()) {
        QTest::keyClick(part<QListWidget>(&control, "ListData"), Qt::Key_Return);  // a hidden Test is not run
        QCOMPARE(entriesOf(&control), QStringList());
        QCOMPARE(boxes.texts(), QStringList());
    }

    // Init while open reaches the library and leaves Open disabled.
    click(&control, "ButtonInit");
    // The default stays on the disabled Open, which is why Return below has no effect.
    QCOMPARE(stateOf(&control), QString("lists:  | enabled: Init Close Test Execute | default: Open"));
    QTest::keyClick(part<QLineEdit>(&control, "TextCommand"), Qt::Key_Return);  // presses nothing
    QCOMPARE(stateOf(&control), QString("lists:  | enabled: Init Close Test Execute | default: Open"));

    click(&control, "ButtonClose");
    QCOMPARE(stateOf(&control), QString("lists: %1 | enabled: Init Open | default: Open").arg(listsAfterClose));
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(control.property("Connected").toBool(), false);  // the buttons leave it alone
}

void TestZelCommX::initWithTypedTexts_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("typedController");
    QTest::addColumn<QString>("typedAxes");
    QTest::addColumn<QString>("box");
    // Typed text counts only when it is exactly an entry.
    QTest::newRow("Varne-PC typed over a baud rate it refuses")
        << 6 << "Varne-PC" << QString() << "Init failed";
    // "Varne" matches no entry exactly, so the typed text does not select Varne-PC.
    QTest::newRow("a name that is no entry is type 1, which takes 115200 baud")
        << 6 << "Varne" << QString() << QString();
    // Blanks around a typed count are accepted: " 2 " trimmed gives 2 axes.
    QTest::newRow("a typed number of axes reaches the library") << 0 << QString() << " 2 " << QString();
    QTest::newRow("Fistra with two axes") << 3 << QString() << "2" << "Init failed";
    // Empty or non-numeric axes are refused by the control itself, with a box quoting the typed
    // text.
    QTest::newRow("axes that are no number")
        << 0 << QString() << "three"
        << "\"three\" is no number of axes: choose an entry of the Axes list or type a whole number.";
    QTest::newRow("no axes typed") << 0 << QString() << ""
                                   << "\"\" is no number of axes: choose an entry of the Axes list or type a whole "
                                      "number.";
}

void TestZelCommX::initWithTypedTexts() {
    requireDemo();
    QFETCH(int, entry);
    QFETCH(QString, typedController);
    QFETCH(QString, typedAxes);
    QFETCH(QString, box);
    BoxWatcher boxes;
    ZelCommX control;
    chooseController(control, entry);
    // isNull tells an unset column apart from the empty text of the last row, which is typed and
    // so must still reach the combo box.
    if (!typedController.isNull()) part<QComboBox>(&control, "ComboController")->setEditText(typedController);
    if (!typedAxes.isNull()) part<QComboBox>(&control, "ComboAxes")->setEditText(typedAxes);
    click(&control, "ButtonInit");
    if (box.isNull()) {
        QCOMPARE(boxes.texts(), QStringList());
        // section from field 1 drops the lists part, which differs with the type chosen.
        QCOMPARE(stateOf(&control).section('|', 1), QString(" enabled: Init Open | default: Open"));
        // The typed " 2 " must arrive as Axes 2.
        if (!typedAxes.isNull()) QCOMPARE(control.property("Axes").toInt(), typedAxes.trimmed().toInt());
        return;
    }
    // A refusal shows exactly one box, titled like the control and with only an OK button. It
    // leaves Open disabled and Init as the default.
    QCOMPARE(boxes.texts(), QStringList({box}));
    QCOMPARE(boxes.boxes[0].title, QString("ZelCommX"));
    QCOMPARE(boxes.boxes[0].buttonCount, 1);
    QVERIFY(boxes.boxes[0].hasOk);
    QVERIFY(!part<QPushButton>(&control, "ButtonOpen")->isEnabled());
    QVERIFY(part<QPushButton>(&control, "ButtonInit")->isDefault());
}

void TestZelCommX::failedOpen() {
    if (config() != "offline") QSKIP("needs a configuration whose ports do not exist");
    BoxWatcher boxes;
    ZelCommX control;
    click(&control, "ButtonInit");
    click(&control, "ButtonOpen");
    QVERIFY(!boxes.boxes.isEmpty());
    const SeenBox ours = boxes.boxes.last();
    QCOMPARE(ours.title, QString("ZelCommX"));
    QVERIFY2(ours.text.startsWith("OpenController failed, Error "), qPrintable(ours.text));
    // The error number follows the fixed prefix. Whatever the library reports must be positive and
    // must reappear in the box of the direct call below.
    const int code = ours.text.mid(QString("OpenController failed, Error ").size()).toInt();
    QVERIFY(code > 0);
    // A failed open keeps the lists and Open enabled, so the user can change the choices and
    // retry.
    QCOMPARE(stateOf(&control), QString("lists: Controller Axes Port Baudrate | enabled: Init Open | default: Open"));

    boxes.boxes.clear();
    // Calling ZelInit directly opens too, fails the same way and returns -1, with the same box,
    // Port left at 0 and Connected false.
    QCOMPARE(control.ZelInit(1, 3, 2, 9600), -1);
    QCOMPARE(boxes.boxes.last().text, QString("OpenController failed, Error %1").arg(code));
    QCOMPARE(control.property("Connected").toBool(), false);
    QCOMPARE(control.property("Port").toInt(), 0);
}

void TestZelCommX::execute_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("entries");  // "@reply": the controller's reply to the command
    QTest::newRow("one line") << "version" << "1" << QString() << QStringList{"version", "@reply"};
    // A count of -1 takes the number of lines from the library's command table and gives the same
    // entries as 1.
    QTest::newRow("count from the command table") << "version" << "-1" << QString() << QStringList{"version", "@reply"};
    QTest::newRow("blanks around the count") << "version" << " 1 " << QString() << QStringList{"version", "@reply"};
    QTest::newRow("no reply awaited: an empty entry") << "clear" << "0" << QString() << QStringList{"clear", ""};
    QTest::newRow("below -1") << "version" << "-2" << "Invalid number of lines" << QStringList();
    QTest::newRow("no number") << "version" << "one" << "Invalid number of lines" << QStringList();
    QTest::newRow("no count") << "version" << "" << "Invalid number of lines" << QStringList();
    QTest::newRow("a fraction") << "version" << "1.5" << "Invalid number of lines" << QStringList();
    // 40000 does not fit 16 bits, so it gets the same box as text that is no number.
    QTest::newRow("beyond 16 bits") << "version" << "40000" << "Invalid number of lines" << QStringList();
    QTest::newRow("no command") << "" << "1" << "Missing command" << QStringList();
    // 300 lines and a 10,000-character command both reach the library, which reports error 12 in
    // the control's box.
    QTest::newRow("refused by the library") << "version" << "300" << "ExecuteCommand failed, Error 12"
                                            << QStringList();
    QTest::newRow("10,000 characters") << QString(10000, 'x') << "0" << "ExecuteCommand failed, Error 12"
                                       << QStringList();
}

void TestZelCommX::execute() {
    requireDemo();
    QFETCH(QString, command);
    QFETCH(QString, lines);
    QFETCH(QString, box);
    QFETCH(QStringList, entries);
    BoxWatcher boxes;
    auto control = openedControl();
    // The reply is fetched through the library first, on the same open controller, so the
    // expectation holds whatever the simulated reply says. Rows that expect no entries have
    // nothing to replace.
    entries.replaceInStrings("@reply", replyTo(command.toLocal8Bit().constData()));
    setText(*control, "TextCommand", command);
    setText(*control, "TextLines", lines);
    click(control.get(), "ButtonExecute");
    QCOMPARE(boxes.texts(), box.isNull() ? QStringList() : QStringList{box});
    QCOMPARE(entriesOf(control.get()), entries);
    // After an execution the last entry is the selected row.
    if (!entries.isEmpty()) QCOMPARE(part<QListWidget>(control.get(), "ListData")->currentRow(), entries.size() - 1);
}

void TestZelCommX::testWalkThrough() {
    requireDemo();
    BoxWatcher boxes;
    auto control = openedControl();
    QCOMPARE(stateOf(control.get()), QString(kOpenState));
    int error = 0;
    QCOMPARE(GetError(&error), ZEL_OK);  // no error left over from earlier commands
    click(control.get(), "ButtonTest");
    QStringList entries = entriesOf(control.get());
    // Sixteen fixed entries run from the banner to the start of the absolute move. 25.10000 is
    // what the simulated controller reports after a velocity of 25 was set.
    const QStringList opening = {"Processing test routines!", "Processing Identify() ...", "Controller in demo mode",
                                 "Processing GetStatus() ...", "0", "Processing GetError() ...", "0",
                                 "Processing SetVelocity(25,1) ...", "Done", "Processing GetVelocity() ...",
                                 "25.10000", "Processing JoystickEnable() ...", "Done", "Processing SetOrigin() ...",
                                 "Done", "Processing MoveAbsolute(20,15,0,0) ..."};
    QCOMPARE(entries.mid(0, opening.size()), opening);
    entries = entries.mid(opening.size());
    // Positions and status until the move has ended (status 3: moving with
    // the joystick on; 2: joystick on only); four positions of three axes.
    int polls = 0;
    // Each poll adds five entries: four positions and the status. With three axes the fourth
    // position is empty. At least one poll must come while the stage is still moving.
    while (entries.size() >= 5 && entries[4] == "3") {
        QCOMPARE(entries[3], QString());
        entries = entries.mid(5);
        ++polls;
    }
    QVERIFY(polls > 0);
    QVERIFY(entries.size() >= 5);
    QCOMPARE(entries[4], QString("2"));  // the last poll: its positions may be short of the target
    entries = entries.mid(5);
    // The stage reaches the target 20, 15, 0, then a relative move of -10, -10 ends at 10, 5, 0.
    // The last entry starts the asynchronous GetError, whose reply does not go into the list.
    const QStringList ending = {"20.00000", "15.00000", "0.00000", "",
                                "Processing MoveRelativeAutoReply(-10,-10,0,0) ...",
                                "10.00000", "5.00000", "0.00000", "",
                                "Processing GetError"};
    QCOMPARE(entries, ending);
    // After the walk-through Execute is the default button.
    QVERIFY(part<QPushButton>(control.get(), "ButtonExecute")->isDefault());
    // The last six entries show.
    const auto* list = part<QListWidget>(control.get(), "ListData");
    // Each of the last six rows lies fully inside the viewport, so the list has scrolled to its
    // end.
    for (int row = list->count() - 6; row < list->count(); ++row) {
        const QRect shown = list->visualItemRect(list->item(row));
        QVERIFY(shown.top() >= 0 && shown.bottom() < list->viewport()->height());
    }

    // The reply of the asynchronous GetError arrives as a message.
    QCOMPARE(boxes.texts(), QStringList());
    // QTRY_COMPARE keeps the event loop running until the posted reply has shown its box.
    QTRY_COMPARE(boxes.texts(), QStringList{"Received data in asynchronous mode: 0"});
    QCOMPARE(boxes.boxes[0].title, QString("ZelCommX"));
    // Back in the synchronous mode.
    QCOMPARE(control->ZelExecuteCommand("version", 1), ZEL_OK);
}

void TestZelCommX::methodsBeforeAndAfterZelInit() {
    requireDemo();
    BoxWatcher boxes;
    ZelCommX control;
    // Before ZelInit both position methods return 1 and leave the Pos properties as they were set.
    const QString before[4] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) control.setProperty(qPrintable(QString("Pos%1").arg(i + 1)), before[i]);
    QCOMPARE(control.ZelGetPos(), 1);
    QCOMPARE(control.ZelGetPosA(1), 1);
    for (int i = 0; i < 4; ++i) QCOMPARE(control.property(qPrintable(QString("Pos%1").arg(i + 1))).toString(), before[i]);

    QSignalSpy connectedChanges(&control, &ZelCommX::connectedChanged);
    int port = 0;
    // Calling through the meta-object checks that ZelInit is invokable by name. It returns the
    // port, 3 here, and sets Port and Connected.
    QVERIFY(QMetaObject::invokeMethod(&control, "ZelInit", Q_RETURN_ARG(int, port), Q_ARG(int, 1), Q_ARG(int, 3),
                                      Q_ARG(int, 3), Q_ARG(int, 9600)));
    QCOMPARE(port, 3);
    QCOMPARE(control.property("Port").toInt(), 3);
    QCOMPARE(control.property("Connected").toBool(), true);
    // Exactly one connectedChanged for the change to connected.
    QCOMPARE(connectedChanges.size(), 1);
    QCOMPARE(control.property("Axes").toInt(), 0);  // not set by ZelInit
    QCOMPARE(control.property("Baudrate").toInt(), 0);
    QCOMPARE(stateOf(&control), QString(kInitialState));  // nor are the buttons

    // Moving the simulated controller to 2, -3.5, 4 gives positions that ZelGetPos writes with
    // five decimals. The fourth stays empty with three axes.
    QCOMPARE(MoveAbsoluteAutoReply("2", "-3.5", "4", nullptr), ZEL_OK);
    QCOMPARE(control.ZelGetPos(), 0);
    QCOMPARE(control.property("Pos1").toString(), QString("2.00000"));
    QCOMPARE(control.property("Pos2").toString(), QString("-3.50000"));
    QCOMPARE(control.property("Pos3").toString(), QString("4.00000"));
    QCOMPARE(control.property("Pos4").toString(), QString());
    // ZelGetPosA(1) overwrites the hand-set Pos1 with the controller's value.
    control.setProperty("Pos1", "x");
    QCOMPARE(control.ZelGetPosA(1), 0);
    QCOMPARE(control.property("Pos1").toString(), QString("2.00000"));
    int code = -1;
    QVERIFY(QMetaObject::invokeMethod(&control, "ZelExecuteCommand", Q_RETURN_ARG(int, code),
                                      Q_ARG(QString, "version"), Q_ARG(int, 1)));
    QCOMPARE(code, ZEL_OK);
    QCOMPARE(boxes.texts(), QStringList());
}

void TestZelCommX::methodsWithRefusedArguments_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");
    // Axes 0, 99 and INT_MIN are refused with a result of 1 and no box.
    QTest::newRow("ZelGetPosA axis 0") << "posA 0" << 1 << QString();
    QTest::newRow("ZelGetPosA axis 99") << "posA 99" << 1 << QString();
    QTest::newRow("ZelGetPosA axis INT_MIN") << "posA min" << 1 << QString();
    QTest::newRow("ZelExecuteCommand no command") << "exec empty" << ZEL_ERR_EMPTY_COMMAND << QString();
    QTest::newRow("ZelExecuteCommand 10,000 characters") << "exec long" << ZEL_ERR_PARAMETER << QString();
    QTest::newRow("ZelExecuteCommand INT_MAX lines") << "exec max" << ZEL_ERR_PARAMETER << QString();
    // Refused ZelInit arguments show the Init failed box and return -1.
    QTest::newRow("ZelInit type 3") << "init type" << -1 << "Init failed";
    QTest::newRow("ZelInit port 9") << "init port" << -1 << "Init failed";
    QTest::newRow("ZelInit port -1") << "init negative port" << -1 << "Init failed";
    QTest::newRow("ZelInit 14400 baud") << "init baud" << -1 << "Init failed";
}

void TestZelCommX::methodsWithRefusedArguments() {
    requireDemo();
    QFETCH(QString, call);
    QFETCH(int, result);
    QFETCH(QString, box);
    BoxWatcher boxes;
    ZelCommX control;
    // A successful init returns port 2 and leaves the control connected, the state every row
    // starts from.
    QCOMPARE(control.ZelInit(1, 3, 2, 9600), 2);
    // The marker shows that a refused ZelGetPosA empties Pos1 rather than keeping its old text.
    control.setPos1("unchanged?");
    // While the controller is open InitController only takes window,
    // message and wait mode: refusals need a closed controller.
    if (call.startsWith("init")) QCOMPARE(CloseController(), ZEL_OK);
    int got = 0;
    if (call == "posA 0") got = control.ZelGetPosA(0);
    if (call == "posA 99") got = control.ZelGetPosA(99);
    if (call == "posA min") got = control.ZelGetPosA(INT_MIN);
    if (call == "exec empty") got = control.ZelExecuteCommand("", 1);
    if (call == "exec long") got = control.ZelExecuteCommand(QString(10000, 'x'), 1);
    if (call == "exec max") got = control.ZelExecuteCommand("version", INT_MAX);
    if (call == "init type") got = control.ZelInit(3, 3, 2, 9600);
    if (call == "init port") got = control.ZelInit(1, 3, 9, 9600);
    if (call == "init negative port") got = control.ZelInit(1, 3, -1, 9600);
    if (call == "init baud") got = control.ZelInit(1, 3, 2, 14400);
    QCOMPARE(got, result);
    QCOMPARE(boxes.texts(), box.isNull() ? QStringList() : QStringList{box});
    if (call.startsWith("posA")) QCOMPARE(control.pos1(), QString());  // emptied on failure
    // Only the init rows end disconnected: the controller was closed above, and the refused
    // ZelInit does not open it again.
    QCOMPARE(control.connected(), !call.startsWith("init"));
}

void TestZelCommX::otherMessagesAreNotReplies() {
    requireDemo();
    BoxWatcher boxes;
    auto control = openedControl();
    // The library posts its asynchronous replies with message 2000 now.
    QCOMPARE(InitController(0, 0, 0, 0, handleOf(control.get()), 2000, 0x00100A04u), ZEL_OK);
    char reply[256] = "";
    // The reply to this command is posted with message 2000. The 50 ms wait gives it time to
    // arrive, and the control must not treat it as a reply.
    QCOMPARE(ExecuteCommandEx("version", 1, reply, sizeof reply), ZEL_OK);
    QTest::qWait(50);
    QCOMPARE(boxes.texts(), QStringList());
    // The reply is still waiting in the library, and GetReplyEx collects it.
    QCOMPARE(GetReplyEx(reply, sizeof reply), ZEL_OK);
    // Changes the message away from 2000 again before the test ends, because these settings stay
    // with the controller beyond this test.
    QCOMPARE(InitController(0, 0, 0, 0, handleOf(control.get()), 1034, 0x00100904u), ZEL_OK);
}

void TestZelCommX::twoControlsInOneWindow() {
    requireDemo();
    BoxWatcher boxes;
    QWidget window;
    // Both controls are children of one window. The second is moved beside the first so that they
    // do not overlap.
    auto* first = new ZelCommX(&window);
    auto* second = new ZelCommX(&window);
    first->setObjectName("first");
    second->setObjectName("second");
    second->move(first->sizeHint().width(), 0);
    window.show();

    click(first, "ButtonInit");
    click(first, "ButtonOpen");
    click(first, "ButtonTest");
    QTRY_COMPARE(boxes.texts(), QStringList{"Received data in asynchronous mode: 0"});
    // The owner that BoxWatcher records tells which control showed the box. Here it is the first,
    // which opened the controller.
    QCOMPARE(boxes.boxes[0].owner, QString("first"));

    // The second control takes the one controller over.
    boxes.boxes.clear();
    click(first, "ButtonClose");
    click(second, "ButtonInit");
    click(second, "ButtonOpen");
    // Deleting the first only after the second has opened shows that replies now go to the second
    // alone.
    delete first;
    click(second, "ButtonTest");
    QTRY_COMPARE(boxes.texts(), QStringList{"Received data in asynchronous mode: 0"});
    QCOMPARE(boxes.boxes[0].owner, QString("second"));
    setText(*second, "TextCommand", "version");
    click(second, "ButtonExecute");
    // The last two entries must be the command and the reply the library gives when asked
    // directly.
    QCOMPARE(entriesOf(second).mid(entriesOf(second).size() - 2), QStringList({"version", replyTo("version")}));
}

void TestZelCommX::destroyedWhileItsBoxIsOpen() {
    requireDemo();
    BoxWatcher boxes;
    // The box of a button ...
    QPointer<ZelCommX> control = openedControl().release();
    boxes.action = [&](QMessageBox*) { delete control; };
    // -2 lines makes Execute show the Invalid number of lines box, and the control is destroyed
    // while that box is up.
    setText(*control, "TextLines", "-2");
    click(control, "ButtonExecute");
    QVERIFY(control.isNull());
    QCOMPARE(boxes.texts(), QStringList{"Invalid number of lines"});

    // ... and the box of an asynchronous reply.
    boxes.action = nullptr;
    // The deleted control left the controller open; closing it lets openedControl open it again.
    QCOMPARE(CloseController(), ZEL_OK);
    control = openedControl().release();
    click(control, "ButtonTest");
    // The action is set only after Test, so it fires on the box of the asynchronous reply.
    boxes.boxes.clear();
    boxes.action = [&](QMessageBox*) { delete control; };
    QTRY_VERIFY(control.isNull());
    QCOMPARE(boxes.texts(), QStringList{"Received data in asynchronous mode: 0"});
    // A command that awaits no reply and has no buffer still succeeds, so the library carries on
    // after the control is gone.
    QCOMPARE(ExecuteCommandEx("version", 0, nullptr, 0), ZEL_OK);
}

void TestZelCommX::destroyedWhileANotificationIsQueued() {
    requireDemo();
    BoxWatcher boxes;
    auto control = openedControl();
    click(control.get(), "ButtonTest");  // leaves the reply of GetError queued
    // Destroying the control while the reply is queued must drop the notification; 50 ms of events
    // shows no box.
    control.reset();
    QTest::qWait(50);
    QCOMPARE(boxes.texts(), QStringList());
    // The library goes on with the next user of the controller.
    ZelCommX next;
    // A new control can init port 2 and read positions, so the library serves the next user of the
    // controller.
    QCOMPARE(next.ZelInit(1, 3, 2, 9600), 2);
    QCOMPARE(next.ZelGetPos(), 0);
}

void TestZelCommX::destroyedWhileACommandWaits() {
    if (config() != "serial") QSKIP("needs a controller on a line (zelsim)");
    BoxWatcher boxes;
    QPointer<ZelCommX> control = openedControl().release();
    QCOMPARE(boxes.texts(), QStringList());
    QCOMPARE(stateOf(control), QString(kOpenState));
    // The host asks for waits that keep its events flowing, and its events
    // destroy the control while the reply is awaited.
    QCOMPARE(InitController(0, 0, 0, 0, handleOf(control), ZEL_MSG_DEFAULT, 0x00102104u), ZEL_OK);
    // The timer destroys the control 50 ms into the wait for the reply. click must return without
    // touching the deleted control, and no box may appear.
    QTimer::singleShot(50, [&] { delete control; });
    click(control, "ButtonExecute");
    QVERIFY(control.isNull());
    QCOMPARE(boxes.texts(), QStringList());

    // Also in the middle of the test walk-through.
    QCOMPARE(CloseController(), ZEL_OK);
    control = openedControl().release();
    QCOMPARE(InitController(0, 0, 0, 0, handleOf(control), ZEL_MSG_DEFAULT, 0x00102104u), ZEL_OK);
    // 700 ms lands inside the walk-through's commands rather than before the first one.
    QTimer::singleShot(700, [&] { delete control; });
    click(control, "ButtonTest");
    QVERIFY(control.isNull());
    QCOMPARE(boxes.texts(), QStringList());
}

QTEST_MAIN(TestZelCommX)
#include "tst_zelcommx.moc"
