// Demo mode: the simulated controller (demo_simulator.h) answers every
// transmission. Around its answering step this file keeps the controller's
// side: the simulator state shares positions, modes and limits with the
// library's axis records, the simulated time passes on the library clock
// (TickCount, SleepMs; in slices with a host event pump), the reply is
// handed over and scanned as the serial event thread would, and the
// protocol gets its lines.
#include "engine/controller.h"
#include "engine/demo_simulator_internal.h"
#include "platform/zel_clock.h"
#include "platform/zel_messages.h"
#include "support/library_state.h"
#include "support/protocol_log.h"

#include <algorithm>

namespace zel {

namespace {

// Entry line. No log form takes (int, text, int), so the line is formatted
// here, with the command cut like the text of the int-int-text form.
void LogEntry(int number, const std::string& command, int expectedReplyLines) {
    if (!ProtocolOn() || (ProtocolMask() & kLogTrace) == 0) return;
    constexpr size_t kCut = 460;
    std::string shown = command.size() > kCut ? command.substr(0, kCut - 1) + "#" : command;
    const std::string line = "[TController" + std::to_string(number) + "::KvCProcessDemoCommand(" + shown +
                             "," + std::to_string(expectedReplyLines) + ")]\r\n";
    KvGProtLog(line.c_str(), kLogTrace);
}

}  // namespace

void TController::KvCLoadDemoState() {
    demo::SimulatorState& s = demoState;
    s.singleAxis = SingleAxisCommands();
    s.connectString = sCConnectString;
    s.connectReply = sCConnectReply;
    s.version = dCVersion;
    s.lastError = nCLastError.load();
    s.baudCode = ucCBaudCode;
    // Axes added since the last command start fresh.
    s.axes.resize(pCAxes.size());
    for (size_t k = 0; k < pCAxes.size(); ++k) {
        const TAxis& axis = *pCAxes[k];
        demo::SimulatedAxis& simulated = s.axes[k];
        simulated.position = axis.dAPos;
        simulated.mode = axis.ucAMode;
        simulated.lowLimit = axis.dALowLimit;
        simulated.highLimit = axis.dAHighLimit;
    }
}

void TController::KvCStoreDemoState() {
    for (size_t k = 0; k < pCAxes.size() && k < demoState.axes.size(); ++k) {
        pCAxes[k]->dAPos = demoState.axes[k].position;
        pCAxes[k]->ucAMode = demoState.axes[k].mode;
    }
}

void TController::KvCDemoSleep(uint32_t ms) {
    if (ms > kProtocolMomentMs) ProtocolLongWait();
    if (!HasEventPump()) {
        SleepMs(ms);
        return;
    }
    LibraryState& s = State();
    while (ms > 0 && !s.terminating) {
        const uint32_t slice = std::min(ms, demo::kPumpSliceMs);
        SleepMs(slice);
        ms -= slice;
        ZelWindow closeWindow = 0;
        if (!CallHostPump(closeWindow)) continue;
        s.terminating = true;
        KvCEndWaitTerminating(closeWindow);
    }
}

bool TController::KvCProcessDemoCommand(const std::string& command, int expectedReplyLines, uint8_t) {
    LogEntry(nCNumber, command, expectedReplyLines);
    if (nCInterface != kInterfaceDemo) return false;

    KvCLoadDemoState();
    demo::Answer answer = demo::AnswerCommand(demoState, command, TickCount());
    if (!answer.answered) return false;
    if (answer.calibrating) KvGProtLog("[TController::KvCProcessDemoCommand(), calibrating]\r\n", kLogTrace);
    if (answer.rangeMeasuring)
        KvGProtLog("[TController::KvCProcessDemoCommand(), range measuring]\r\n", kLogTrace);
    // A move with automatic reply completes before its status is given.
    if (answer.motionMs != 0) KvCDemoSleep(answer.motionMs);
    KvCStoreDemoState();

    if (answer.wholeConnect) {
        {
            std::lock_guard<std::mutex> lock(mCReplyLock);
            sCReply = answer.reply;
        }
        bCReplyComplete = true;
        KvCDemoSleep(answer.transferMs);
        KvCOnEventChar();
        return true;
    }

    // Finish: deliver the reply, wait for the transfer (or the fixed wait),
    // then let reply scanning complete it as the serial event thread would.
    KvGProtLog("[TController::KvCProcessDemoCommand(), Reply: %s]\r\n", answer.text.c_str(), kLogTrace);
    if (!answer.reply.empty()) {
        std::lock_guard<std::mutex> lock(mCReplyLock);
        sCReply = std::move(answer.reply);
    }
    KvCDemoSleep(answer.transferMs);
    KvCOnEventChar();
    KvGProtLog("[TController%d::KvCProcessDemoCommand() done]\r\n", nCNumber, kLogTrace);
    return true;
}

}  // namespace zel
