// The simulated controller's answering step on its own: it reports the time
// a command takes instead of passing it and writes no protocol lines; demo
// mode and a bare simulator state (as zelsim keeps one) answer alike; and a
// new axis list of the controller starts with fresh simulated axes.
#include "common/library_fixture.h"
#include "common/test_util.h"
#include "engine/controller.h"
#include "engine/demo_simulator.h"
#include "platform/zel_clock.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zel::demo::Answer;
using zel::demo::AnswerCommand;
using zel::demo::SimulatorState;

// A state as zelsim sets one up for a model, at 9600 baud.
SimulatorState StateFor(int modelId, size_t axes) {
    SimulatorState s;
    s.singleAxis = zel::ModelSpeaksSingleAxis(modelId);
    s.connectString = zel::DefaultConnectString(s.singleAxis, modelId);
    s.connectReply = zel::DefaultConnectReply();
    s.baudCode = static_cast<uint8_t>(zel::CodeOfBaudRate(9600));
    s.axes.resize(axes);
    return s;
}

class DemoAnswerTest : public ::testing::Test {
protected:
    void SetUp() override { zel::demo::SetDemoErrorPending(false); }
    void TearDown() override { zel::demo::SetDemoErrorPending(false); }

    zel::VirtualClock clock{1000};
    zel::ScopedClock scopedClock{clock};
};

struct TimingCase {
    const char* command;
    const char* reply;
    uint32_t motionMs, transferMs;
    bool calibrating, rangeMeasuring;
};

TEST_F(DemoAnswerTest, ReportsTheTimeWithoutPassingItOrLogging) {
    zeltest::TempDir dir;
    zeltest::ScopedEnv protocolDir("ZELCOMM_PROTOCOL_DIR", dir.path().c_str());
    zeltest::ScopedEnv ini("ZELCOMM_INI", dir.File("none.ini").c_str());
    zel::ResetConfigPath();

    SimulatorState s = StateFor(zel::kModelDefault, 2);
    // 9600 baud: 1200 characters a second; 20 ms more after every command
    // but the connect string.
    const TimingCase cases[] = {
        {"p\r\n", " 0.00000 0.00000\r\n", 0, (3 + 18) * 1000 / 1200 + 20, false, false},
        // Travel over 20 at a = 100, v = 10: (20 - 1) / 10 + 2 * 0.1 s.
        {"10 20 m 0 0 r st\r\n", "0\r\n", 2100, (18 + 3) * 1000 / 1200 + 20, false, false},
        {"cal\r\n", "", 0, 4000, true, false},
        {"rm st\r\n", "0\r\n", 0, 4000, false, true},
        {"abc\r\n", "", 0, 5 * 1000 / 1200 + 20, false, false},
        {"0 mode\r\nclear\r\n0 setioport\r\nm ge ge ge\r\n", "0\r\n0\r\n", 0, (40 + 6) * 1000 / 1200, false,
         false},
    };
    zel::KvDiagProtSetupFile(true, zel::kLogTrace, 1);
    for (const TimingCase& m : cases) {
        SCOPED_TRACE(m.command);
        const Answer a = AnswerCommand(s, m.command, clock.TickCount());
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.reply, m.reply);
        EXPECT_EQ(a.motionMs, m.motionMs);
        EXPECT_EQ(a.transferMs, m.transferMs);
        EXPECT_EQ(a.calibrating, m.calibrating);
        EXPECT_EQ(a.rangeMeasuring, m.rangeMeasuring);
        EXPECT_EQ(clock.TickCount(), 1000u) << "the step passes no time itself";
    }
    EXPECT_FALSE(AnswerCommand(s, " \r\n", clock.TickCount()).answered);
    zel::KvDiagProtSetupFile(false, -1, 1);
    zel::ResetConfigPath();
    EXPECT_EQ(zeltest::ReadWholeFile(dir.File("Protocol.dat")).find("KvCProcessDemoCommand"), std::string::npos);
}

struct SessionStep {
    uint32_t advanceMs;  // simulated time before the command
    const char* command;
};

