// Command execution: framing, calibration rewriting, transmission (or the
// demo simulator), and the wait for the reply in the selected signal mode.
//
// While a synchronous command waits for its reply on a serial line, the
// sending thread reads the line and scans the reply itself
// (TKvSerial::BeginCallerRead), so that a reply needs no hand-over between
// threads. Each signal mode's wait is written once for both ways a reply
// reaches the sender: a turn of the wait either waits on the mode's event
// (the serial event thread or the demo simulator scans and signals) or waits
// on the line and reads it; the scanner signals the same way in both.
#include "engine/controller.h"

#include "platform/zel_clock.h"
#include "platform/zel_messages.h"
#include "platform/zel_serial_port.h"
#include "serial/kv_serial.h"
#include "support/error_report.h"
#include "support/library_state.h"
#include "support/number_text.h"
#include "support/protocol_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

namespace zel {

namespace {

// Command lines are framed in a buffer of 256 characters: 255 and the zero.
constexpr size_t kLineBufferSize = 256;
// Host pumps are called at least this often while a wait pumps messages.
constexpr uint32_t kPumpSliceMs = 20;
// A wait result of our own: the wait has ended the command already (a close
// request, the controller disconnected, the wait-for-reply thread failed).
constexpr uint32_t kWaitGaveUp = 0xFFFF0001u;
// On a virtual clock a wait on the line gives the line this much real time
// before its time passes at once, as an event wait does.
constexpr int kVirtualGraceMs = 1;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True once the tick count has passed the deadline (wrapping arithmetic).
bool Passed(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }

// True once the tick count has reached the deadline. A wait that ran out its
// whole time-out may end within the deadline's own millisecond.
bool Reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

uint32_t Remaining(uint32_t now, uint32_t deadline) {
    return Passed(now, deadline) ? 0 : deadline - now;
}

// The last blank-separated token of a line and the integer of the token
// before it (0 when there is none).
void LastTokens(const std::string& line, std::string& last, int& number) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) tokens.emplace_back(line, start, i - start);
    }
    last = tokens.empty() ? std::string() : tokens.back();
    number = 0;
    if (tokens.size() >= 2) {
        const long value = std::strtol(tokens[tokens.size() - 2].c_str(), nullptr, 10);
        number = (value > 0x7FFFFFFFL || value < -0x7FFFFFFFL) ? 0 : static_cast<int>(value);
    }
}

void TrimLineEnd(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

}  // namespace

bool TController::KvCProcessMessages() {
    LibraryState& s = State();
    ZelWindow closeWindow = 0;
    bool closeRequest = CallHostPump(closeWindow);
    if (!closeRequest) {
        PostedMessage msg;
        while (!s.terminating && PeekMessage(msg)) {
            KvGProtLog("[ProcessMessages: HWND=0x%x, Message=0x%x, WParam=0x%x, LParam=0x%x]\r\n",
                       static_cast<intptr_t>(msg.window), static_cast<int>(msg.message),
                       static_cast<int>(msg.wParam), static_cast<int>(msg.lParam), kLogTrace);
            DispatchMessage(msg);
        }
    } else {
        s.terminating = true;
    }
    if (!s.terminating) return true;
    KvCEndWaitTerminating(closeRequest ? closeWindow : 0);
    bCWaitingForReply = false;
    return false;
}

void TController::KvCEndWaitTerminating(ZelWindow closeWindow) {
    KvGProtLog("[Terminating while waiting for Reply: HWND=0x%x, Message=0x%x, WParam=0x%x, LParam=0x%x]\r\n",
               static_cast<intptr_t>(closeWindow), ZEL_WM_CLOSE, nCNumber, 0, kLogTrace);
    if (closeWindow) PostMessage(closeWindow, ZEL_WM_CLOSE, nCNumber, 0);
}

