/*
 * SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The ZelComm authors (see LICENSE)
 *
 * ZelComm for Linux: drive motorised positioning stage controllers over
 * RS-232 serial lines, or a simulated controller in demo mode.
 *
 * Every call returns an int error code (ZEL_OK on success). Text outputs
 * without a length argument receive at most 256 bytes (255 characters and
 * the terminating zero); the calls ending in "Ex" take the buffer size.
 * No call keeps a pointer to a caller's buffer after it returns.
 *
 * Threads
 * -------
 * 1. Any call may be made from any thread. A controller does not belong to
 *    the thread that opened it. The flat calls (InitController, ...) drive
 *    the library's own controller, number 0; further controllers are made
 *    with ZelCreateController and driven with the handle forms (see
 *    "Controller handles" below).
 *
 *    Per controller: its line and the line's threads, the one-command gate
 *    of point 2, the wait mode, the window and message of its replies and
 *    notifications, its reply and asynchronous state, its demo mode and
 *    simulated stage, its parameter stack, its connection settings, its
 *    command table and last error. Per process: the configuration file,
 *    the message queue and ZelDispatchMessages, the window procedures, the
 *    message-box handler, the event pump, the protocol file, the decimal
 *    separator and PreprocessReply, and ZelLastErrorText (per thread).
 *    Two controllers on two lines run commands at the same time from two
 *    threads: a command on one never waits for, blocks or answers for the
 *    other. Two controllers never open the same line.
 * 2. One command at a time on each controller. The calls that use the
 *    controller's line or change its connection -- InitController,
 *    OpenController, CloseController, ExecuteCommand(Ex), GetReply(Ex),
 *    ZelGetRawReplyH, every axis and single-axis call (Identify ...
 *    GetLimitsA), ZelCommInfo and ZelCommTest, and their handle forms --
 *    run one at a time on one controller. While one of them runs,
 *    including its wait for the reply,
 *    any other of them on the same controller returns ZEL_ERR_BUSY (10) at
 *    once and does nothing; ZelLastErrorText then says "busy: ...". This
 *    holds for a second thread and for a call made on the waiting thread
 *    itself from a window procedure or the event pump. Such calls are
 *    refused, not queued: no caller blocks behind another one's long wait
 *    (a calibration waits without time-out), no window procedure deadlocks
 *    on its own thread's wait, and two commands never interleave on a line.
 * 3. In the asynchronous signal mode (ZEL_WAIT_SIGNAL_ASYNC) a reply is
 *    awaited after the call returned: until GetReply collects it, the axis
 *    and single-axis calls return ZEL_ERR_BUSY.
 * 4. ResetComm and AbortCommand may be called while a command waits, from
 *    another thread or from a window procedure during the wait: they end
 *    that wait, also one without a time-out (a calibration), and the
 *    waiting call returns a failure code.
 * 5. The other calls (PreprocessReply, SetDecimalSeparator, QCValidate(Ex),
 *    the window, message and message-box calls, ZelConfigPath,
 *    ZelLastErrorText) may be made at any time. PreprocessReply and
 *    SetDecimalSeparator apply to every reply handed out after they
 *    returned, also to a command that is waiting meanwhile.
 * 6. Window procedures run on the thread that calls ZelDispatchMessages, or
 *    on a thread waiting in a library call that pumps messages (waits with
 *    ZEL_WAIT_EVENT_MESSAGES, the flag-polling waits, the unload). The event
 *    pump set with ZelSetEventPump runs on the waiting thread.
 * 7. The message-box handler runs on the thread that makes the call that
 *    shows the box, and also on threads of the library: the serial event
 *    thread (line errors and breaks while a port is open), the wait-for-reply
 *    thread and the diagnostic thread of test point 2. A GUI handler must
 *    hand a box from another thread to its GUI thread and wait there for the
 *    answer; when the GUI thread itself may be waiting in a library call at
 *    that moment, install an event pump (ZelSetEventPump) that processes the
 *    toolkit's events, so that the handed-over box is shown during the wait.
 *    The handler must not call the calls of point 2 (they return 10 while a
 *    command waits).
 * 8. ZelLastErrorText is per thread: it describes the calling thread's last
 *    failing call.
 * 9. Loading and unloading: the library starts when it is loaded and ends
 *    at dlclose or at process exit, on the thread that unloads it. The end
 *    first ends the pending waits of every controller, then waits at most half a second for calls of
 *    other threads to return; a call still running then keeps the
 *    controller (nothing is destroyed under it) and the process ends all the
 *    same. Controllers not destroyed by then are closed and destroyed with it. From the end of the library on, every call returns
 *    ZEL_ERR_TERMINATING (-1). Call dlclose only when no other thread is
 *    inside a call: the library's code goes away with it.
 */
