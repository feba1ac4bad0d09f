/*
 * Publishes ZelCommX to Qt Designer's widget box. The text methods describe the entry and the
 * include line Designer writes into generated code, createWidget builds the live control, and
 * domXml supplies the starting geometry. initialize only records that Designer called it, which
 * isInitialized then reports back.
 */
#include "zelcommx_designer_plugin.h"

#include <zelcomm/zelcommx.h>

#include <QIcon>

#include <memory>

ZelCommXDesignerPlugin::ZelCommXDesignerPlugin(QObject* parent) : QObject(parent) {}

QString ZelCommXDesignerPlugin::name() const { return QStringLiteral("ZelCommX"); }

QString ZelCommXDesignerPlugin::group() const { return QStringLiteral("ZelComm"); }

QString ZelCommXDesignerPlugin::toolTip() const {
    return QStringLiteral("Stage controller: settings, Init, Open, Close, commands and a test (ZelComm)");
}

QString ZelCommXDesignerPlugin::whatsThis() const {
    return QStringLiteral(
        "ZelCommX sets up, opens and closes the stage controller of libzelcomm, sends Qubra commands and "
        "lists their replies. Host code calls ZelInit, ZelGetPos, ZelGetPosA and ZelExecuteCommand and "
        "reads the properties Port, Baudrate, Axes, Pos1..Pos4 and Connected.");
}

QString ZelCommXDesignerPlugin::includeFile() const { return QStringLiteral("zelcomm/zelcommx.h"); }

QIcon ZelCommXDesignerPlugin::icon() const { return QIcon(); }

bool ZelCommXDesignerPlugin::isContainer() const { return false; }

// The parent Designer passes takes ownership of the new control through Qt's object tree.
QWidget* ZelCommXDesignerPlugin::createWidget(QWidget* parent) { return new ZelCommX(parent); }

bool ZelCommXDesignerPlugin::isInitialized() const { return initialized_; }

void ZelCommXDesignerPlugin::initialize(QDesignerFormEditorInterface*) { initialized_ = true; }

QString ZelCommXDesignerPlugin::domXml() const {
    // The default size is the control's own: its places, stretched where the
    // font needs more room.
    const QSize size = std::make_unique<ZelCommX>()->sizeHint();
    // A throwaway control is built only to read its size hint and is freed at once; %1 and %2
    // become that hint's width and height, so a hint of 420 by 310 gives a 420 by 310 rect at the
    // origin.
    return QStringLiteral(
               "<ui language=\"c++\" displayname=\"ZelCommX\">\n"
               " <widget class=\"ZelCommX\" name=\"zelCommX\">\n"
               "  <property name=\"geometry\">\n"
               "   <rect><x>0</x><y>0</y><width>%1</width><height>%2</height></rect>\n"
               "  </property>\n"
               " </widget>\n"
               "</ui>\n")
        .arg(size.width())
        .arg(size.height());
}