namespace {

// Separators become '.', the text ends at its first zero character (as a C
// text would).
std::string NormalizedCommand(const std::string& text, char userSeparator) {
    std::string command = text;
    for (char& ch : command)
        if (ch == '.' || ch == ',' || ch == userSeparator) ch = '.';
    const size_t zero = command.find('\0');
    if (zero != std::string::npos) command.resize(zero);
    return command;
}

void LogRewrite(bool calibrating) {
    KvGProtLog(calibrating ? "[TController::KvCExecuteCommand(), calibrating]\r\n"
                           : "[TController::KvCExecuteCommand(), range measuring]\r\n",
               kLogTrace);
}

// The thread that sent a command reads the line for the life of the command.
class CallerReadScope {
public:
    CallerReadScope(TKvSerial& serial, bool wanted) : serial_(wanted && serial.BeginCallerRead() ? &serial : nullptr) {}
    ~CallerReadScope() {
        if (serial_) serial_->EndCallerRead();
    }
    CallerReadScope(const CallerReadScope&) = delete;
    CallerReadScope& operator=(const CallerReadScope&) = delete;
    // The serial object this thread reads, or null.
    TKvSerial* Reader() const { return serial_; }

private:
    TKvSerial* serial_;
};

// The wait for one command's reply.
class ReplyWait {
public:
    ReplyWait(TController& c, TKvSerial* reader, int timeout)
        : c_(c), reader_(reader), armed_(c.bCTimeoutArmed), timeout_(timeout), releases_(c.waitReleases) {}

    // One wait per signal mode; each returns a wait result or kWaitGaveUp.
    uint32_t ForFlag();
    uint32_t ForEvent();
    uint32_t ForEventOrMessage();
    uint32_t ForTEvent();

private:
    bool Complete() const { return c_.bCReplyComplete || c_.bCBreak; }
    // A wait also ends when KvCTerminateWaiting releases it.
    bool CompleteOrReleased() const { return Complete() || c_.waitReleases != releases_; }
    uint32_t Timeout() const { return armed_ ? static_cast<uint32_t>(timeout_) : kInfinite; }
    // One turn: at most ms (kInfinite: no limit) until done() holds or, with
    // messages, a message is posted. Results as Event::Wait / WaitOrMessage.
    uint32_t Turn(Event& event, uint32_t ms, bool messages, const std::function<bool()>& done);
    uint32_t SingleTurn(Event& event, uint32_t ms, bool messages, const std::function<bool()>& done);
    uint32_t ReadTurn(uint32_t ms, bool messages, const std::function<bool()>& done);

