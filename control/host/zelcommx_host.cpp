// zelcommx-host: the ZelCommX control beside a panel that calls its four
// methods through Qt's meta-object system and shows its eight properties as
// they change. The program to try the control with.
//
//   zelcommx-host [--screenshot FILE]
//
// --screenshot runs Init, Open and Execute on the control and ZelInit and
// ZelGetPos from the panel (printing their results), saves a picture of the
// window to FILE and ends.
#include <zelcomm/zelcommx.h>

#include "zel_program_options.h"
#include "zel_quit_signals.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>

namespace {

// The range defaults to the whole int range, so the methods can be handed any value, out-of-range
// ones included; the width fits a sign and seven digits plus 40 pixels.
QSpinBox* numberBox(int value, int minimum = INT_MIN, int maximum = INT_MAX) {
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setMaximumWidth(box->fontMetrics().horizontalAdvance("-0000000") + 40);
    return box;
}

}  // namespace

// Shows the control on the left and a Methods and a Properties panel on the right; the accessors
// serve the screenshot session.
class HostWindow : public QWidget {
    Q_OBJECT
public:
    HostWindow();

    ZelCommX* control() const { return control_; }
    QPushButton* initButton() const { return initButton_; }
    QPushButton* getPosButton() const { return getPosButton_; }
    QString resultText() const { return result_->text(); }

public slots:
    // Must stay a slot with exactly this signature: the constructor looks it up by the string
    // "showProperties()" to connect every notify signal to it.
    void showProperties();

private:
    QGroupBox* methodsPanel();
    QGroupBox* propertiesPanel();
    void call(const char* method, QGenericArgument a0 = QGenericArgument(), QGenericArgument a1 = QGenericArgument(),
              QGenericArgument a2 = QGenericArgument(), QGenericArgument a3 = QGenericArgument());

    ZelCommX* control_;
    // Member initializers run before the constructor body, so this label exists when methodsPanel
    // places it in the form.
    QLabel* result_ = new QLabel("-");
    QPushButton* initButton_ = nullptr;
    QPushButton* getPosButton_ = nullptr;
    // Maps each property name to the label showing its value.
    QMap<QString, QLabel*> values_;
    // Set by propertiesPanel; showProperties dereferences it, so it may only run after that panel
    // is built.
    QCheckBox* connected_ = nullptr;
};

HostWindow::HostWindow() : control_(new ZelCommX) {
    setWindowTitle("ZelCommX host");
    auto* panel = new QVBoxLayout;
    panel->addWidget(methodsPanel());
    panel->addWidget(propertiesPanel());
    panel->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(control_, 0, Qt::AlignTop);
    layout->addLayout(panel);

    // Every property announces its changes: show them as they happen.
    const QMetaObject* meta = control_->metaObject();
    const QMetaMethod refresh = metaObject()->method(metaObject()->indexOfSlot("showProperties()"));
    // Starting at propertyOffset skips the properties inherited from QWidget, so only ZelCommX's
    // own notify signals are connected.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        if (meta->property(i).hasNotifySignal()) connect(control_, meta->property(i).notifySignal(), this, refresh);
    // Fills the labels once, since no notify signal fires until a value changes.
    showProperties();
}

void HostWindow::call(const char* method, QGenericArgument a0, QGenericArgument a1, QGenericArgument a2,
                      QGenericArgument a3) {
    int result = 0;
    // Q_RETURN_ARG requires every called method to return int; invokeMethod fails when no method
    // matches both the name and the argument types, for example ZelInit with anything other than
    // four ints, and the label then says it could not be called.
    if (QMetaObject::invokeMethod(control_, method, Q_RETURN_ARG(int, result), a0, a1, a2, a3))
        result_->setText(QString("%1 returned %2").arg(method).arg(result));
    else
        result_->setText(QString("%1 could not be called").arg(method));
}

QGroupBox* HostWindow::methodsPanel() {
    // Starting values: mode 1, three axes, port 2, 9600 baud, axis 1 and one reply line.
    auto* mode = numberBox(1);
    auto* axes = numberBox(3);
    auto* port = numberBox(2);
    auto* baud = numberBox(9600);
    auto* axis = numberBox(1);
    auto* command = new QLineEdit("version");
    auto* lines = numberBox(1);
    initButton_ = new QPushButton("ZelInit");
    getPosButton_ = new QPushButton("ZelGetPos");
    auto* getPosA = new QPushButton("ZelGetPosA");
    auto* execute = new QPushButton("ZelExecuteCommand");
    // The lambdas copy the box pointers and read the values at click time; the boxes live as long
    // as the window that owns the group box.
    connect(initButton_, &QPushButton::clicked, this, [=] {
        call("ZelInit", Q_ARG(int, mode->value()), Q_ARG(int, axes->value()), Q_ARG(int, port->value()),
             Q_ARG(int, baud->value()));
    });
    connect(getPosButton_, &QPushButton::clicked, this, [this] { call("ZelGetPos"); });
    connect(getPosA, &QPushButton::clicked, this, [=] { call("ZelGetPosA", Q_ARG(int, axis->value())); });
    connect(execute, &QPushButton::clicked, this, [=] {
        call("ZelExecuteCommand", Q_ARG(QString, command->text()), Q_ARG(int, lines->value()));
    });

    auto* form = new QFormLayout;
    auto* initRow = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{new QLabel("mode"), mode, new QLabel("axes"), axes,
                                                      new QLabel("port"), port, new QLabel("baud"), baud})
        initRow->addWidget(w);
    form->addRow(initButton_, initRow);
    form->addRow(getPosButton_, new QLabel("all axes into Pos1..Pos4"));
    auto* axisRow = new QHBoxLayout;
    axisRow->addWidget(new QLabel("axis"));
    axisRow->addWidget(axis);
    axisRow->addStretch();
    form->addRow(getPosA, axisRow);
    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(command);
    commandRow->addWidget(new QLabel("lines"));
    commandRow->addWidget(lines);
    form->addRow(execute, commandRow);
    form->addRow("Result:", result_);
    auto* box = new QGroupBox("Methods");
    box->setLayout(form);
    return box;
}