#ifndef ZELCOMM_ZELCOMM_H
#define ZELCOMM_ZELCOMM_H

#include <stddef.h>
#include <stdint.h>

#if defined(ZELCOMM_BUILDING_LIBRARY)
#define ZELCOMM_API __attribute__((visibility("default")))
#else
#define ZELCOMM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes ------------------------------------------------------- */
#define ZEL_OK                    0
#define ZEL_ERR_TERMINATING      (-1) /* failed while the library was terminating */
#define ZEL_ERR_NO_MEMORY         2
#define ZEL_ERR_NOT_CONNECTED     3
#define ZEL_ERR_PORT              4  /* port number above 8 */
#define ZEL_ERR_EMPTY_COMMAND     5
#define ZEL_ERR_NO_CONTROLLER     6  /* no controller, or unknown controller type */
#define ZEL_ERR_AXES_FOR_TYPE     7  /* type 8 needs exactly one axis */
#define ZEL_ERR_AXIS              8  /* axis number or axes count out of range */
#define ZEL_ERR_BAUDRATE          9
#define ZEL_ERR_BUSY             10  /* still waiting for a reply */
#define ZEL_ERR_POSITION         11  /* position data invalid */
#define ZEL_ERR_PARAMETER        12
#define ZEL_ERR_REPLY_NUMBER     13  /* a reply that should hold a number does not */
#define ZEL_ERR_NULL_POINTER     14
#define ZEL_ERR_COMMAND_FAILED   15
#define ZEL_ERR_IDENTIFY         16
#define ZEL_ERR_OLD_VERSION      17
#define ZEL_ERR_ABORT_FAILED     18
#define ZEL_ERR_TIMEOUT          19
#define ZEL_ERR_WAIT_FAILED      20
#define ZEL_ERR_BREAK            21
#define ZEL_ERR_NO_COMMAND_TABLE 22
#define ZEL_ERR_NOT_SUPPORTED    23
#define ZEL_ERR_LINE_ERROR       24
#define ZEL_ERR_HANDLE           25  /* null, destroyed or foreign controller handle */
#define ZEL_ERR_VALIDATION    0x10000 /* + validation result */

/* ---- Controller types for InitController (1 << model id) -------------- */
#define ZEL_TYPE_KEEP      0
#define ZEL_TYPE_DEFAULT   1
#define ZEL_TYPE_VARNE_PC  2
#define ZEL_TYPE_PRUSK     4
#define ZEL_TYPE_FISTRA    8
#define ZEL_TYPE_WENDALO  16
#define ZEL_TYPE_JOVEK    32
#define ZEL_TYPE_ULMETA   64

/* ---- Wait-mode word bits (InitController's last argument) -------------- */
#define ZEL_WAIT_FROM_CONFIG        0xFFFFFFFFu /* -1: [Startup] SerialMode */
#define ZEL_WAIT_LINE_MASK          0x0010001Eu /* serial-line mode bits */
#define ZEL_WAIT_SIGNAL_FLAG_ONLY   0x00000020u /* signal mode 0 */
#define ZEL_WAIT_SIGNAL_POLL        0x00000040u /* signal mode 1 */
#define ZEL_WAIT_SIGNAL_SET_EVENT   0x00000080u /* signal mode 2 */
#define ZEL_WAIT_SIGNAL_ASYNC       0x00000200u /* signal mode 4 */
#define ZEL_WAIT_SIGNAL_FLAG_ONLY_5 0x00000400u /* signal mode 5 */
#define ZEL_WAIT_SIGNAL_STREAM      0x00004000u /* signal mode 6 */
#define ZEL_WAIT_SIGNAL_TEVENT      0x00080000u /* signal mode 7 */
#define ZEL_WAIT_EVENT_PLAIN        0x00000800u
#define ZEL_WAIT_EVENT_PLAIN_2      0x00001000u
#define ZEL_WAIT_EVENT_MESSAGES     0x00002000u /* message-aware wait */
#define ZEL_WAIT_KEEP_THREAD        0x00008000u
#define ZEL_WAIT_PUMP_ON_CLOSE      0x00010000u
#define ZEL_WAIT_MASK_IN_THREAD     0x00020000u
#define ZEL_WAIT_REPLY_THREAD       0x00040000u

/* ---- Messages ----------------------------------------------------------- */
#define ZEL_WM_CLOSE          16    /* posted after a close request during a wait */
#define ZEL_MSG_DEFAULT     1034    /* the message number clients usually choose */
#define ZEL_MSG_BREAK_SENT  2029    /* an incomplete transmission ended in a break */
/* first message parameter of a notification: the controller number (0 for
   the library's own, ZelControllerNumberH for the others), or one of these */