// Every command goes to demo mode and to a bare state set up as zelsim does:
// same reply, and demo mode passes exactly the time the step reports.
void ExpectSameAnswers(zel::VirtualClock& clock, int typeBit, int modelId, size_t axes,
                       const std::vector<SessionStep>& session) {
    zel::TController c(0);
    c.nCInterface = zel::kInterfaceDemo;
    c.KvCSelectModelByType(typeBit);
    for (size_t k = 0; k < axes; ++k) c.pCAxes.push_back(std::make_unique<zel::TAxis>());
    SimulatorState bare = StateFor(modelId, axes);

    for (const SessionStep& step : session) {
        SCOPED_TRACE(step.command);
        clock.Advance(step.advanceMs);
        {
            std::lock_guard<std::mutex> lock(c.mCReplyLock);
            c.sCReply.clear();
        }
        const uint32_t now = clock.TickCount();
        const bool pending = zel::demo::DemoErrorPending();
        c.KvCProcessDemoCommand(step.command, 1);
        const uint32_t passed = clock.TickCount() - now;
        const bool pendingAfter = zel::demo::DemoErrorPending();

        zel::demo::SetDemoErrorPending(pending);
        const Answer a = AnswerCommand(bare, step.command, now);
        EXPECT_EQ(a.reply, c.Reply());
        EXPECT_EQ(passed, a.motionMs + a.transferMs);
        EXPECT_EQ(zel::demo::DemoErrorPending(), pendingAfter);
    }
}

TEST_F(DemoAnswerTest, DemoModeAndABareStateGiveTheSameReplies) {
    ExpectSameAnswers(clock, ZEL_TYPE_DEFAULT, zel::kModelDefault, 2,
                      {{0, "0 mode\r\nclear\r\n0 setioport\r\nm ge ge ge\r\n"},
                       {0, "identify\r\n"},
                       {0, "version\r\n"},
                       {0, "2.5 sv\r\n"},
                       {0, "gv\r\n"},
                       {0, "30 40 m\r\n"},
                       {1000, "st\r\np\r\n"},
                       {30000, "st p\r\n"},
                       {0, "1 1 setaxis\r\n"},
                       {0, "-1 getaxis\r\n"},
                       {0, "getlimit\r\n"},
                       {0, "10 20 r 0 0 r st\r\n"},
                       {0, "pos\r\n"},
                       {0, "unknown\r\n"},
                       {0, "ge\r\n"},
                       {0, "ge\r\n"},
                       {0, "cal st\r\n"},
                       {0, "rangemeasure\r\n"},
                       {0, "p\r\n"},
                       {0, "1.5 -2.25 setpos\r\n"},
                       {0, "p\r\n"}});
    ExpectSameAnswers(clock, ZEL_TYPE_PRUSK, 2, 2,
                      {{0, "0 2 nmode\r\n2 nclear\r\n-1 2 snv 2 gne 2 gne 2 gne\r\n"},
                       {0, "1 nidentify\r\n"},
                       {0, "0.5 1 snv\r\n"},
                       {0, "2 1 sna\r\n"},
                       {0, "10 1 nm\r\n"},
                       {1000, "1 nst 1 np\r\n"},
                       {30000, "1 nst 1 np\r\n"},
                       {0, "5 1 nr 0 1 nr 1 nst\r\n"},
                       {0, "1 np\r\n"},
                       {0, "2 getnlimit\r\n"},
                       {0, "3 nst\r\n"},
                       {0, "xyz\r\n"},
                       {0, "1 gne\r\n"},
                       {0, "2 ncal 2 nst\r\n"},
                       {0, "1 nrm\r\n"},
                       {0, "1 np\r\n"}});
}

// InitController makes a new axis list; the simulated axes start fresh with
// it instead of keeping the settings of the axes they replace.
class DemoAxesTest : public zeltest::LibraryFixture {
protected:
    void SetUp() override {
        zel::SetClock(&clock_);
        Load("[Startup]\nMode=DEMO\n");
    }
    void TearDown() override {
        LibraryFixture::TearDown();
        zel::SetClock(nullptr);
    }
    std::string Velocity() {
        char reply[256] = {};
        EXPECT_EQ(ExecuteCommand("1 gnv", 1, reply), 0);
        return reply;
    }
    zel::VirtualClock clock_{1000};
};

TEST_F(DemoAxesTest, ANewAxisListStartsWithFreshSimulatedAxes) {
    ASSERT_EQ(InitController(ZEL_TYPE_PRUSK, 2, 1, 9600, 0, 0, 0), 0);
    C().bCConnected = true;
    ASSERT_EQ(ExecuteCommand("5 1 snv", 0, nullptr), 0);
    EXPECT_EQ(Velocity(), "5.000000");

    C().bCConnected = false;  // a controller that is not connected takes a new axis list
    ASSERT_EQ(InitController(ZEL_TYPE_PRUSK, 2, 1, 9600, 0, 0, 0), 0);
    C().bCConnected = true;
    EXPECT_EQ(Velocity(), "0.000000");
}

}  // namespace
