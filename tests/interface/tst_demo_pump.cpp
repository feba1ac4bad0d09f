// Demo mode with a host event pump: the simulated time of a command (here
// the four seconds of a calibration) passes in slices that keep the host's
// events flowing, and a close request ends the command early, with the
// window's WM_CLOSE posted as after a wait on the line.
#include "common/library_fixture.h"
#include "platform/zel_clock.h"

#include <zelcomm/zelcomm.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr ZelWindow kWindow = 0x5151;
constexpr unsigned kPlainEventWait = 0x00100904u;  // no message pumping of its own

struct PumpLog {
    zel::VirtualClock* clock = nullptr;
    std::vector<uint32_t> ticks;
    size_t closeAtCall = 0;  // 0: never
};

int RecordingPump(void* context, ZelWindow* closeWindow) {
    auto* log = static_cast<PumpLog*>(context);
    log->ticks.push_back(log->clock->TickCount());
    if (log->closeAtCall != 0 && log->ticks.size() == log->closeAtCall) {
        *closeWindow = kWindow;
        return 1;
    }
    return 0;
}

intptr_t RecordingWindow(void* context, ZelWindow, unsigned message, intptr_t, intptr_t) {
    static_cast<std::vector<unsigned>*>(context)->push_back(message);
    return 0;
}

class DemoPumpTest : public zeltest::LibraryFixture {
protected:
    void SetUp() override {
        Load("[Startup]\nMode=DEMO\n");
        ASSERT_EQ(InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, kWindow, ZEL_MSG_DEFAULT, kPlainEventWait), ZEL_OK);
        ASSERT_EQ(OpenController(), ZEL_OK);
        ASSERT_EQ(ZelSetWindowProc(kWindow, RecordingWindow, &messages_), ZEL_OK);
        pump_.clock = &clock_;
    }
    void TearDown() override {
        ZelSetEventPump(nullptr, nullptr);
        ZelSetWindowProc(kWindow, nullptr, nullptr);
        LibraryFixture::TearDown();
    }

    zel::VirtualClock clock_;
    zel::ScopedClock scopedClock_{clock_};
    PumpLog pump_;
    std::vector<unsigned> messages_;
};

TEST_F(DemoPumpTest, CalibrationKeepsThePumpGoingEveryTwentyMilliseconds) {
    ZelSetEventPump(RecordingPump, &pump_);
    const uint32_t start = clock_.TickCount();
    EXPECT_EQ(Calibrate(), ZEL_OK);
    const uint32_t end = clock_.TickCount();
    ASSERT_GE(end - start, 4000u);
    ASSERT_FALSE(pump_.ticks.empty());
    uint32_t previous = start;
    for (uint32_t tick : pump_.ticks) {
        EXPECT_LE(tick - previous, 20u);
        previous = tick;
    }
    EXPECT_LE(end - previous, 40u);  // the reply's own transfer after the last slice
}

TEST_F(DemoPumpTest, CloseRequestEndsTheCalibrationAndReachesTheWindow) {
    pump_.closeAtCall = 5;
    ZelSetEventPump(RecordingPump, &pump_);
    const uint32_t start = clock_.TickCount();
    EXPECT_EQ(Calibrate(), ZEL_ERR_TERMINATING);
    EXPECT_LT(clock_.TickCount() - start, 1000u);
    EXPECT_EQ(pump_.ticks.size(), 5u);  // no pumping once the close request is seen
    ZelSetEventPump(nullptr, nullptr);
    ZelDispatchMessages();
    EXPECT_EQ(messages_, std::vector<unsigned>({ZEL_WM_CLOSE}));
}

TEST_F(DemoPumpTest, WithoutPumpTheSimulatedTimePassesInOneSleep) {
    const uint32_t start = clock_.TickCount();
    EXPECT_EQ(Calibrate(), ZEL_OK);
    EXPECT_GE(clock_.TickCount() - start, 4000u);
    EXPECT_TRUE(pump_.ticks.empty());
}

}  // namespace