#define ZEL_NOTIFY_BREAK      21
#define ZEL_NOTIFY_LINE_ERROR 24

/* ---- Message boxes ------------------------------------------------------ */
#define ZEL_MB_OK              0x00u
#define ZEL_MB_OKCANCEL        0x01u
#define ZEL_MB_YESNO           0x04u
#define ZEL_MB_ICONERROR       0x10u
#define ZEL_MB_ICONWARNING     0x30u
#define ZEL_MB_ICONINFORMATION 0x40u
#define ZEL_IDOK     1
#define ZEL_IDCANCEL 2
#define ZEL_IDYES    6
#define ZEL_IDNO     7

/* A window is any non-zero value the application chooses (a widget
   pointer serves). */
typedef intptr_t ZelWindow;

/* ---- Windows and posted messages --------------------------------------- */
typedef intptr_t (*ZelWindowProc)(void* context, ZelWindow window, unsigned message,
                                  intptr_t wParam, intptr_t lParam);
/* Registers (or replaces; a null proc removes) the procedure of a window.
   Returns 0, or ZEL_ERR_PARAMETER for window 0. */
ZELCOMM_API int ZelSetWindowProc(ZelWindow window, ZelWindowProc proc, void* context);
/* Delivers every queued message on the calling thread, in order; returns
   the number delivered. */
ZELCOMM_API int ZelDispatchMessages(void);
/* A descriptor that is readable while messages are queued (for poll,
   QSocketNotifier, GLib, asyncio). Owned by the library; do not close it. */
ZELCOMM_API int ZelMessageFd(void);

/* The host toolkit's own event processing, called by every library wait
   that pumps messages. Returns non-zero when the user asked to close a
   window meanwhile and names it in *closeWindow. */
typedef int (*ZelEventPump)(void* context, ZelWindow* closeWindow);
ZELCOMM_API void ZelSetEventPump(ZelEventPump pump, void* context);

/* Shows a message box and returns the answer (ZEL_IDOK, ...). Without a
   handler the library writes "caption: text" to standard error and the
   answer is 0. */
typedef int (*ZelMessageBoxHandler)(void* context, ZelWindow owner, const char* text,
                                    const char* caption, unsigned type);
ZELCOMM_API void ZelSetMessageBoxHandler(ZelMessageBoxHandler handler, void* context);

/**
 * @brief The settings file (ZELCOMM.INI) the library read.
 *
 * Looked for in this order, the first found is used: $ZELCOMM_INI (as it
 * is), the library's directory, the executable's directory,
 * $XDG_CONFIG_HOME/zelcomm/ (default ~/.config/zelcomm/), /etc/zelcomm/.
 * @return The path of that file; the empty string when none was found (the
 *         library then runs on its defaults). When none was found, or the
 *         file found cannot be read, ZelLastErrorText() afterwards says so:
 *         the places looked in, or the path and the system's reason. Never
 *         null; valid while the library is loaded.
 */
ZELCOMM_API const char* ZelConfigPath(void);

/**
 * @brief Where the diagnostic protocol Protocol.dat is written.
 *
 * While the protocol is on, the file being written; otherwise where it
 * would go: $ZELCOMM_PROTOCOL_DIR, else the executable's directory when it
 * can be written to, else $XDG_STATE_HOME/zelcomm/ (default
 * ~/.local/state/zelcomm/).
 * @return The full path. Never null; valid until the calling thread's next
 *         call of ZelProtocolPath.
 */
ZELCOMM_API const char* ZelProtocolPath(void);

/**
 * @brief The version of the library, "major.minor.patch".
 * @return A constant text. Never null.
 */
ZELCOMM_API const char* ZelLibraryVersion(void);

/* The reason for the most recent failing call made by the calling thread,
   in one line a user can act on (the path or address, the system's error
   text, a hint where one helps); empty after a call that succeeded. Valid
   until the thread's next call into the library. Never null. */
ZELCOMM_API const char* ZelLastErrorText(void);

/* ---- Controller handles --------------------------------------------------
   The flat calls drive the library's own controller (number 0). A program
   that drives several controllers creates one handle per controller and
   calls the handle forms: the flat call's name with "H" appended, the
   handle first, then the flat call's arguments (ExecuteCommandH(c, "?pos",
   1, reply), GetPosAExH(c, pos, 1, size)). A handle form behaves as its
   flat call does on the library's own controller, with the codes and
   reasons of the flat call; in addition it returns ZEL_ERR_HANDLE when the
   handle is null, destroyed or from another load of the library. A new
   controller takes the settings of [Startup] like the library's own
   (model, connect texts, time-out, XON/XOFF; InitControllerH's port, baud
   rate and axes of 0 take the configured defaults), but never Mode=DEMO:
   ZelSetDemoH puts it in demo mode. */