    TController& c_;
    TKvSerial* reader_;
    const bool armed_;
    const int timeout_;
    const unsigned releases_;
    bool waitedLong_ = false;
};

uint32_t ReplyWait::Turn(Event& event, uint32_t ms, bool messages, const std::function<bool()>& done) {
    // With the protocol on, the call's lines are held back until it returns:
    // a reply that takes longer than a moment gets them written first.
    if (!waitedLong_ && ms > kProtocolMomentMs && ProtocolOn()) {
        const uint32_t r = SingleTurn(event, kProtocolMomentMs, messages, done);
        if (r != kWaitTimeout) return r;
        waitedLong_ = true;
        ProtocolLongWait();
        if (ms != kInfinite) ms -= kProtocolMomentMs;
    }
    return SingleTurn(event, ms, messages, done);
}

uint32_t ReplyWait::SingleTurn(Event& event, uint32_t ms, bool messages, const std::function<bool()>& done) {
    if (reader_) return ReadTurn(ms, messages, done);
    return messages ? event.WaitOrMessage(ms, done) : event.Wait(ms, done);
}

uint32_t ReplyWait::ReadTurn(uint32_t ms, bool messages, const std::function<bool()>& done) {
    Clock& clock = CurrentClock();
    const bool limited = ms != kInfinite;
    const bool virtualTime = limited && clock.IsVirtual();
    const uint32_t start = clock.TickCount();
    for (;;) {
        if (done()) return kWaitObject0;
        if (messages && QueuedMessageCount() > 0) return kWaitMessage;
        int turnMs = -1;
        if (limited) {
            const uint32_t elapsed = clock.TickCount() - start;
            if (elapsed >= ms) return kWaitTimeout;
            turnMs = virtualTime ? kVirtualGraceMs : static_cast<int>(ms - elapsed);
        }
        const unsigned woke = reader_->CallerReadTurn(turnMs, messages);
        if (woke & kPortFailed) return kWaitFailed;
        if (woke == 0 && virtualTime && !done()) {
            // Nothing happened: the simulated time passes at once.
            const uint32_t elapsed = clock.TickCount() - start;
            if (elapsed < ms) clock.Advance(ms - elapsed);
            return kWaitTimeout;
        }
    }
}

uint32_t ReplyWait::ForFlag() {
    KvGProtLog("[TController%d::Waiting for Flag to be set]\r\n", c_.nCNumber, kLogTrace);
    const std::function<bool()> done = [this] { return CompleteOrReleased(); };
    uint32_t result = kWaitAbandoned;
    while (result != kWaitObject0 && result != kWaitTimeout) {
        c_.pCWakeup->Reset();
        if (!c_.KvCProcessMessages()) return kWaitGaveUp;
        if (State().terminating || !c_.pCSerial || !(c_.bCConnected || c_.bCConnecting)) {
            c_.bCTimeoutArmed = false;
            c_.bCWaitingForReply = false;
            return kWaitGaveUp;
        }
        const uint32_t now = TickCount();
        if (CompleteOrReleased()) {
            result = kWaitObject0;
        } else if (armed_ && Passed(now, c_.dwCDeadline)) {
            result = kWaitTimeout;
        } else {
            uint32_t slice = armed_ ? Remaining(now, c_.dwCDeadline) + 1 : kInfinite;
            if (HasEventPump() && slice > kPumpSliceMs) slice = kPumpSliceMs;
            Turn(*c_.pCWakeup, slice, true, done);
        }
    }
    const uint8_t mode = c_.ucCSignalMode;
    if ((mode == kSignalSetEvent || mode == kSignalPulseEvent) && c_.hCEvent) c_.hCEvent->Reset();
    KvGProtLog("[TController%d::Waiting for Flag to be set, done]\r\n", c_.nCNumber, kLogTrace);
    return result;
}

uint32_t ReplyWait::ForEventOrMessage() {
    KvGProtLog("[Waiting for Event(%d ms), MsgWaitForMultipleObjects]\r\n", armed_ ? timeout_ : -1, kLogTrace);
    const std::function<bool()> done = [this] { return CompleteOrReleased(); };
    uint32_t result;
    for (;;) {
        const uint32_t remaining = armed_ ? Remaining(TickCount(), c_.dwCDeadline) : kInfinite;
        const uint32_t slice = HasEventPump() && remaining > kPumpSliceMs ? kPumpSliceMs : remaining;
        const uint32_t r = Turn(*c_.hCEvent, slice, true, done);
        if (r == kWaitObject0) {
            result = kWaitObject0;
            break;
        }
        if (r == kWaitFailed) {
            KvGProtLog("[dwMyWaitResult == 0xFFFFFFFF]\r\n", kLogTrace);
            result = kWaitFailed;
            break;
        }
        if (r == kWaitMessage) KvGProtLog("[dwMyWaitResult == WAIT_OBJECT_0 + 1]\r\n", kLogTrace);
        if (!c_.KvCProcessMessages()) return kWaitGaveUp;
        // A turn that ran out the remaining time ends the wait at the
        // deadline's own millisecond (on a virtual clock time stands still).
        const uint32_t now = TickCount();
        if (armed_ && (Passed(now, c_.dwCDeadline) || (r == kWaitTimeout && Reached(now, c_.dwCDeadline)))) {
            result = kWaitTimeout;
            break;
        }
    }
    c_.hCEvent->Reset();
    KvGProtLog("[TController%d::Waiting for Event done, Result=%d]\r\n", c_.nCNumber, static_cast<int>(result),
               kLogTrace);
    return result;
}

uint32_t ReplyWait::ForEvent() {
    KvGProtLog("[TController%d::Waiting for Event(%d ms), WaitForSingleObject]\r\n", c_.nCNumber,
               armed_ ? timeout_ : -1, kLogTrace);
    const uint32_t result = Turn(*c_.hCEvent, Timeout(), false, [this] { return CompleteOrReleased(); });
    c_.hCEvent->Reset();
    KvGProtLog("[TController%d::Waiting for Event done, Result=%d]\r\n", c_.nCNumber, static_cast<int>(result),
               kLogTrace);
    return result;
}

uint32_t ReplyWait::ForTEvent() {
    KvGProtLog("[Waiting for TEvent(%d ms), WaitForSingleObject]\r\n", armed_ ? timeout_ : -1, kLogTrace);
    const uint32_t result = Turn(*c_.pCTEvent, Timeout(), false, [this] { return CompleteOrReleased(); });
    if (c_.hCEvent) c_.hCEvent->Reset();
    // The event is manual-reset: leave it clear for the next command.
    c_.pCTEvent->Reset();
    KvGProtLog("[Waiting for TEvent done, Result=%d]\r\n", static_cast<int>(result), kLogTrace);
    return result;
}

// Calibration and range measuring run long and answer only with a status:
// the status query is appended where it is missing, one reply line is
// expected and the wait has no time-out. False when the rewritten line is
// too long.
bool RewriteLongRunning(TController& c, std::string& line, unsigned& controlWord, int& expectedLines,
                        bool expectsText) {
    if (c.SingleAxisCommands()) {
        std::string last;
        int axis = 0;
        LastTokens(line, last, axis);
        char ending[64];
        std::snprintf(ending, sizeof ending, "0 %d nr %d nst\r\n", axis, axis);
        if (line.size() > std::strlen(ending) && EndsWith(line, ending)) controlWord |= kCtlNoTimeout;
        const bool calibrating = last == "ncal\r\n" || last == "ncalibrate\r\n";
        const bool measuring = last == "nrm\r\n" || last == "nrangemeasure\r\n";
        if ((!calibrating && !measuring) || expectsText) return true;
        std::string stripped = line;
        TrimLineEnd(stripped);
        std::string rewritten = stripped + " " + std::to_string(axis) + " nst\r\n";
        if (rewritten.size() >= kLineBufferSize) return false;
        line = rewritten;
        expectedLines = 1;
        controlWord |= kCtlNoTimeout | kCtlStatusAppended;
        LogRewrite(calibrating);
        return true;
    }
    std::string autoReply = "0";
    for (int i = 1; i < c.AxesCount(); ++i) autoReply += " 0";
    autoReply += " r st\r\n";
    if (line.size() > 7 && EndsWith(line, autoReply)) controlWord |= kCtlNoTimeout;
    if ((line[0] != 'c' && line[0] != 'r') || expectsText) return true;
    const bool calibrating = line == "cal\r\n" || line == "cal st\r\n";
    const bool measuring = line == "rm\r\n" || line == "rm st\r\n";
    if (!calibrating && !measuring) return true;
    if (line == "cal\r\n") line = "cal st\r\n";
    if (line == "rm\r\n") line = "rm st\r\n";
    expectedLines = 1;
    controlWord |= kCtlNoTimeout | kCtlStatusAppended;
    LogRewrite(calibrating);
    return true;
}

void LogOutgoing(const std::string& line, unsigned controlWord, int expectedLines, const std::string& expectedReply) {
    const int tick = static_cast<int>(TickCount());
    if (controlWord & kCtlLogGr)
        KvGProtLog("[Out GR %d (%d exp.):%s]\r\n", tick, expectedLines, line.c_str(), kLogTrace);
    else if (!(controlWord & kCtlInternal))
        KvGProtLog("[Out V%d (%d/%s exp.):%s]\r\n", tick, expectedLines, expectedReply.c_str(), line.c_str(),
                   kLogTrace);
    else
        KvGProtLog("[Out PSI %d (%d exp.):%s]\r\n", tick, expectedLines, line.c_str(), kLogTrace);
}

// The time-out a control word asks for; 0 when none.
int TimeoutOf(const TController& c, unsigned controlWord) {
    if (controlWord & kCtlLongTimeout) return c.nCLongTimeout;
    if (controlWord & kCtlNoTimeout) return 0;
    return c.nCTimeout;
}

}  // namespace

