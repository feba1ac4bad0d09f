// The controller object: connection settings, axes, the reply being
// received, the synchronisation used to wait for it, connect texts, the
// simulated machine of demo mode and the last error.
//
// Members are public: the engine, the serial threads and the exported calls
// read and write them directly. Flags that the serial threads hand over to
// the caller's thread are atomic; the reply texts are guarded by
// mCReplyLock. Completion is always flagged (bCReplyComplete) before any
// signal is given.
#pragma once

#include "engine/demo_simulator.h"
#include "platform/zel_event.h"
#include "serial/serial_owner.h"

#include <zelcomm/zelcomm.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel {

class TKvSerial;
class KvVal;

// Interface kinds.
constexpr int kInterfaceSerial = 1;
constexpr int kInterfaceDemo = 4;

// Command-set bits.
constexpr uint8_t kCmdSetMulti = 1;
constexpr uint8_t kCmdSetSingle = 4;

// Model ids.
enum ModelId : uint8_t {
    kModelDefault = 0,
    kModelVarne = 1,
    kModelPrusk = 2,
    kModelFistra = 3,
    kModelWendalo = 4,
    kModelJovek = 5,
    kModelUlmeta = 6,
};

// Signal modes (ucCSignalMode): how reply completion is signalled and how
// the sender waits.
enum SignalMode : uint8_t {
    kSignalFlagOnly = 0,     // the flag only; the sender polls it
    kSignalPollFlag = 1,     // the flag; the sender polls it and pumps messages
    kSignalSetEvent = 2,     // the flag and SetEvent on hCEvent
    kSignalPulseEvent = 3,   // the flag and PulseEvent on hCEvent
    kSignalPostReply = 4,    // asynchronous: the reply converted, a message posted
    kSignalFlagOnly5 = 5,    // the flag only, as mode 0
    kSignalPostChunks = 6,   // asynchronous: a message for every chunk received
    kSignalTEvent = 7,       // the flag and the TEvent pCTEvent
};

// Event kinds (unCEventKind): how a wait on hCEvent waits.
constexpr unsigned kEventKindPlain = 0x800;      // WaitForSingleObject
constexpr unsigned kEventKindMessages = 0x2000;  // MsgWaitForMultipleObjects, pumping messages

// Control-word bits of KvCExecuteCommand.
constexpr unsigned kCtlLongTimeout = 0x8;          // wait nCLongTimeout
constexpr unsigned kCtlStatusAppended = 0x4;       // carried along: a status query was appended
constexpr unsigned kCtlInternal = 0x2000;          // polling command: not remembered, logged "PSI"
constexpr unsigned kCtlNoTimeout = 0x10000;        // wait without limit
constexpr unsigned kCtlLogGr = 0x100000;           // logged with the tag "GR"
constexpr int kCtlReplyLinesShift = 24;            // bits 24..31: reply lines expected
// Bits carried along and remembered with a command; no step tests them.
constexpr unsigned kCtlCarriedMark = 0x2;
constexpr unsigned kCtlPositionMark = 0x80;        // position and origin commands
constexpr unsigned kCtlCommandMark = 0x20000;
constexpr unsigned kCtlExtraMark = 0x40000;

// The reply-lines field of a control word (the count is taken modulo 256).
constexpr unsigned CtlReplyLines(int lines) { return static_cast<unsigned>(lines) << kCtlReplyLinesShift; }

// The control words the callers pass, apart from their reply lines.
// Caller commands, disconnect texts, identify and version.
constexpr unsigned kCtlCommand = kCtlCommandMark | kCtlStatusAppended | kCtlCarriedMark;
// Connect texts and the axis count announced while connecting.
constexpr unsigned kCtlConnectCommand = kCtlCommand | kCtlLongTimeout;
// A connect text with an expected reply text: that text ends the reply,
// the field of reply lines holds 4 all the same.
constexpr unsigned kCtlConnectWithReply = CtlReplyLines(4) | kCtlConnectCommand;
// Reading the positions and setting the origin.
constexpr unsigned kCtlPositionCommand = kCtlCommand | kCtlPositionMark;
// What a command record holds before its first command.
constexpr unsigned kCtlNoCommandYet = kCtlExtraMark | kCtlCommandMark | kCtlPositionMark;