typedef struct ZelController ZelController;

/* Creates a controller, not connected, and stores its handle in
   *controller (null on failure). */
ZELCOMM_API int ZelCreateController(ZelController** controller);
/* Closes the controller's line (without sending the disconnect string when
   a command still waits) and destroys it. A command waiting on it in
   another thread ends at once with ZEL_ERR_HANDLE; the handle is invalid
   from the call on. Destroying a handle twice returns ZEL_ERR_HANDLE. */
ZELCOMM_API int ZelDestroyController(ZelController* controller);
/* The controller's number (1, 2, ...; never reused in the process, never
   21 or 24, the notifications' parameters): the
   first message parameter of its replies and notifications, and the tag
   "C<number>|" of its lines in the protocol. */
ZELCOMM_API int ZelControllerNumberH(ZelController* controller, int* number);
/* demo non-zero: the controller simulates a stage instead of opening a
   line; 0: it uses its line. Only while not connected (ZEL_ERR_BUSY
   otherwise). */
ZELCOMM_API int ZelSetDemoH(ZelController* controller, int demo);
/* Gives the controller its line by name: a device path (/dev/ttyUSB0,
   /dev/serial/by-id/...), tcp://host:port or rfc2217://host:port, opened by
   the next OpenControllerH instead of the port number's device. Null or ""
   returns to the port number. Only while not connected (ZEL_ERR_BUSY
   otherwise). Opening a line another controller of the process holds fails
   with ZEL_ERR_NOT_CONNECTED and a reason naming the line and the holder. */
ZELCOMM_API int ZelSetPortH(ZelController* controller, const char* line);

/* ---- Ports by name, the machine's serial ports, finding controllers ---- */
/* Names the device of port 1..8 for the rest of the run, before any [Ports]
   line: a device path (/dev/ttyUSB0, /dev/serial/by-id/...),
   tcp://host:port or rfc2217://host:port. Null or "" gives the port back to
   [Ports]. Takes effect at the next OpenController. Returns ZEL_ERR_PORT for
   other port numbers. A name that does not exist fails at OpenController,
   with a reason that names it and lists the serial ports there are. */
ZELCOMM_API int ZelSetPortName(int port, const char* name);

/* One serial port of the machine. Texts are empty where unknown. */
typedef struct ZelPortInfo {
    char device[128];        /* /dev/ttyUSB0 */
    char byId[256];          /* its /dev/serial/by-id link */
    char byPath[256];        /* its /dev/serial/by-path link */
    char driver[64];         /* ftdi_sio, cdc_acm, serial, ... */
    char usbId[16];          /* vendor:product, "0403:6001" */
    char serialNumber[128];  /* of the USB adapter */
    char manufacturer[128];
    char product[128];
    int accessError;         /* 0: this user may open it; else the errno */
    char accessHint[192];    /* what to do about accessError */
    int holderPid;           /* another process that has it open; 0: none seen */
    char holderCommand[64];
} ZelPortInfo;
/* Lists the machine's serial ports (built-in UART slots with no UART
   behind them are left out). Fills at most `capacity` entries of `ports`
   (null when capacity is 0) and sets *count to the number of ports there
   are, which may be more. */
ZELCOMM_API int ZelListPorts(ZelPortInfo* ports, int capacity, int* count);

/* A controller that answered ZelFindControllers. */
typedef struct ZelFoundController {
    char port[256];          /* the port as probed */
    int type;                /* ZEL_TYPE_* */
    char model[32];          /* Default, Varne-PC, Ulmeta, Prusk, ... */
    int singleAxis;          /* 1: the single-axis command set */
    int axes;
    int baudRate;            /* the rate it answered at; 0 on a raw TCP port */
    char firmware[64];       /* its version reply */
    char identify[80];       /* its identify reply */
} ZelFoundController;
/* Probes every serial port this user may open and no other process holds,
   plus the `extraCount` ports named in `extraPorts` (paths or network
   addresses), in parallel, for a controller: the connect string, identify
   and version of either command set, at each rate the models use. Sends no
   motion command; leaves every port with the settings it had and nothing
   pending. Returns within about timeoutMs (<= 0: 4000). Fills at most
   `capacity` entries of `found` and sets *count to the number found.
   `skipped` (may be null) receives the ports that were not probed or could
   not be opened, one line each with the reason, cut at skippedSize bytes.
   Needs no InitController and does not touch the library's own controller
   or its port. */
ZELCOMM_API int ZelFindControllers(const char* const* extraPorts, int extraCount, int timeoutMs,
                                   ZelFoundController* found, int capacity, int* count, char* skipped,
                                   size_t skippedSize);