bool TController::KvCExecuteCommand(const std::string& text, unsigned controlWord,
                                    const std::string& expectedReply) {
    KvGProtLog("[TController%d::KvCExecuteCommand(0x%.08x)]\r\n", nCNumber, static_cast<int>(controlWord),
               kLogTrace);
    // The scanner sets the completion flag of the previous command before it
    // sets or pulses that command's events; its caller may have returned in
    // between. Let that scan finish before this command clears the flag and
    // the events, or its late signal would end this command's wait before
    // the reply (found as "complete" = false: a lost reply).
    { std::lock_guard<std::mutex> scan(mCScanLock); }
    nCLastError = 0;
    bCReplyComplete = false;
    uint8_t snapshot = ucCSignalMode;
    if (!(controlWord & kCtlInternal)) {
        pCLastCommand->sText = text;
        pCLastCommand->unFlags = controlWord;
    }

    // Framing: the controller always receives '.' as decimal separator, and
    // every line ends with CR LF.
    const std::string command = NormalizedCommand(text, State().decSepChar);
    std::string line = command;
    if (!EndsWith(line, "\r\n")) line += "\r\n";
    if (line.size() >= kLineBufferSize) {
        // Cutting would send a different command: refuse the whole line.
        KvGProtLog("[TController%d::KvCExecuteCommand, command longer than %d characters]\r\n", nCNumber,
                   static_cast<int>(kLineBufferSize - 1), kLogError);
        nCLastError = ZEL_ERR_PARAMETER;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mCReplyLock);
        sCReply.clear();
    }
    int expectedLines = static_cast<int>(controlWord >> kCtlReplyLinesShift);
    if (!RewriteLongRunning(*this, line, controlWord, expectedLines, !expectedReply.empty())) {
        nCLastError = ZEL_ERR_PARAMETER;
        return false;
    }
    pCSerial->SetExpectedReply(expectedReply);
    if (!expectedReply.empty()) expectedLines = -1;
    LogOutgoing(line, controlWord, expectedLines, expectedReply);

    pCWakeup->Reset();
    pCTEvent->Reset();
    // A set left by the previous command's late signal (see above).
    if (hCEvent) hCEvent->Reset();

    // The reply of a synchronous command on the line is read by this thread.
    const bool serial = nCInterface != kInterfaceDemo;
    const bool throughReplyThread = serial && (pCSerial->unWaitMode & ZEL_WAIT_REPLY_THREAD);
    const bool synchronous = snapshot != kSignalPostReply && snapshot != kSignalPostChunks;
    CallerReadScope reading(*pCSerial, serial && synchronous && !throughReplyThread && expectedLines != 0);
    // Nothing that came before the command is part of its reply. Whole lines
    // the event thread scanned meanwhile went with the reply text cleared
    // above; what the line still holds (a transport may have taken it from
    // the socket while writing, unseen by the event thread) is read now, and
    // what ends no line (noise, a reply cut short) waits in the queue: both
    // are dropped.
    if (serial) {
        if (TKvSerial* reader = reading.Reader()) reader->CallerReadTurn(0, false);
        std::lock_guard<std::mutex> scan(mCScanLock);
        const size_t stale = pCSerial->DropUnscannedInput();
        std::lock_guard<std::mutex> lock(mCReplyLock);
        if (stale || !sCReply.empty())
            KvGProtLog("[TController%d::KvCExecuteCommand, %d stale bytes dropped]\r\n", nCNumber,
                       static_cast<int>(stale + sCReply.size()), kLogTrace);
        sCReply.clear();
    }
    if (!Transmit(line, expectedLines, snapshot)) return false;
    bCBreak = false;

    if (snapshot == kSignalPostChunks || expectedLines == 0) return true;
    if (!IsVReplyComplete()) bCWaitingForReply = true;
    if (snapshot == kSignalPostReply) return true;

    const int timeout = TimeoutOf(*this, controlWord);
    if (timeout > 0) dwCDeadline = TickCount() + static_cast<uint32_t>(timeout);
    bCTimeoutArmed = timeout > 0;
    const uint32_t waitResult = throughReplyThread ? WaitThroughReplyThread(timeout)
                                                   : WaitForReply(snapshot, timeout, reading.Reader());
    if (waitResult == kWaitGaveUp) return false;
    return FinishCommand(waitResult, command, reading.Reader());
}

