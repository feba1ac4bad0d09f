// The Designer plugin loads and makes the control, and a form drawn in
// Designer with a ZelCommX on it loads at run time and works (demo mode).
#include "box_watcher.h"
#include "zelcommx_test_support.h"

#include <zelcomm/zelcomm.h>

#include <QFile>
#include <QLineEdit>
#include <QPluginLoader>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <memory>

// Checks that ZelCommX is offered to Designer through the plugin and to QUiLoader, and that it
// works inside a loaded form. The first test asks the plugin for its description, creates a
// control under a parent and compares the default size in the plugin's XML with the control's size
// hint. The second loads the form, runs Init, Open and Execute through the buttons, calls ZelInit
// through the meta-object, and closes the controller itself, since this class has no cleanup.
class TestZelCommXDesigner : public QObject {
    Q_OBJECT
private slots:
    void pluginDescribesAndCreatesTheControl();
    void formWithTheControlLoadsAndWorks();
};

void TestZelCommXDesigner::pluginDescribesAndCreatesTheControl() {
    QPluginLoader loader(ZELCOMMX_PLUGIN);
    QObject* instance = loader.instance();
    QVERIFY2(instance, qPrintable(loader.errorString()));
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(instance);
    QVERIFY(plugin);
    QCOMPARE(plugin->name(), QString("ZelCommX"));
    QCOMPARE(plugin->includeFile(), QString("zelcomm/zelcommx.h"));
    QVERIFY(!plugin->group().isEmpty());
    QVERIFY(!plugin->toolTip().isEmpty());
    QVERIFY(!plugin->isContainer());

    QWidget parent;
    // createWidget must place the control under the given parent, which deletes it when the stack
    // frame ends.
    QWidget* created = plugin->createWidget(&parent);
    auto* control = qobject_cast<ZelCommX*>(created);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), &parent);
    QVERIFY(control->findChild<QPushButton*>("ButtonInit"));
    // The default size in the form is the control's own.
    const QString dom = plugin->domXml();
    QVERIFY(dom.contains("class=\"ZelCommX\""));
    // The default width and height in domXml must equal the size hint, so a newly dropped control
    // starts at its own size.
    QVERIFY2(dom.contains(QString("<width>%1</width><height>%2</height>")
                              .arg(control->sizeHint().width())
                              .arg(control->sizeHint().height())),
             qPrintable(dom));
}

void TestZelCommXDesigner::formWithTheControlLoadsAndWorks() {
    BoxWatcher boxes;
    QUiLoader loader;
    QVERIFY(loader.availableWidgets().contains("ZelCommX"));
    QFile file(ZELCOMMX_FORM);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // unique_ptr owns the loaded form and, through it, the control.
    std::unique_ptr<QWidget> form(loader.load(&file));
    QVERIFY2(form, qPrintable(loader.errorString()));
    auto* control = form->findChild<ZelCommX*>("stageControl");
    QVERIFY(control);
    QCOMPARE(control->property("Port").toInt(), 2);  // set in the form
    form->show();

    click(control, "ButtonInit");
    click(control, "ButtonOpen");
    click(control, "ButtonExecute");
    char reply[256] = "";
    // The reply is fetched directly from the library, so the expected entries are "version" and
    // the controller's own answer.
    QCOMPARE(ExecuteCommandEx("version", 1, reply, sizeof reply), ZEL_OK);
    QCOMPARE(entriesOf(control), QStringList({"version", QString::fromLocal8Bit(reply)}));
    int port = 0;
    QVERIFY(QMetaObject::invokeMethod(control, "ZelInit", Q_RETURN_ARG(int, port), Q_ARG(int, 1), Q_ARG(int, 3),
                                      Q_ARG(int, 2), Q_ARG(int, 9600)));
    // ZelInit returns the port it opened, 2 here.
    QCOMPARE(port, 2);
    QCOMPARE(control->property("Connected").toBool(), true);
    QCOMPARE(boxes.texts(), QStringList());
    // Leaves the controller closed for whatever runs next in the process.
    QCOMPARE(CloseController(), ZEL_OK);
}

QTEST_MAIN(TestZelCommXDesigner)
#include "tst_zelcommx_designer.moc"
