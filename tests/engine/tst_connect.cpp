// The connect sequence over a scripted line: connect texts, identification
// and its acceptance rules, the model question, version, axis count,
// failures, and disconnecting.
#include "common/fake_serial.h"
#include "platform/zel_clock.h"
#include "platform/zel_messages.h"
#include "support/library_state.h"

#include <gtest/gtest.h>

namespace {

using zeltest::FakeSerial;
using Delivery = zeltest::FakeSerial::Delivery;

// Value every message box returns through Answer; the tests set ZEL_IDNO to refuse, and 0 gives
// neither yes nor no.
int gAnswer = 0;
// Texts of the yes/no boxes shown during a test, in order, so a test can check both how many
// questions came and their wording.
std::vector<std::string> gQuestions;

// Records a text only when the type carries the ZEL_MB_YESNO bit, but returns gAnswer for every
// box.
int Answer(void*, ZelWindow, const char* text, const char*, unsigned type) {
    if (type & ZEL_MB_YESNO) gQuestions.push_back(text);
    return gAnswer;
}

// Each test starts from reset library state with Answer installed. TearDown removes the handler
// before resetting, so a later test never reaches this fixture's globals.
class Connect : public ::testing::Test {
protected:
    void SetUp() override {
        zel::ResetLibraryState();
        gQuestions.clear();
        gAnswer = 0;
        zel::SetMessageBoxHandler(Answer, nullptr);
    }
    void TearDown() override {
        zel::SetMessageBoxHandler(nullptr, nullptr);
        zel::ResetLibraryState();
    }
    // Builds controller 0 on port 0 with the model chosen by its type bit and `axes` fresh axes.
    // It then puts a scripted line in place of the serial port and sets a 200 timeout.
    void Make(int typeBit, int axes) {
        c_ = std::make_unique<zel::TController>(0);
        c_->KvCSelectModelByType(typeBit);
        c_->nCPort = 0;
        c_->sCName = "Controller1";
        for (int i = 0; i < axes; ++i) c_->pCAxes.push_back(std::make_unique<zel::TAxis>());
        line_ = &zeltest::InstallFakeSerial(*c_);
        c_->nCTimeout = 200;
    }
    // Scripts a multi-axis controller that accepts the connect string.
    void Script(const std::string& identify, const std::string& version = "2.24\r\n") {
        line_->Answer("0\r\n0\r\n", Delivery::Immediately);
        line_->Answer(identify, Delivery::Immediately);
        line_->Answer(version, Delivery::Immediately);
    }
    std::unique_ptr<zel::TController> c_;
    FakeSerial* line_ = nullptr;
};

// Three axes on model 1: the fourth identify word 1 gives machine type 1, the fifth word 5 gives
// baud code 4, and the sequence ends with "3 setdim" because there are three axes.
TEST_F(Connect, MultiAxisSequenceWithAcceptedIdentify) {
    Make(1, 3);
    Script("Varne x 224 1 5\r\n");
    ASSERT_TRUE(c_->KvCConnect(0));
    EXPECT_TRUE(c_->bCConnected);
    EXPECT_FALSE(c_->bCConnecting);
    EXPECT_TRUE(gQuestions.empty());
    EXPECT_EQ(c_->ucCBaudCode, 4);
    EXPECT_EQ(c_->nCMachineType, 1);
    EXPECT_EQ(c_->dCVersion, 2.24);
    EXPECT_EQ(line_->Sent(), (std::vector<std::string>{"0 mode\r\nclear\r\n0 setioport\r\nm ge ge ge\r\n",
                                                       "identify\r\n", "version\r\n", "3 setdim\r\n"}));
    EXPECT_EQ(c_->pCLastCommand->unFlags, 0x0002000Eu) << "the word of the axis count";
}

struct IdentifyCase {
    const char* name;
    std::string identify;
    int expectedError;  // 0: connected
};

class IdentifyRules : public Connect, public ::testing::WithParamInterface<IdentifyCase> {};

// nCLastError is cleared first, so a refused case must set its own code. Every refusal must also
// leave the port closed.
TEST_P(IdentifyRules, AcceptOrRefuse) {
    Make(1, 3);
    Script(GetParam().identify + "\r\n");
    c_->nCLastError = 0;
    const bool connected = c_->KvCConnect(0);
    EXPECT_EQ(connected, GetParam().expectedError == 0);
    if (!connected) {
        EXPECT_EQ(c_->nCLastError, GetParam().expectedError);
        EXPECT_FALSE(c_->pCSerial->bActive) << "a failed connect closes the port";
    }
}

// The version word of an unknown model is compared as text: "2a" is accepted but "199" and "1000"
// are refused. "Ulmeta x 224 1 " is 15 characters, so 49 more make 64 and are accepted, while 50
// more make 65 and are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentifyRules,
    ::testing::Values(IdentifyCase{"OldUnknownModel", "Foo x 199 1 5", 17},
                      IdentifyCase{"TextComparedVersion", "Foo x 2a 1 5", 0},
                      IdentifyCase{"LongerVersionIsSmaller", "Foo x 1000 1 5", 17},
                      IdentifyCase{"DotRefused", "Varne x 2.24 1 5", 16},
                      IdentifyCase{"FourWords", "Varne x 224 1", 16},
                      IdentifyCase{"SixWordsReadsFive", "Varne x 224 1 5 6", 0},
                      IdentifyCase{"Empty", "", 16},
                      IdentifyCase{"SixtyFourCharacters", "Ulmeta x 224 1 " + std::string(49, 'a'), 0},
                      IdentifyCase{"SixtyFiveCharacters", "Ulmeta x 224 1 " + std::string(50, 'a'), 16},
                      IdentifyCase{"ThousandCharacters", std::string(1000, 'a'), 16},
                      IdentifyCase{"BinaryBytes", "Varne x 224 \x01 5", 16}),
    [](const ::testing::TestParamInfo<IdentifyCase>& info) { return std::string(info.param.name); });