/* ---- Set-up ------------------------------------------------------------- */
ZELCOMM_API int InitController(int type, int axes, int port, int baudRate,
                               ZelWindow window, unsigned message, unsigned waitMode);

/* Runs the connect sequence: opens the port, sends the connect string,
   identifies the controller, reads its version, announces the axes. */
ZELCOMM_API int OpenController(void);
/* Sends the disconnect string and closes the port. */
ZELCOMM_API int CloseController(void);
/* Shows the library version, the system and the connection state in a
   message box. */
ZELCOMM_API int ZelCommInfo(void);
/* Runs built-in test `test` (1..7) when `confirm` equals it: 1 a short
   conversation, 2 an unknown command, 3 a 20 s time-out (leaves the time-out
   at 200 ms), 4..6 the wait-for-reply thread, 7 its abort. */
ZELCOMM_API int ZelCommTest(int reserved, int test, int confirm);
/* Resets the port: ends a pending wait, drains and discards the input,
   clears line errors and the reply. */
ZELCOMM_API int ResetComm(void);

/* The handle forms of the calls above: the same call on the controller of
   `controller` (see "Controller handles"). */
ZELCOMM_API int InitControllerH(ZelController* controller, int type, int axes, int port,
                                int baudRate, ZelWindow window, unsigned message, unsigned waitMode);
ZELCOMM_API int OpenControllerH(ZelController* controller);
ZELCOMM_API int CloseControllerH(ZelController* controller);
ZELCOMM_API int ZelCommInfoH(ZelController* controller);
ZELCOMM_API int ZelCommTestH(ZelController* controller, int reserved, int test, int confirm);
ZELCOMM_API int ResetCommH(ZelController* controller);

/* ---- Commands and replies ---------------------------------------------- */
/* Sends one command line; with lines > 0 waits for that many reply lines
   and copies the reply into `reply` (at most 256 bytes). lines -1 validates
   the command against the command table and takes the reply count from it.
   In the asynchronous signal mode the call returns after sending and the
   reply is collected with GetReply. */
ZELCOMM_API int ExecuteCommand(const char* command, int lines, char* reply);
ZELCOMM_API int ExecuteCommandEx(const char* command, int lines, char* reply, size_t replySize);
/* Hands out the reply held now (at most 256 bytes); does not wait. */
ZELCOMM_API int GetReply(char* reply);
ZELCOMM_API int GetReplyEx(char* reply, size_t replySize);
/* 0: replies exactly as received; any other value: trimmed and converted. */
ZELCOMM_API int PreprocessReply(int flag);
/* 0: the system's decimal separator; 0xFF: no conversion; any other
   character: that character. */
ZELCOMM_API int SetDecimalSeparator(int separator);
/* Interrupts the controller with CTRL+C and resets the port. */
ZELCOMM_API int AbortCommand(void);

/* Checks a command line against the command table QUBRACOM.DAT (read from
   the current directory at model selection) for a controller with `axes`
   axes. Returns 1 when valid, with the command's reply lines in
   *replyLines; otherwise 2 unknown command or firmware version, 3 too few,
   4 too many arguments (or the command is longer than 260 characters or
   does not fit `size` once rebuilt), 5 argument not of its type, 6 below,
   7 above its range, 8 not in its list or arguments that do not fit
   together, 24 character not allowed in a number, 26 not for this axis
   count. *errorToken (at most 64 bytes) receives the token at fault for
   2, 5, 6, 7, 8, 24 and 26, *errorIndex its index (-1 for the others).
   The command is rebuilt in place, never beyond `size` bytes: decimal
   commas become points, "[13]"-style codes are decoded, tokens are joined
   by single blanks and numbers are rewritten. Without a loaded table
   returns 1 and changes nothing. Output pointers may be null.
   QCValidateEx takes the size of the error token's buffer. */
ZELCOMM_API int QCValidate(char* command, int size, int axes, int* replyLines, char* errorToken,
                           int* errorIndex);
ZELCOMM_API int QCValidateEx(char* command, int size, int axes, int* replyLines, char* errorToken,
                             int* errorIndex, size_t errorTokenSize);

/* The handle forms of the calls above: the same call on the controller of
   `controller` (see "Controller handles"). */
ZELCOMM_API int ExecuteCommandH(ZelController* controller, const char* command, int lines, char* reply);
ZELCOMM_API int ExecuteCommandExH(ZelController* controller, const char* command, int lines,
                                  char* reply, size_t replySize);
