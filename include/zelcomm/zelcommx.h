/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The ZelComm authors (see LICENSE) */
/**
 * @file
 * @brief ZelCommX: the ZelComm control as a Qt 6 widget.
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

/**
 * @brief The controller as a Qt widget: settings, Init, Open, Close, a
 * command line with Execute, a test walk-through and the list of results.
 *
 * See the file's description for an example. Everything runs on the GUI
 * thread; all controls of a process share the library's own controller.
 */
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
    /// The control, its settings filled from the library's configuration.
    /// @param parent the parent widget
    explicit ZelCommX(QWidget* parent = nullptr);
    ~ZelCommX() override;

    /**
     * Initialises the controller (InitController with this control as the
     * notification window, message 1034, synchronous replies) and opens it.
     * The control's buttons and lists stay as they are.
     * @param lControllerMode the controller type (ZEL_TYPE_*)
     * @param lAxes the number of axes
     * @param lPort the port number
     * @param lBaudrate the baud rate
     * @return lPort on success; -1 after a message box on failure
     */
    Q_INVOKABLE int ZelInit(int lControllerMode, int lAxes, int lPort, int lBaudrate);
    /**
     * Reads the positions of all axes into Pos1..Pos4.
     * @return 0 on success; 1 when not Connected (Pos1..Pos4 unchanged) or
     * on failure (Pos1..Pos4 empty)
     */
    Q_INVOKABLE int ZelGetPos();
    /**
     * Reads the position of one axis into Pos1.
     * @param Axis the axis, from 1
     * @return 0 on success; 1 when not Connected (Pos1 unchanged) or on
     * failure (Pos1 empty)
     */
    Q_INVOKABLE int ZelGetPosA(int Axis);
    /**
     * Sends one command line; the reply is not handed back.
     * @param MyCommand the command line
     * @param nLinesToReply reply lines to wait for (0: none; -1: as the
     * command table says)
     * @return the library's result code (0 on success)
     */
    Q_INVOKABLE int ZelExecuteCommand(const QString& MyCommand, int nLinesToReply);

    // Accessors of the properties.
    /// @return the property Port
    int port() const;
    /// Sets Port; a new value emits portChanged.
    /// @param value the new value
    void setPort(int value);
    /// @return the property Baudrate
    int baudrate() const;
    /// Sets Baudrate; a new value emits baudrateChanged.
    /// @param value the new value
    void setBaudrate(int value);
    /// @return the property Axes
    int axes() const;
    /// Sets Axes; a new value emits axesChanged.
    /// @param value the new value
    void setAxes(int value);
    /// @return the property Pos1
    QString pos1() const;
    /// Sets Pos1; a new value emits pos1Changed.
    /// @param value the new value
    void setPos1(const QString& value);
    /// @return the property Pos2
    QString pos2() const;
    /// Sets Pos2; a new value emits pos2Changed.
    /// @param value the new value
    void setPos2(const QString& value);
    /// @return the property Pos3
    QString pos3() const;
    /// Sets Pos3; a new value emits pos3Changed.
    /// @param value the new value
    void setPos3(const QString& value);
    /// @return the property Pos4
    QString pos4() const;
    /// Sets Pos4; a new value emits pos4Changed.
    /// @param value the new value
    void setPos4(const QString& value);
    /// @return the property Connected
    bool connected() const;
    /// Sets Connected; a new value emits connectedChanged.
    /// @param value the new value
    void setConnected(bool value);

    /// @return the size of the laid-out control
    QSize sizeHint() const override;
    /// @return the smallest size its layout takes
    QSize minimumSizeHint() const override;

signals:
    // Change notifications of the properties (the control raises no other
    // signals).
    /// Port changed. @param value its new value
    void portChanged(int value);
    /// Baudrate changed. @param value its new value
    void baudrateChanged(int value);
    /// Axes changed. @param value its new value
    void axesChanged(int value);
    /// Pos1 changed. @param value its new value
    void pos1Changed(const QString& value);
    /// Pos2 changed. @param value its new value
    void pos2Changed(const QString& value);
    /// Pos3 changed. @param value its new value
    void pos3Changed(const QString& value);
    /// Pos4 changed. @param value its new value
    void pos4Changed(const QString& value);
    /// Connected changed. @param value its new value
    void connectedChanged(bool value);

protected:
    /// Enter or Return in a child widget presses the control's default button.
    /// @param watched the child widget
    /// @param event its event
    /// @return true when the key was taken here
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Enter or Return on the control itself presses its default button.
    /// @param event the key
    void keyPressEvent(QKeyEvent* event) override;
    /// Lays the control out again when its font or style changes.
    /// @param event the change
    void changeEvent(QEvent* event) override;

private:
    friend class ZelCommXPrivate;
    std::unique_ptr<ZelCommXPrivate> d;
};

#endif /* ZELCOMM_ZELCOMMX_H */