// Scan codes of KvCScanReply: the values a reply holds and where they go.
enum ScanCode : int {
    kScanAllLimits = 3,      // lower and upper limit of every axis, axis 1 first
    kScanAllAxisModes = 8,   // the mode of every axis (values outside 0..2 become 0)
    kScanAxisMode = 12,      // the mode of the axis given
    kScanAllPositions = 25,  // the position of every axis
    kScanAxisLimits = 65,    // lower and upper limit of the axis given
};

// Baud-rate code table: code -> baud rate. Codes 0..9.
int BaudRateOfCode(int code);
// Baud rate -> code, or -1 when the rate is not in the table.
int CodeOfBaudRate(int baudRate);

// Whether a model (ids outside the catalogue: the default one) speaks the
// single-axis command set.
bool ModelSpeaksSingleAxis(int modelId);
// The connect string a command set and model use by default (single-axis:
// a template with "%d" for the axis number), and its reply.
std::string DefaultConnectString(bool singleAxis, int modelId);
std::string DefaultConnectReply();

class TAxis {
public:
    TAxis() = default;

    std::string sAName = "Unknown";
    int8_t ucAMode = 2;
    uint8_t ucAMode2 = 2;  // second mode byte
    double dAPos = 0;
    std::string sAPos;
    double dATarget = 0;
    double dALowLimit = 0;
    double dAHighLimit = 0;
    std::string sALowLimit;
    std::string sAHighLimit;
    double dAVersion = 1.0;
    std::string sAIdentify;
};

class TCommand {
public:
    TCommand() = default;
    std::string sText;
    unsigned unFlags = kCtlNoCommandYet;
};

class TController final : public SerialOwner {
public:
    explicit TController(int number);
    ~TController() override;
    TController(const TController&) = delete;
    TController& operator=(const TController&) = delete;

    int nCInterface = kInterfaceSerial;
    std::atomic<int> nCLastError{0};
    int nCNumber = 0;
    std::vector<std::unique_ptr<TAxis>> pCAxes;
    int nCPort = -1;
    std::string sCName;
    int nCDecimals = 5;
    int nCPosDecimals = 5;
    int nCLimitDecimals = 5;
    std::unique_ptr<TKvSerial> pCSerial;
    unsigned unCEventKind = kEventKindPlain;
    std::atomic<bool> bCWaitingForReply{false};
    std::atomic<bool> bCReplyComplete{false};
    uint8_t ucCCmdSet = kCmdSetMulti;
    std::atomic<uint8_t> ucCSignalMode{1};
    std::unique_ptr<Event> hCEvent;   // manual reset, non-signalled
    std::unique_ptr<Event> pCTEvent;  // manual reset, non-signalled (signal mode 7)
    std::string sCReply;
    std::string sCRawReply;
    ZelWindow hCWnd = 0;
    std::atomic<bool> bCTimeoutArmed{false};
    std::atomic<bool> bCConnected{false};
    std::atomic<bool> bCConnecting{false};
    // The first three words of the identify reply.
    std::string sCIdentifyWord1, sCIdentifyWord2, sCIdentifyWord3;
    // The two hexadecimal switch words of the identify reply.
    uint16_t usCSwitchWord1 = 0, usCSwitchWord2 = 0;
    int nCMachineType = 1;
    uint8_t ucCBaudCode = 4;
    int nCSwitchBits = 0;  // switch word 2 AND 0xC0
    bool bCUseDefaultConnect = true;
    std::string sCConnectString = "0 mode\r\nclear\r\n0 setioport\r\nm ge ge ge\r\n";
    std::string sCConnectReply = "0\r\n0\r\n";
    std::string sCDisconnectString;
    double dCVersion = 0;
    std::string sCIdentify;
    std::string sCVersionText;
    uint8_t ucCType = kModelDefault;
    std::string sCTypeName;
    int nCLongTimeout = 5000;
    int nCTimeout = 1000;
    std::atomic<bool> bCBreak{false};
    // The simulated controller of demo mode. Positions, modes and limits of
    // its axes are the library's axis records (dAPos, ucAMode, dALowLimit,
    // dAHighLimit): they are loaded before every command and the first two
    // stored back after it.
    demo::SimulatorState demoState;
    std::atomic<uint32_t> dwCDeadline{0};
    std::unique_ptr<TCommand> pCLastCommand;
    unsigned unCTimerId = 0;
    unsigned unCMessage = 0;
    unsigned unCWaitMode = 0;
    // Model mask for the command table (bit per model family).
    int nCModelMask = 1;