ZELCOMM_API int GetReplyH(ZelController* controller, char* reply);
ZELCOMM_API int GetReplyExH(ZelController* controller, char* reply, size_t replySize);
/* The reply held now exactly as received (line ends included), whatever
   PreprocessReply says for the process, without handing it out: unlike
   GetReply it neither ends the reply wait nor takes a streamed piece. For a
   client that checks whether an awaited reply is complete while other
   threads read their own controllers' replies. */
ZELCOMM_API int ZelGetRawReplyH(ZelController* controller, char* reply, size_t replySize);
ZELCOMM_API int AbortCommandH(ZelController* controller);
ZELCOMM_API int QCValidateH(ZelController* controller, char* command, int size, int axes,
                            int* replyLines, char* errorToken, int* errorIndex);
ZELCOMM_API int QCValidateExH(ZelController* controller, char* command, int size, int axes,
                              int* replyLines, char* errorToken, int* errorIndex, size_t errorTokenSize);

/* ---- Axis and motion calls (multi-axis models: Default, Varne-PC, Ulmeta) -
   Numbers pass in as texts ("25,00", "-5"; '.', ',' or the separator set
   with SetDecimalSeparator) and go to the controller as written. Commands
   that take one argument per axis use the first n arguments (n = axes count,
   1..4); the others may be null. Positions and limits are handed out by the
   rules of SetDecimalSeparator and PreprocessReply. In the asynchronous
   signal mode the calls return after sending; nothing is parsed or copied
   and output pointers may be null. Text outputs receive at most 256 bytes;
   the Ex forms take the size of every buffer they are given. */
ZELCOMM_API int Identify(char* reply);
ZELCOMM_API int IdentifyEx(char* reply, size_t replySize);
ZELCOMM_API int GetStatus(int* status);
ZELCOMM_API int GetError(int* error);
/* Modes 0..2 for each existing axis (ZEL_ERR_PARAMETER otherwise, before
   anything is sent). */
ZELCOMM_API int SetAxisMode(int mode1, int mode2, int mode3, int mode4);
ZELCOMM_API int GetAxisMode(int* mode1, int* mode2, int* mode3, int* mode4);
ZELCOMM_API int SetVelocity(const char* velocity);
ZELCOMM_API int GetVelocity(char* reply);
ZELCOMM_API int GetVelocityEx(char* reply, size_t replySize);
ZELCOMM_API int SetAcceleration(const char* acceleration);
ZELCOMM_API int GetAcceleration(char* reply);
ZELCOMM_API int GetAccelerationEx(char* reply, size_t replySize);
/* Joystick calls: Default and Ulmeta only. */
ZELCOMM_API int JoystickEnable(void);
ZELCOMM_API int JoystickDisable(void);
ZELCOMM_API int SetJoystickVelocity(const char* velocity);
ZELCOMM_API int GetJoystickVelocity(char* reply);
ZELCOMM_API int GetJoystickVelocityEx(char* reply, size_t replySize);
/* The current position of every axis becomes its zero. */
ZELCOMM_API int SetOrigin(void);
ZELCOMM_API int MoveAbsolute(const char* pos1, const char* pos2, const char* pos3, const char* pos4);
ZELCOMM_API int MoveRelative(const char* dist1, const char* dist2, const char* dist3, const char* dist4);
/* Wait without time-out until the move has ended. */
ZELCOMM_API int MoveAbsoluteAutoReply(const char* pos1, const char* pos2, const char* pos3,
                                      const char* pos4);
ZELCOMM_API int MoveRelativeAutoReply(const char* dist1, const char* dist2, const char* dist3,
                                      const char* dist4);
/* Reads all positions and hands out that of axis 1..n. */
ZELCOMM_API int GetPosAxis(int axis, char* pos);
ZELCOMM_API int GetPosAxisEx(int axis, char* pos, size_t posSize);
ZELCOMM_API int GetPos(char* pos1, char* pos2, char* pos3, char* pos4);
ZELCOMM_API int GetPosEx(char* pos1, char* pos2, char* pos3, char* pos4, size_t posSize);
ZELCOMM_API int ClearParameterStack(void);
/* Default and Ulmeta only. */
ZELCOMM_API int GetParamsOnStack(int* count);
/* Wait without time-out for the status that ends the run. */
ZELCOMM_API int Calibrate(void);
ZELCOMM_API int RangeMeasure(void);
ZELCOMM_API int GetLimits(char* low1, char* high1, char* low2, char* high2, char* low3, char* high3,
                          char* low4, char* high4);
ZELCOMM_API int GetLimitsEx(char* low1, char* high1, char* low2, char* high2, char* low3, char* high3,
                            char* low4, char* high4, size_t limitSize);

/* The handle forms of the calls above: the same call on the controller of
   `controller` (see "Controller handles"). */
