// Reply scanning: collecting received text, deciding when a reply is
// complete and signalling the sender. Runs in the thread that reads the line:
// the serial event thread, or the sender itself while it waits for its reply;
// in demo mode and after a time-out in the caller's thread.
#include "engine/controller.h"

#include "platform/zel_messages.h"
#include "serial/kv_serial.h"
#include "support/error_report.h"
#include "support/library_state.h"
#include "support/number_text.h"
#include "support/protocol_log.h"

namespace zel {

namespace {
// The most received text the reply holds. Text that nobody collects (a
// controller talking unasked, line after line) must not grow it without
// bound: beyond this the oldest is dropped, as the receive queue does.
constexpr size_t kMaxHeldReply = TReceiveQueue::kDefaultCapacity;
}  // namespace

std::string TController::KvCReadReceived() {
    if (nCInterface != kInterfaceSerial || !pCSerial) return std::string();
    int count = 0;
    return pCSerial->ReceiveText(count);
}

bool TController::KvCSetInterfaceKind(int kind) {
    nCInterface = kind;
    return true;
}

int TController::KvCCheckEvChars(const std::string& text) {
    KvGProtLog("[TController%d::KvCCheckEvChars() ]\r\n", nCNumber, kLogTrace);
    int pairs = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') ++pairs;
    KvGProtLog("[TController%d::KvCCheckEvChars() done, %d found]\r\n", nCNumber, pairs, kLogTrace);
    return pairs;
}

namespace {

// The length of text up to and with its first `lines` CR LF pairs.
size_t EndOfLines(const std::string& text, int lines) {
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\r' && text[i + 1] == '\n' && --lines == 0) return i + 2;
    return text.size();
}

}  // namespace

void TController::KvCOnEventChar() {
    std::lock_guard<std::mutex> scan(mCScanLock);
    KvGProtLog("[TController%d::KvCOnEventChar()]\r\n", nCNumber, kLogTrace);
    const std::string received = (nCInterface != kInterfaceDemo) ? KvCReadReceived() : std::string();
    const std::string expected = pCSerial ? pCSerial->ExpectedReply() : std::string();
    bool stillWaiting = bCWaitingForReply;
    {
        std::lock_guard<std::mutex> lock(mCReplyLock);
        KvGProtLog("[TController::In=%s+%s]\r\n", sCReply.c_str(), received.c_str(), kLogTrace);
        sCReply += received;
        if (sCReply.size() > kMaxHeldReply) sCReply.erase(0, sCReply.size() - kMaxHeldReply);
        if (!expected.empty()) {
            const size_t at = sCReply.find(expected);
            if (at != std::string::npos) {
                sCReply.resize(at);
                stillWaiting = false;
            }
        } else if (ucCSignalMode == kSignalPostChunks) {
            stillWaiting = false;
        } else if (pCSerial && pCSerial->HasEventThread()) {
            const int wanted = pCSerial->nSTExpectedLines;
            stillWaiting = KvCCheckEvChars(sCReply) < wanted;
            // What came after the lines asked for in the same read (a reply
            // sent twice, noise) belongs to no command: it is dropped.
            if (bCWaitingForReply && !stillWaiting && wanted > 0) sCReply.resize(EndOfLines(sCReply, wanted));
        } else {
            stillWaiting = false;
        }
    }
    bCWaitingForReply = stillWaiting;
    if (stillWaiting) {
        bCReplyComplete = false;
        KvGProtLog("[bCWaitingForReply==true]\r\n", kLogTrace);
    } else {
        KvGProtLog("[bCWaitingForReply==false]\r\n", kLogTrace);
        KvCSetSignalState();
    }
    KvGProtLog("[TController%d::KvCOnEventChar done]\r\n", nCNumber, kLogTrace);
}

void TController::KvCSetSignalState() {
    KvGProtLog("[TController%d::KvCSetSignalState()]\r\n", nCNumber, kLogTrace);
    if (pCSerial && pCSerial->HasEventThread()) {
        pCSerial->nSTExpectedLines = 0;
        pCSerial->nSTEventCount = 0;
    }
    const uint8_t mode = ucCSignalMode;
    switch (mode) {
    case kSignalSetEvent:
    case kSignalPulseEvent:
        KvGProtLog("[TController::Setting flag]\r\n", kLogTrace);
        bCReplyComplete = true;
        KvGProtLog("[bCReplyComplete=true done]\r\n", kLogTrace);
        if (mode == kSignalSetEvent) {
            KvGProtLog("[Setting Event]\r\n", kLogTrace);
            if (hCEvent)
                hCEvent->Set();
            else
                ErrorMessageBox(0, "SetEvent failed", KvLoadText(100).c_str(), kModuleEngine, 11018,
                                ZEL_MB_ICONWARNING | ZEL_MB_OK);
        } else {
            KvGProtLog("[Pulsing Event]\r\n", kLogTrace);
            if (hCEvent)
                hCEvent->Pulse();
            else
                ErrorMessageBox(0, "PulseEvent failed", KvLoadText(100).c_str(), kModuleEngine, 11027,
                                ZEL_MB_ICONWARNING | ZEL_MB_OK);
        }
        break;
    case kSignalTEvent:
        KvGProtLog("[TController::Setting flag]\r\n", kLogTrace);
        bCReplyComplete = true;
        KvGProtLog("[Setting TEvent]\r\n", kLogTrace);
        pCTEvent->Set();
        break;
    case kSignalPollFlag:
        KvGProtLog("[TController::Setting flag]\r\n", kLogTrace);
        bCReplyComplete = true;
        break;
    case kSignalPostReply:
    case kSignalPostChunks:
        if (mode == kSignalPostReply) {
            // Hand the application a finished reply: the raw text is kept,
            // the reply itself is trimmed and its separators converted.
            std::lock_guard<std::mutex> lock(mCReplyLock);
            sCRawReply = sCReply;
            KvTrimText(sCReply);
            KvSetDecSep(sCReply, State().decSepMode, State().decSepChar);
        }
        bCReplyComplete = true;
        KvGProtLog("[Posting Message %d,%d]\r\n", static_cast<int>(hCWnd), static_cast<int>(unCMessage),
                   kLogTrace);
        PostMessage(hCWnd, unCMessage, nCNumber, 0);
        break;
    default:  // 0 and 5: the flag only
        bCReplyComplete = true;
        break;
    }
    // Waits through the wait-for-reply thread and flag-polling waits end now.
    if (pCSerial) pCSerial->SignalReplyComplete();
    WakeWaitingSender();
    KvGProtLog("[TController%d::KvCSetSignalState() done]\r\n", nCNumber, kLogTrace);
}

void TController::WakeWaitingSender() {
    pCWakeup->Set();
    if (pCSerial) pCSerial->WakeCallerRead();
}

namespace {
void ReportLineEvent(TController& c, int code) {
    c.nCLastError = code;
    {
        // Signalled under the scan lock like a reply, so that a command
        // starting meanwhile waits for the signal to be out (see
        // KvCExecuteCommand).
        std::lock_guard<std::mutex> scan(c.mCScanLock);
        if (c.bCWaitingForReply) c.KvCSetSignalState();
    }
    PostMessage(c.hCWnd, c.unCMessage, code, 0);
}
}  // namespace

void TController::KvCOnBreak() {
    KvGProtLog("[TController%d::KvCOnBreak()]\r\n", nCNumber, kLogTrace);
    ReportLineEvent(*this, ZEL_ERR_BREAK);
    KvGProtLog("[TController%d::KvCOnBreak() done]\r\n", nCNumber, kLogTrace);
}

void TController::KvCOnError() {
    KvGProtLog("[TController%d::KvCOnError()]\r\n", nCNumber, kLogTrace);
    ReportLineEvent(*this, ZEL_ERR_LINE_ERROR);
    KvGProtLog("[TController%d::KvCOnError() done]\r\n", nCNumber, kLogTrace);
}

bool TController::KvCVerifyTimeout(uint32_t& waitResult) {
    KvGProtLog("[TController%d::KvCVerifyTimeout()]\r\n", nCNumber, kLogTrace);
    KvCOnEventChar();
    bCReplyComplete = IsVReplyComplete();
    if (bCReplyComplete) {
        waitResult = kWaitObject0;
        KvGProtLog("[TController::KvCVerifyTimeout(), WaitResult=WAIT_OBJECT_0]\r\n", kLogTrace);
    }
    KvGProtLog("[TController%d::KvCVerifyTimeout() done]\r\n", nCNumber, kLogTrace);
    return true;
}

void TController::KvCTerminateWaiting() {
    KvGProtLog("[TController%d::KvCTerminateWaiting()]\r\n", nCNumber, kLogTrace);
    if (!bCWaitingForReply) return;
    const uint8_t mode = ucCSignalMode;
    ++waitReleases;
    switch (mode) {
    case kSignalSetEvent:
        KvGProtLog("[Setting Event]\r\n", kLogTrace);
        if (hCEvent)
            hCEvent->Set();
        else
            ShowMessageBox(0, "SetEvent() failed", KvLoadText(106).c_str(), ZEL_MB_OKCANCEL);
        break;
    case kSignalPulseEvent:
        KvGProtLog("[Pulsing Event]\r\n", kLogTrace);
        if (hCEvent)
            hCEvent->Pulse();
        else
            ShowMessageBox(0, "PulseEvent() failed", KvLoadText(106).c_str(), ZEL_MB_OKCANCEL);
        break;
    case kSignalTEvent:
        KvGProtLog("[Setting TEvent]\r\n", kLogTrace);
        pCTEvent->Set();
        break;
    default:
        break;
    }
    // A wait through the wait-for-reply thread or a flag-polling wait is
    // released as well (also one without a time-out, a calibration's); the
    // sender finds the reply incomplete.
    if (pCSerial) pCSerial->SignalReplyComplete();
    WakeWaitingSender();
    KvGProtLog("[TController%d::KvCTerminateWaiting done]\r\n", nCNumber, kLogTrace);
}

}  // namespace zel
