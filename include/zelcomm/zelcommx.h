/*
 * SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The ZelComm authors (see LICENSE)
 *
 * ZelCommX: the ZelComm control as a Qt 6 widget.
 *
 * One widget holds the essentials of a controller session: the settings
 * (type of controller, axes, port, baud rate), Init, Open and Close, a Qubra
 * command line with an Execute button, a short test walk-through and a list
 * of results. A host program places it like any widget (in code, in a form
 * drawn in Qt Designer with the ZelCommX plugin, or in a form loaded with
 * QUiLoader) and can drive the controller without the buttons through four
 * methods and eight properties, directly or through Qt's meta-object system:
 *
 *   ZelCommX* control = new ZelCommX(parent);
 *   int port = control->ZelInit(1, 3, 2, 9600);        // port, or -1
 *   if (control->ZelGetPos() == 0) qDebug() << control->property("Pos1");
 *   int code = 0;
 *   QMetaObject::invokeMethod(control, "ZelExecuteCommand", Q_RETURN_ARG(int, code),
 *                             Q_ARG(QString, "version"), Q_ARG(int, 1));
 *
 * The control talks to libzelcomm, which owns the one controller of the
 * process: all ZelCommX widgets of a process share it. The type of
 * controller shown first is the key "CMode" of section [Startup] of the
 * configuration file the library uses (ZelConfigPath()). Failures are shown
 * in message boxes titled "ZelCommX"; the methods report theirs by their
 * result. Everything runs on the GUI thread.
 *
 * Child widgets carry the object names of the control's parts
 * (ComboController, ButtonInit, TextCommand, ListData, ...), so a host or a
 * test can find them with findChild.
 */
#ifndef ZELCOMM_ZELCOMMX_H
#define ZELCOMM_ZELCOMMX_H

#include <QString>
#include <QWidget>

#include <memory>

#if defined(ZELCOMMX_BUILDING_LIBRARY)
#define ZELCOMMX_EXPORT Q_DECL_EXPORT
#else
#define ZELCOMMX_EXPORT Q_DECL_IMPORT
#endif

class ZelCommXPrivate;

class ZELCOMMX_EXPORT ZelCommX : public QWidget {
    Q_OBJECT
    // Plain values of the control for the host. They start as 0, empty and
    // false. ZelInit sets Port and Connected, ButtonInit sets Baudrate and
    // Axes, ZelGetPos and ZelGetPosA fill Pos1..Pos4. ZelGetPos and
    // ZelGetPosA answer 1 while Connected is false.
    Q_PROPERTY(int Port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(int Baudrate READ baudrate WRITE setBaudrate NOTIFY baudrateChanged)
    Q_PROPERTY(int Axes READ axes WRITE setAxes NOTIFY axesChanged)
    Q_PROPERTY(QString Pos1 READ pos1 WRITE setPos1 NOTIFY pos1Changed DESIGNABLE false STORED false)
    Q_PROPERTY(QString Pos2 READ pos2 WRITE setPos2 NOTIFY pos2Changed DESIGNABLE false STORED false)
    Q_PROPERTY(QString Pos3 READ pos3 WRITE setPos3 NOTIFY pos3Changed DESIGNABLE false STORED false)
    Q_PROPERTY(QString Pos4 READ pos4 WRITE setPos4 NOTIFY pos4Changed DESIGNABLE false STORED false)
    Q_PROPERTY(bool Connected READ connected WRITE setConnected NOTIFY connectedChanged DESIGNABLE false
                   STORED false)

public:
    explicit ZelCommX(QWidget* parent = nullptr);
    ~ZelCommX() override;

    // Initialises the controller (InitController with this control as the
    // notification window, message 1034, synchronous replies) and opens it.
    // Returns lPort on success; -1 after a message box on failure. The
    // control's buttons and lists stay as they are.
    Q_INVOKABLE int ZelInit(int lControllerMode, int lAxes, int lPort, int lBaudrate);
    // Reads the positions of all axes into Pos1..Pos4: 0 on success; 1 when
    // not Connected (Pos1..Pos4 unchanged) or on failure (Pos1..Pos4 empty).
    Q_INVOKABLE int ZelGetPos();
    // Reads the position of one axis into Pos1: 0 on success; 1 when not
    // Connected (Pos1 unchanged) or on failure (Pos1 empty).
    Q_INVOKABLE int ZelGetPosA(int Axis);
    // Sends one command line and returns the library's result code (0 on
    // success); the reply is not handed back.
    Q_INVOKABLE int ZelExecuteCommand(const QString& MyCommand, int nLinesToReply);

    int port() const;
    void setPort(int value);
    int baudrate() const;
    void setBaudrate(int value);
    int axes() const;
    void setAxes(int value);
    QString pos1() const;
    void setPos1(const QString& value);
    QString pos2() const;
    void setPos2(const QString& value);
    QString pos3() const;
    void setPos3(const QString& value);
    QString pos4() const;
    void setPos4(const QString& value);
    bool connected() const;
    void setConnected(bool value);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Change notifications of the properties (the control raises no other
    // signals).
    void portChanged(int value);
    void baudrateChanged(int value);
    void axesChanged(int value);
    void pos1Changed(const QString& value);
    void pos2Changed(const QString& value);
    void pos3Changed(const QString& value);
    void pos4Changed(const QString& value);
    void connectedChanged(bool value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ZelCommXPrivate;
    std::unique_ptr<ZelCommXPrivate> d;
};

#endif /* ZELCOMM_ZELCOMMX_H */