ZELCOMM_API int IdentifyH(ZelController* controller, char* reply);
ZELCOMM_API int IdentifyExH(ZelController* controller, char* reply, size_t replySize);
ZELCOMM_API int GetStatusH(ZelController* controller, int* status);
ZELCOMM_API int GetErrorH(ZelController* controller, int* error);
ZELCOMM_API int SetAxisModeH(ZelController* controller, int mode1, int mode2, int mode3, int mode4);
ZELCOMM_API int GetAxisModeH(ZelController* controller, int* mode1, int* mode2, int* mode3, int* mode4);
ZELCOMM_API int SetVelocityH(ZelController* controller, const char* velocity);
ZELCOMM_API int GetVelocityH(ZelController* controller, char* reply);
ZELCOMM_API int GetVelocityExH(ZelController* controller, char* reply, size_t replySize);
ZELCOMM_API int SetAccelerationH(ZelController* controller, const char* acceleration);
ZELCOMM_API int GetAccelerationH(ZelController* controller, char* reply);
ZELCOMM_API int GetAccelerationExH(ZelController* controller, char* reply, size_t replySize);
ZELCOMM_API int JoystickEnableH(ZelController* controller);
ZELCOMM_API int JoystickDisableH(ZelController* controller);
ZELCOMM_API int SetJoystickVelocityH(ZelController* controller, const char* velocity);
ZELCOMM_API int GetJoystickVelocityH(ZelController* controller, char* reply);
ZELCOMM_API int GetJoystickVelocityExH(ZelController* controller, char* reply, size_t replySize);
ZELCOMM_API int SetOriginH(ZelController* controller);
ZELCOMM_API int MoveAbsoluteH(ZelController* controller, const char* pos1, const char* pos2,
                              const char* pos3, const char* pos4);
ZELCOMM_API int MoveRelativeH(ZelController* controller, const char* dist1, const char* dist2,
                              const char* dist3, const char* dist4);
ZELCOMM_API int MoveAbsoluteAutoReplyH(ZelController* controller, const char* pos1,
                                       const char* pos2, const char* pos3, const char* pos4);
ZELCOMM_API int MoveRelativeAutoReplyH(ZelController* controller, const char* dist1,
                                       const char* dist2, const char* dist3, const char* dist4);
ZELCOMM_API int GetPosAxisH(ZelController* controller, int axis, char* pos);
ZELCOMM_API int GetPosAxisExH(ZelController* controller, int axis, char* pos, size_t posSize);
ZELCOMM_API int GetPosH(ZelController* controller, char* pos1, char* pos2, char* pos3, char* pos4);
ZELCOMM_API int GetPosExH(ZelController* controller, char* pos1, char* pos2, char* pos3, char* pos4,
                          size_t posSize);
ZELCOMM_API int ClearParameterStackH(ZelController* controller);
ZELCOMM_API int GetParamsOnStackH(ZelController* controller, int* count);
ZELCOMM_API int CalibrateH(ZelController* controller);
ZELCOMM_API int RangeMeasureH(ZelController* controller);
ZELCOMM_API int GetLimitsH(ZelController* controller, char* low1, char* high1, char* low2,
                           char* high2, char* low3, char* high3, char* low4, char* high4);
ZELCOMM_API int GetLimitsExH(ZelController* controller, char* low1, char* high1, char* low2,
                             char* high2, char* low3, char* high3, char* low4, char* high4, size_t limitSize);

/* ---- Single-axis calls (single-axis models: Prusk, Fistra, Wendalo, Jovek)
   The axis number (1..axes count) is the last argument before the size of
   an Ex form. SetAxisModeA, GetAxisModeA, MoveAbsoluteA, GetPosA and
   GetLimitsA also serve the multi-axis models: there MoveAbsoluteA collects
   the target of axes 1..n-1 and the call for axis n moves all axes, and
   GetPosA reads all positions for axis 1 and hands out the stored position
   for the other axes. */