    // Guards sCReply and sCRawReply between the serial threads and the caller.
    std::mutex mCReplyLock;
    // Serialises reply scanning: the serial event thread and the caller's
    // second look after a time-out never scan at the same time.
    std::mutex mCScanLock;
    // Woken whenever a reply completes, a wait is terminated or CTRL+C is
    // sent, so that flag-polling waits sleep instead of spinning.
    std::unique_ptr<Event> pCWakeup;

    // Counts the releases of a waiting sender by KvCTerminateWaiting: a
    // sender that reads its reply itself waits on the line, not on the
    // event, and a flag-polling sender has no event; both see a release here.
    std::atomic<unsigned> waitReleases{0};

    // Copies of the reply texts taken under the lock.
    std::string Reply();
    std::string RawReply();

    int AxesCount() const { return static_cast<int>(pCAxes.size()); }
    bool SingleAxisCommands() const { return (ucCCmdSet & kCmdSetSingle) != 0; }

    void ZelClearData();
    bool IsVReplyComplete();

    // ---- Command execution ----------------------------------------------
    // Frames, transmits and waits for the reply of one command line. True
    // when sent and, where a reply is awaited synchronously, complete.
    bool KvCExecuteCommand(const std::string& text, unsigned controlWord,
                           const std::string& expectedReply = std::string());
    // The steps of KvCExecuteCommand after framing: transmission (or the
    // demo simulator; snapshot becomes the signal mode it simulates), the
    // wait in the signal mode (reader: the serial object this thread reads
    // the reply from, or null when the event thread scans it), and the
    // evaluation of the wait's result.
    bool Transmit(const std::string& line, int expectedLines, uint8_t& snapshot);
    uint32_t WaitForReply(uint8_t snapshot, int timeout, TKvSerial* reader);
    uint32_t WaitThroughReplyThread(int timeout);
    bool FinishCommand(uint32_t waitResult, const std::string& command, TKvSerial* reader);
    // Reads and clears the line's error state after an incomplete
    // transmission; false when the line reports an error.
    bool KvCheckCommError(unsigned& errorWord);
    // Dispatches queued messages and the host pump; false after a close request.
    bool KvCProcessMessages();
    // Logs the end of a wait while terminating and, after a close request
    // (a non-zero window), posts WM_CLOSE to that window.
    void KvCEndWaitTerminating(ZelWindow closeWindow);

    // ---- What the serial line reports and asks for (SerialOwner) ---------
    void OnLineEventChar() override { KvCOnEventChar(); }
    void OnLineBreak() override { KvCOnBreak(); }
    void OnLineError() override { KvCOnError(); }
    int LineWriteTimeoutMs() const override { return nCTimeout; }
    int LineConnectTimeoutMs() const override { return nCLongTimeout; }
    int LineBaudRate() const override { return BaudRateOfCode(ucCBaudCode); }
    bool LineIsSimulated() const override { return nCInterface == kInterfaceDemo; }
    int LineOwnerNumber() const override { return nCNumber; }
    // Wakes a sender that waits for its reply (a flag-polling wait, a
    // sender reading the line itself) to look at its state again.
    void WakeWaitingSender();