QGroupBox* HostWindow::propertiesPanel() {
    auto* form = new QFormLayout;
    // These names double as the keys of values_, which showProperties reads back as property
    // names, so each must be a property of ZelCommX.
    for (const char* name : {"Port", "Baudrate", "Axes", "Pos1", "Pos2", "Pos3", "Pos4"}) {
        auto* value = new QLabel;
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        values_.insert(name, value);
        form->addRow(QString("%1:").arg(name), value);
    }
    // Connected may be set by the host, too (ZelGetPos answers 1 while it
    // is false).
    connected_ = new QCheckBox;
    // setChecked in showProperties emits toggled only on a change, and then hands setConnected the
    // value just read from the control.
    connect(connected_, &QCheckBox::toggled, control_, &ZelCommX::setConnected);
    form->addRow("Connected:", connected_);
    auto* box = new QGroupBox("Properties");
    box->setLayout(form);
    return box;
}

void HostWindow::showProperties() {
    for (auto it = values_.begin(); it != values_.end(); ++it)
        it.value()->setText(control_->property(it.key().toLatin1().constData()).toString());
    connected_->setChecked(control_->property("Connected").toBool());
}

namespace {

void click(QWidget* parent, const char* name) {
    // A missing child is skipped without notice, so a renamed button in ZelCommX makes the session
    // quietly skip that step.
    if (auto* button = parent->findChild<QPushButton*>(name)) button->click();
}

// Runs a short session and saves a picture of the window.
void takeScreenshot(HostWindow& window, const QString& file) {
    // The control's own buttons run first, then the panel's ZelInit and ZelGetPos, each printing
    // the result label right after its click.
    click(window.control(), "ButtonInit");
    click(window.control(), "ButtonOpen");
    click(window.control(), "ButtonExecute");
    window.initButton()->click();
    std::printf("%s\n", qPrintable(window.resultText()));
    window.getPosButton()->click();
    std::printf("%s: %s %s %s\n", qPrintable(window.resultText()), qPrintable(window.control()->pos1()),
                qPrintable(window.control()->pos2()), qPrintable(window.control()->pos3()));
    std::fflush(stdout);
    // Half a second lets the window paint before it is captured. grabWindow can return a null
    // picture where screen capture is unavailable, and rendering the widget itself stands in then.
    // The exit code is 1 when the file cannot be written.
    QTimer::singleShot(500, &window, [&window, file] {
        QPixmap picture = window.screen()->grabWindow(window.winId());
        if (picture.isNull()) picture = window.grab();
        const bool saved = picture.save(file);
        if (saved) std::printf("picture saved to %s\n", qPrintable(file));
        if (!saved) qWarning("Could not write the screenshot to %s: check the folder exists and is writable",
                             qPrintable(file));
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

}  // namespace

const char* const kUsage =
    "Usage: zelcommx-host [--screenshot FILE] [QT OPTION]...\n"
    "Hosts the ZelCommX control and calls its methods.\n"
    "\n"
    "  -h, --help         show this help and exit\n"
    "      --version      print the version and exit\n"
    "      --screenshot FILE\n"
    "                     run a short session, save a picture to FILE and end\n"
    "Qt's own options (-platform NAME, ...) are passed on to Qt. SIGTERM, SIGINT\n"
    "and SIGHUP end the program as closing its window does.\n";

int main(int argc, char** argv) {
    // Help and version are answered before any QApplication exists; a non-negative result is the
    // exit code.
    const int answered = zelqt::answerInfoOptions(argc, argv, "zelcommx-host", kUsage);
    if (answered >= 0) return answered;
    zelqt::catchQuitSignals();
    QApplication app(argc, argv);
    // Takes the application, so it can only follow its construction.
    zelqt::quitOnCaughtSignals(app);
    QCommandLineParser parser;
    parser.setApplicationDescription("Hosts the ZelCommX control and calls its methods.");
    const QCommandLineOption screenshot("screenshot", "Run a short session, save a picture to <file> and end.",
                                        "file");
    parser.addOption(screenshot);
    // process ends the program with an error message on an option it does not know.
    parser.process(app);

    HostWindow window;
    window.show();
    if (parser.isSet(screenshot)) takeScreenshot(window, parser.value(screenshot));
    if (zelqt::quitRequested()) return 0;  // asked to end during the session
    return app.exec();
}

#include "zelcommx_host.moc"