ZELCOMM_API int IdentifyA(char* reply, int axis);
ZELCOMM_API int IdentifyAEx(char* reply, int axis, size_t replySize);
ZELCOMM_API int GetStatusA(int* status, int axis);
ZELCOMM_API int GetErrorA(int* error, int axis);
ZELCOMM_API int SetAxisModeA(int mode, int axis);
ZELCOMM_API int GetAxisModeA(int* mode, int axis);
ZELCOMM_API int SetVelocityA(const char* velocity, int axis);
ZELCOMM_API int GetVelocityA(char* reply, int axis);
ZELCOMM_API int GetVelocityAEx(char* reply, int axis, size_t replySize);
ZELCOMM_API int SetAccelerationA(const char* acceleration, int axis);
ZELCOMM_API int GetAccelerationA(char* reply, int axis);
ZELCOMM_API int GetAccelerationAEx(char* reply, int axis, size_t replySize);
ZELCOMM_API int JoystickEnableA(int axis);
ZELCOMM_API int JoystickDisableA(int axis);
ZELCOMM_API int SetJoystickVelocityA(const char* velocity, int axis);
ZELCOMM_API int GetJoystickVelocityA(char* reply, int axis);
ZELCOMM_API int GetJoystickVelocityAEx(char* reply, int axis, size_t replySize);
ZELCOMM_API int SetOriginA(int axis);
ZELCOMM_API int MoveAbsoluteA(const char* pos, int axis);
ZELCOMM_API int MoveRelativeA(const char* dist, int axis);
ZELCOMM_API int MoveAbsoluteAutoReplyA(const char* pos, int axis);
ZELCOMM_API int MoveRelativeAutoReplyA(const char* dist, int axis);
ZELCOMM_API int GetPosA(char* pos, int axis);
ZELCOMM_API int GetPosAEx(char* pos, int axis, size_t posSize);
ZELCOMM_API int ClearParameterStackA(int axis);
ZELCOMM_API int GetParamsOnStackA(int* count, int axis);
ZELCOMM_API int CalibrateA(int axis);
ZELCOMM_API int RangeMeasureA(int axis);
ZELCOMM_API int GetLimitsA(char* low, char* high, int axis);
ZELCOMM_API int GetLimitsAEx(char* low, char* high, int axis, size_t limitSize);

/* The handle forms of the calls above: the same call on the controller of
   `controller` (see "Controller handles"). */
ZELCOMM_API int IdentifyAH(ZelController* controller, char* reply, int axis);
ZELCOMM_API int IdentifyAExH(ZelController* controller, char* reply, int axis, size_t replySize);
ZELCOMM_API int GetStatusAH(ZelController* controller, int* status, int axis);
ZELCOMM_API int GetErrorAH(ZelController* controller, int* error, int axis);
ZELCOMM_API int SetAxisModeAH(ZelController* controller, int mode, int axis);
ZELCOMM_API int GetAxisModeAH(ZelController* controller, int* mode, int axis);
ZELCOMM_API int SetVelocityAH(ZelController* controller, const char* velocity, int axis);
ZELCOMM_API int GetVelocityAH(ZelController* controller, char* reply, int axis);
ZELCOMM_API int GetVelocityAExH(ZelController* controller, char* reply, int axis, size_t replySize);
ZELCOMM_API int SetAccelerationAH(ZelController* controller, const char* acceleration, int axis);
ZELCOMM_API int GetAccelerationAH(ZelController* controller, char* reply, int axis);
ZELCOMM_API int GetAccelerationAExH(ZelController* controller, char* reply, int axis, size_t replySize);
ZELCOMM_API int JoystickEnableAH(ZelController* controller, int axis);
ZELCOMM_API int JoystickDisableAH(ZelController* controller, int axis);
ZELCOMM_API int SetJoystickVelocityAH(ZelController* controller, const char* velocity, int axis);
ZELCOMM_API int GetJoystickVelocityAH(ZelController* controller, char* reply, int axis);
ZELCOMM_API int GetJoystickVelocityAExH(ZelController* controller, char* reply, int axis, size_t replySize);
ZELCOMM_API int SetOriginAH(ZelController* controller, int axis);
ZELCOMM_API int MoveAbsoluteAH(ZelController* controller, const char* pos, int axis);
ZELCOMM_API int MoveRelativeAH(ZelController* controller, const char* dist, int axis);
ZELCOMM_API int MoveAbsoluteAutoReplyAH(ZelController* controller, const char* pos, int axis);
ZELCOMM_API int MoveRelativeAutoReplyAH(ZelController* controller, const char* dist, int axis);
ZELCOMM_API int GetPosAH(ZelController* controller, char* pos, int axis);
ZELCOMM_API int GetPosAExH(ZelController* controller, char* pos, int axis, size_t posSize);
ZELCOMM_API int ClearParameterStackAH(ZelController* controller, int axis);
ZELCOMM_API int GetParamsOnStackAH(ZelController* controller, int* count, int axis);
ZELCOMM_API int CalibrateAH(ZelController* controller, int axis);
ZELCOMM_API int RangeMeasureAH(ZelController* controller, int axis);
ZELCOMM_API int GetLimitsAH(ZelController* controller, char* low, char* high, int axis);
ZELCOMM_API int GetLimitsAExH(ZelController* controller, char* low, char* high, int axis, size_t limitSize);

#ifdef __cplusplus
}
#endif

#endif /* ZELCOMM_ZELCOMM_H */