    // ---- Reply scanning (the thread that reads the line, or the caller in
    // demo mode) ---------------------------------------------------------
    void KvCOnEventChar();
    int KvCCheckEvChars(const std::string& text);
    void KvCSetSignalState();
    void KvCOnBreak();
    void KvCOnError();
    bool KvCVerifyTimeout(uint32_t& waitResult);
    void KvCTerminateWaiting();
    std::string KvCReadReceived();
    bool KvCSetInterfaceKind(int kind);

    // ---- Reply parsing ----------------------------------------------------
    // scanCode: a ScanCode; axisIndex is the 0-based axis for the codes of
    // one axis and -1 otherwise.
    bool KvCScanReply(int scanCode, int axisIndex);
    bool KvSaveReply(int replyKind, int axisIndex);

    // ---- Port reset and abort --------------------------------------------
    bool KvCResetPort(int count);
    void KvCBreak();

    // ---- Connection ---------------------------------------------------------
    // The connect sequence; the result is bCConnected.
    bool KvCConnect(int argument);
    // Prepares and opens the port for interface kind `kind` (0: nCInterface).
    bool KvCSetupInterface(int kind);
    bool KvCDisconnect(int keep);
    bool KvCCOMDisConnect();
    void KvCSendDisconnectString();
    // 1 accepted, 0 refused, -1 unknown model with an old version word.
    // Trailing blanks and line ends are removed from `text` in place.
    int KvCCheckIdentifyString(std::string& text, int axisIndex);
    bool ProcessDIPSettings(const std::string& text);

    // ---- Positions and origin ---------------------------------------------
    bool KvCGetPos();
    bool KvCSetOrigin(int axisIndex);

    // ---- Demo-mode simulator ----------------------------------------------
    // Answers a transmission as a controller of the selected command set
    // would (demo::AnswerCommand on demoState), sleeps for the transfer or
    // motion time on the library clock and runs the event-character handler.
    bool KvCProcessDemoCommand(const std::string& command, int expectedReplyLines, uint8_t unused = 0);
    // The controller's settings and axis records into demoState (axes added
    // since the last command start fresh), and positions and modes back.
    void KvCLoadDemoState();
    void KvCStoreDemoState();
    // Simulated time of demo mode, passed in the caller's thread. With a
    // host event pump set it passes in slices of the pump interval, so the
    // application keeps painting, and a close request ends it early as it
    // ends a wait on the line.
    void KvCDemoSleep(uint32_t ms);

    // Applies a wait-mode word (0xFFFFFFFF: [Startup] "SerialMode" of the
    // configuration): signal mode, event kind, serial-line mode.
    void KvCSetWaitMode(unsigned word);

    // Model selection.
    void KvCSetControllerType(int modelId);
    void KvCSelectModelByName(const std::string& name);
    void KvCSelectModelByType(int typeBit);
    bool KvCBuildGetStatusString();
    // Copy of templ with every "%d" replaced by axisIndex + 1.
    static std::string KvCExpandAxisNumber(const std::string& templ, int axisIndex);

    // The command validator: created by the first model selection that finds
    // QUBRACOM.DAT in the current directory, its table reloaded at every
    // model selection after that.
    std::unique_ptr<KvVal> pCValidator;
    // Set once a command table has been read: ExecuteCommand validates only then.
    bool bCTableLoaded = false;
    // The version the command table's conditions are compared with: the
    // one read while connecting (1.0 at least for the single-axis models
    // and Varne-PC).
    std::atomic<double> dCTableVersion{0.0};
};

}  // namespace zel