bool TController::Transmit(const std::string& line, int expectedLines, uint8_t& snapshot) {
    if (nCInterface == kInterfaceDemo) {
        if (snapshot != kSignalPostReply) snapshot = kSignalPollFlag;
        KvCProcessDemoCommand(line, expectedLines, snapshot);
        // A close request during the simulated time ends the command as it
        // ends a wait on the line.
        if (State().terminating) {
            bCWaitingForReply = false;
            return false;
        }
        return true;
    }
    if (expectedLines != 0) bCWaitingForReply = true;
    int written = 0;
    if (!pCSerial->TransmitText(line, expectedLines, written)) {
        KvGProtLog("[TController%d::KvCExecuteCommand, WriteFile-Error]\r\n", nCNumber, kLogError);
        bCWaitingForReply = false;
        return false;
    }
    KvGProtLog("[TController%d::KvCExecuteCommand, Transmit done]\r\n", nCNumber, kLogTrace);
    unsigned errorWord = 0;
    if (written < static_cast<int>(line.size()) && !KvCheckCommError(errorWord)) {
        bCWaitingForReply = false;
        KvGProtLog("[TController::KvCExecuteCommand, KvCheckCommError returned false]\r\n", kLogTrace);
        return false;
    }
    return true;
}

uint32_t TController::WaitThroughReplyThread(int timeout) {
    const bool armed = bCTimeoutArmed;
    KvGProtLog("[Calling KvSerial->WaitForReplyThread::RunWaitForReply(%d ms)]\r\n", armed ? timeout : -1,
               kLogTrace);
    bool ran = false;
    try {
        ran = pCSerial->RunWaitForReply(armed ? timeout : -1);
    } catch (const std::exception&) {
        ran = false;
    }
    KvGProtLog("[KvSerial->WaitForReplyThread::RunWaitForReply returned]\r\n", kLogTrace);
    // The run ends when the reply is complete, the wait was released or
    // the time-out passed; the outcome is judged like any other wait.
    if (IsVReplyComplete() || (ran && (!armed || !Reached(TickCount(), dwCDeadline)))) return kWaitObject0;
    if (ran) return kWaitTimeout;
    bCWaitingForReply = false;
    nCLastError = ZEL_ERR_WAIT_FAILED;
    return kWaitGaveUp;
}

