// The demo-mode simulator: a session of commands sent to a simulated
// multi-axis or single-axis controller with 0..4 axes, on a virtual clock
// (moves, calibrations and transfer times cost nothing), as command
// execution frames them. Every command also goes straight to the answering
// step on a state of its own, as zelsim sends it: both must give the same
// reply and end in the same state, and the time demo mode passed must be
// the time the step reported.
//
// Input: [axes|command set] [baud code] [4 bytes: clock start]
//        then commands separated by zero bytes (a command never holds
//        one: execution cuts it there).
#include "fuzz_support.h"

#include "engine/demo_simulator_internal.h"
#include "platform/zel_clock.h"
#include "support/library_state.h"

#include <cmath>
#include <mutex>

using namespace zelfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = (Prepare(), true);
    (void)prepared;
    Input in(data, size);
    const uint8_t b0 = in.Byte(), baud = in.Byte();
    uint32_t start = 0;
    for (int i = 0; i < 4; ++i) start = (start << 8) | in.Byte();
    const bool single = (b0 & 0x08) != 0;
    const int axes = (b0 & 7) % 5;

    zel::VirtualClock clock(start);
    zel::ScopedClock scoped(clock);
    zel::ResetLibraryState();
    zel::demo::SetDemoErrorPending(false);
    auto c = MakeController(single ? ZEL_TYPE_PRUSK : ZEL_TYPE_DEFAULT, axes);
    c->nCInterface = zel::kInterfaceDemo;
    c->ucCBaudCode = baud;
    c->KvCLoadDemoState();
    zel::demo::SimulatorState direct = c->demoState;

    size_t commands = 0;
    for (std::string line : Split(in.Rest(), '\0')) {
        if (++commands > 64) break;
        // Framed as command execution frames it, with the reply emptied first.
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
        {
            std::lock_guard<std::mutex> lock(c->mCReplyLock);
            c->sCReply.clear();
        }
        const uint32_t now = clock.TickCount();
        const bool pending = zel::demo::DemoErrorPending();
        c->KvCProcessDemoCommand(line, static_cast<int>(b0 >> 4));
        const uint32_t passed = clock.TickCount() - now;
        const bool pendingAfter = zel::demo::DemoErrorPending();

        zel::demo::SetDemoErrorPending(pending);
        const zel::demo::Answer answer = zel::demo::AnswerCommand(direct, line, now);
        FUZZ_CHECK(zel::demo::DemoErrorPending() == pendingAfter);
        FUZZ_CHECK(answer.reply == c->Reply());
        FUZZ_CHECK(answer.reply.size() <= zel::demo::kMaxReplyLength);
        FUZZ_CHECK(passed == (answer.answered ? answer.motionMs + answer.transferMs : 0u));
        FUZZ_CHECK(direct.axes.size() == c->pCAxes.size());
        for (size_t k = 0; k < direct.axes.size(); ++k) {
            const zel::demo::SimulatedAxis& axis = direct.axes[k];
            FUZZ_CHECK(std::isfinite(axis.position));
            FUZZ_CHECK(axis.position == c->pCAxes[k]->dAPos);
            FUZZ_CHECK(axis.moving == c->demoState.axes[k].moving);
            if (axis.moving) FUZZ_CHECK(std::isfinite(axis.targetPos));
        }
    }
    return 0;
}