// Only two replies are queued because refusing the question ends the sequence before version. The
// text names the identified model against the selected one.
TEST_F(Connect, ModelQuestionOnlyWhenTheIdentifyDoesNotFit) {
    Make(1, 3);
    line_->Answer("0\r\n0\r\n", Delivery::Immediately);
    line_->Answer("Prusk x 224 1 5\r\n", Delivery::Immediately);
    gAnswer = ZEL_IDNO;
    EXPECT_FALSE(c_->KvCConnect(0));
    EXPECT_EQ(c_->nCLastError, ZEL_ERR_IDENTIFY);
    ASSERT_EQ(gQuestions.size(), 1u);
    EXPECT_EQ(gQuestions[0], "Controller identifies as Prusk,\nyou have selected Default.\nTry to connect anyway?");

    // Without an answer (no handler gives 0) the connection is kept.
    Script("Prusk x 224 1 5\r\n");
    // With answer 0 the connect goes on through version, so the full script is queued again.
    gAnswer = 0;
    EXPECT_TRUE(c_->KvCConnect(0));
}

// Four axes with fourth word 0 give machine type 0 and set the axis modes checked below. The fifth
// word 6 gives baud code 3, and no setdim follows, so only three lines are sent.
TEST_F(Connect, TwoAxisMachineAndSwitchWords) {
    Make(1, 4);
    Script("Varne x 224 0 6\r\n");
    ASSERT_TRUE(c_->KvCConnect(0));
    EXPECT_EQ(c_->nCMachineType, 0);
    EXPECT_EQ(c_->ucCBaudCode, 3);  // setting 6: 19200
    EXPECT_EQ(c_->pCAxes[1]->ucAMode, 2);
    EXPECT_EQ(c_->pCAxes[2]->ucAMode, 0);
    EXPECT_EQ(c_->pCAxes[3]->ucAMode2, 0);
    EXPECT_EQ(line_->Sent().size(), 3u) << "no setdim for four axes on model 0";

    // Setting 7 on the same controller leaves ucCBaudCode at the 3 from the first connect.
    Script("Varne x 224 1 7\r\n");
    ASSERT_TRUE(c_->KvCConnect(0));
    EXPECT_EQ(c_->ucCBaudCode, 3) << "setting 7 keeps the code";
}