uint32_t TController::WaitForReply(uint8_t snapshot, int timeout, TKvSerial* reader) {
    const bool armed = bCTimeoutArmed;
    const bool eventMode = snapshot == kSignalSetEvent || snapshot == kSignalPulseEvent;
    // Without a time-out the plain event waits and the TEvent wait poll the flag.
    if (!armed && ((eventMode && unCEventKind == kEventKindPlain) || snapshot == kSignalTEvent))
        snapshot = kSignalPollFlag;
    if (IsVReplyComplete()) {
        if (hCEvent) hCEvent->Reset();
        KvGProtLog("[TController%d::bCReplyComplete==true, Skipping wait functions]\r\n", nCNumber, kLogTrace);
        return kWaitObject0;
    }
    ReplyWait wait(*this, reader, timeout);
    switch (snapshot) {
    case kSignalSetEvent:
    case kSignalPulseEvent:
        if (!hCEvent) return kWaitFailed;  // no event: the wait fails
        return unCEventKind == kEventKindMessages ? wait.ForEventOrMessage() : wait.ForEvent();
    case kSignalTEvent:
        return wait.ForTEvent();
    default:
        // Flag polling: mode 1, and modes 0 and 5 which have no wait of
        // their own. Sleeps until the flag, CTRL+C, a posted message or the
        // deadline wakes it.
        return wait.ForFlag();
    }
}

bool TController::FinishCommand(uint32_t waitResult, const std::string& command, TKvSerial* reader) {
    if (bCBreak) {
        KvGProtLog("[TController%d::KvCExecuteCommand done, CTRL+C detected]\r\n", nCNumber, kLogTrace);
        bCWaitingForReply = false;
        return false;
    }
    if (waitResult == kWaitTimeout && nCInterface != kInterfaceDemo) {
        // What arrived in the last moment is read before the second look.
        if (reader) reader->CallerReadTurn(0, false);
        KvCVerifyTimeout(waitResult);
    }
    bool result = false;
    switch (waitResult) {
    case kWaitAbandoned:
        break;
    case kWaitObject0:
        KvGProtLog("[TController%d, dwMyWaitResult == WAIT_OBJECT_0]\r\n", nCNumber, kLogTrace);
        if (IsVReplyComplete()) {
            std::lock_guard<std::mutex> lock(mCReplyLock);
            sCRawReply = sCReply;
            KvTrimText(sCReply);
            KvSetDecSep(sCReply, State().decSepMode, State().decSepChar);
            // A break or line error during the command also releases its
            // wait (KvCOnBreak and KvCOnError mark the reply complete), for
            // instance when the controller has gone: what is held then is no
            // finished reply, and the command fails with that code.
            const int lineEvent = nCLastError;
            result = lineEvent != ZEL_ERR_BREAK && lineEvent != ZEL_ERR_LINE_ERROR;
        } else {
            bCWaitingForReply = false;
        }
        break;
    case kWaitTimeout: {
        char message[300];
        std::snprintf(message, sizeof message, "WAIT_TIMEOUT processing >%.260s<", command.c_str());
        KvGProtLog("[%s]\r\n", message, kLogTrace);
        nCLastError = ZEL_ERR_TIMEOUT;
        break;
    }
    case kWaitFailed:
        KvShowLastError("WAIT_FAILED", nullptr);
        nCLastError = ZEL_ERR_WAIT_FAILED;
        break;
    default: {
        char message[64];
        std::snprintf(message, sizeof message, "WaitForSingleObject=undefined (%d)", static_cast<int>(waitResult));
        KvGProtLog("[TController::KvCExecuteCommand() %s]\r\n", message, kLogError);
        break;
    }
    }
    bCWaitingForReply = false;
    KvGProtLog("[TController%d::KvCExecuteCommand done]\r\n", nCNumber, kLogTrace);
    return result;
}

}  // namespace zel