// Type bit 4 uses the per-axis command set: the whole connect string for each axis, then identify
// for each axis, then version for each axis. The replies are queued in that same order, and each
// reply lands on its own axis.
TEST_F(Connect, SingleAxisSequencePerAxis) {
    Make(4, 2);
    for (int axis = 1; axis <= 2; ++axis) line_->Answer("0\r\n0\r\n", Delivery::Immediately);
    line_->Answer("Prusk-8 x 224 1 5\r\n", Delivery::Immediately);
    line_->Answer("Prusk-8 y 224 1 5\r\n", Delivery::Immediately);
    line_->Answer("1.5\r\n", Delivery::Immediately);
    line_->Answer("0.5\r\n", Delivery::Immediately);
    ASSERT_TRUE(c_->KvCConnect(0));
    EXPECT_TRUE(gQuestions.empty());
    const auto sent = line_->Sent();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], "0 1 nmode\r\n1 nclear\r\n-1 1 snv 1 gne 1 gne 1 gne\r\n");
    EXPECT_EQ(sent[1], "0 2 nmode\r\n2 nclear\r\n-1 2 snv 2 gne 2 gne 2 gne\r\n");
    EXPECT_EQ(sent[2], "1 nidentify\r\n");
    EXPECT_EQ(sent[3], "2 nidentify\r\n");
    EXPECT_EQ(sent[4], "1 nversion\r\n");
    EXPECT_EQ(sent[5], "2 nversion\r\n");
    EXPECT_EQ(c_->pCAxes[1]->sAIdentify, "Prusk-8 y 224 1 5");
    EXPECT_EQ(c_->pCAxes[0]->dAVersion, 1.5);
    EXPECT_EQ(c_->pCAxes[1]->dAVersion, 0.5);
}

// A connect string of "Skip" opens the port and sends nothing, so no replies need to be scripted.
TEST_F(Connect, SkipOpensThePortOnly) {
    Make(1, 3);
    c_->sCConnectString = "Skip";
    ASSERT_TRUE(c_->KvCConnect(0));
    EXPECT_TRUE(line_->Sent().empty());
    EXPECT_TRUE(c_->pCSerial->bActive);
}

// All three failures run on the scoped virtual clock, so the timeouts that end each step pass on
// that clock.
TEST_F(Connect, FailuresDisconnectWithTheirCodes) {
    zel::VirtualClock clock;
    zel::ScopedClock scoped(clock);
    Make(1, 3);
    // Silent controller: the connect string is not answered.
    EXPECT_FALSE(c_->KvCConnect(0));
    EXPECT_EQ(c_->nCLastError, ZEL_ERR_COMMAND_FAILED);
    EXPECT_FALSE(c_->pCSerial->bActive);
    // Version not answered: the code of the failed command and a box.
    line_->Answer("0\r\n0\r\n", Delivery::Immediately);
    line_->Answer("Varne x 224 1 5\r\n", Delivery::Immediately);
    c_->nCLastError = 0;
    EXPECT_FALSE(c_->KvCConnect(0));
    EXPECT_EQ(c_->nCLastError, ZEL_ERR_TIMEOUT);
    // The port cannot be opened: nothing is sent.
    const size_t before = line_->Sent().size();
    // This test point makes serial setup fail after the port step, so the connect fails before any
    // line goes out.
    zel::State().testPoints = zel::kTpSerialSetupAfterPort;
    EXPECT_FALSE(c_->KvCConnect(0));
    EXPECT_EQ(line_->Sent().size(), before);
}

// The signal mode set by this wait mode must be 4 again after a successful connect and after a
// failed one.
TEST_F(Connect, AsynchronousModeIsRestoredAfterTheSequence) {
    zel::VirtualClock clock;
    zel::ScopedClock scoped(clock);
    Make(1, 3);
    c_->KvCSetWaitMode(0x100A04);
    Script("Varne x 224 1 5\r\n");
    EXPECT_TRUE(c_->KvCConnect(0));
    EXPECT_EQ(c_->ucCSignalMode, 4);
    EXPECT_FALSE(c_->KvCConnect(0)) << "silent line";
    EXPECT_EQ(c_->ucCSignalMode, 4);
}

// "%d" in the disconnect string becomes the axis number, 1 for the single axis, and the port is
// closed afterwards.
TEST_F(Connect, DisconnectSendsTheDisconnectStringPerAxis) {
    Make(8, 1);
    c_->sCConnectString = "Skip";
    c_->sCDisconnectString = "%d nreset";
    ASSERT_TRUE(c_->KvCConnect(0));
    EXPECT_TRUE(c_->KvCDisconnect(0));
    EXPECT_EQ(line_->Sent(), (std::vector<std::string>{"1 nreset\r\n"}));
    EXPECT_FALSE(c_->bCConnected);
    EXPECT_FALSE(c_->pCSerial->bActive);
}

}  // namespace
