// The axis and motion calls of the multi-axis models over a scripted line:
// the command line of every call, the pre-check and argument codes, output
// pointers, the asynchronous mode, integer replies, positions and limits in
// every separator mode, and bounded copies into the caller's buffers.
#include "common/typed_call_fixture.h"
#include "common/fake_serial.h"
#include "common/library_fixture.h"
#include "interface/typed_call_support.h"
#include "platform/zel_clock.h"
#include "support/library_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstring>
#include <memory>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zeltest::FakeSerial;
using Delivery = zeltest::FakeSerial::Delivery;
using Lines = std::vector<std::string>;

// Signal-mode flag handed to Connect by the asynchronous tests; the test at the MissingOutput
// suite asserts it leaves the controller with signal mode 4.
constexpr unsigned kAsync = ZEL_WAIT_SIGNAL_ASYNC;

using AxisCallTest = zeltest::TypedCallFixture;

// Output targets shared by the table lambdas, which are built when the suites are instantiated and
// so cannot point into a test's own stack; 256 bytes matches the most a non-Ex text call writes
// (255 characters and the terminator, as LongRepliesStopAtTheBufferEnd shows).
char g_text[256];
int g_int;

// ---- The command line of every call -----------------------------------

struct LineCase {
    // Used verbatim as the gtest parameter name, so it must be a unique identifier within the
    // table.
    const char* name;
    // Passed to Connect as the model type and the axis count before the call runs.
    int type, axes;
    std::function<int()> call;
    const char* answer;  // null: the line stays silent
    // The complete list of lines the fake line recorded, in order; a call that sends several
    // commands must match all of them.
    Lines sent;
};

class CommandLine : public AxisCallTest, public ::testing::WithParamInterface<LineCase> {};

// Each case queues its answer first, so a call that waits for a reply finds it; calls whose answer
// is null must succeed without reading anything.
TEST_P(CommandLine, IsSentAndTheCallSucceeds) {
    const LineCase& p = GetParam();
    Connect(p.type, p.axes);
    if (p.answer) Answer(p.answer);
    EXPECT_EQ(p.call(), 0);
    EXPECT_EQ(line_->Sent(), p.sent);
}

// Worked rows: SetAxisMode on type 2 with three axes sends one setaxis per axis with the mode
// first and the 1-based axis second, while on two axes the third mode (3) is ignored; "25,00" goes
// out as "25.00"; the auto-reply moves append a zero relative move per axis and "st" on the same
// line, so "10 20 30" becomes "10 20 30 m 0 0 0 r st"; GetLimits on two axes reads one reply line
// per axis.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        LineCase{"Identify", 1, 3, [] { return Identify(g_text); }, "X 1 2 3 4\r\n", {"identify\r\n"}},
        LineCase{"IdentifyEx", 1, 3, [] { return IdentifyEx(g_text, 10); }, "X 1 2 3 4\r\n", {"identify\r\n"}},
        LineCase{"GetStatus", 1, 3, [] { return GetStatus(&g_int); }, "0\r\n", {"st\r\n"}},
        LineCase{"GetError", 1, 3, [] { return GetError(&g_int); }, "0\r\n", {"ge\r\n"}},
        LineCase{"SetAxisModeVarne", 2, 3, [] { return SetAxisMode(0, 1, 2, 0); }, nullptr,
                 {"0 1 setaxis\r\n", "1 2 setaxis\r\n", "2 3 setaxis\r\n"}},
        LineCase{"SetAxisModeTwoAxes", 1, 2, [] { return SetAxisMode(0, 1, 3, 0); }, nullptr,
                 {"0 1 setaxis\r\n", "1 2 setaxis\r\n"}},
        LineCase{"GetAxisMode", 1, 3, [] { return GetAxisMode(&g_int, &g_int, &g_int, nullptr); }, "0 1 2\r\n",
                 {"-1 getaxis\r\n"}},
        LineCase{"SetVelocityComma", 1, 3, [] { return SetVelocity("25,00"); }, nullptr, {"25.00 setvel\r\n"}},
        LineCase{"GetVelocity", 1, 3, [] { return GetVelocity(g_text); }, "10.0\r\n", {"getvel\r\n"}},
        LineCase{"GetVelocityEx", 1, 3, [] { return GetVelocityEx(g_text, 8); }, "10.0\r\n", {"getvel\r\n"}},
        LineCase{"SetAcceleration", 1, 3, [] { return SetAcceleration("-5"); }, nullptr, {"-5 setaccel\r\n"}},
        LineCase{"GetAcceleration", 1, 3, [] { return GetAcceleration(g_text); }, "1\r\n", {"getaccel\r\n"}},
        LineCase{"GetAccelerationEx", 1, 3, [] { return GetAccelerationEx(g_text, 8); }, "1\r\n",
                 {"getaccel\r\n"}},
        LineCase{"JoystickEnable", 1, 3, [] { return JoystickEnable(); }, nullptr, {"1 j\r\n"}},
        LineCase{"JoystickDisableUlmeta", 64, 3, [] { return JoystickDisable(); }, nullptr, {"0 j\r\n"}},
        LineCase{"SetJoystickVelocity", 1, 3, [] { return SetJoystickVelocity("2.5"); }, nullptr, {"2.5 js\r\n"}},
        LineCase{"GetJoystickVelocity", 1, 3, [] { return GetJoystickVelocity(g_text); }, "3\r\n",
                 {"getjoyspeed\r\n"}},
        LineCase{"GetJoystickVelocityEx", 64, 3, [] { return GetJoystickVelocityEx(g_text, 8); }, "3\r\n",
                 {"getjoyspeed\r\n"}},
        LineCase{"SetOriginTwoAxes", 1, 2, [] { return SetOrigin(); }, nullptr, {"0 0 setpos\r\n"}},
        LineCase{"MoveAbsoluteOne", 1, 1, [] { return MoveAbsolute("10", nullptr, nullptr, nullptr); }, nullptr,
                 {"10 m\r\n"}},
        LineCase{"MoveAbsoluteTwo", 1, 2, [] { return MoveAbsolute("10", "20", nullptr, nullptr); }, nullptr,
                 {"10 20 m\r\n"}},
        LineCase{"MoveAbsoluteFour", 64, 4, [] { return MoveAbsolute("1", "2,5", "-3", "4.25"); }, nullptr,
                 {"1 2.5 -3 4.25 m\r\n"}},
        LineCase{"MoveRelativeThree", 1, 3, [] { return MoveRelative("1", "-2", "3.5", nullptr); }, nullptr,
                 {"1 -2 3.5 r\r\n"}},
        LineCase{"MoveAbsoluteAutoReplyOne", 1, 1, [] { return MoveAbsoluteAutoReply("7", nullptr, nullptr, nullptr); },
                 "0\r\n", {"7 m 0 r st\r\n"}},
        LineCase{"MoveAbsoluteAutoReplyThree", 1, 3, [] { return MoveAbsoluteAutoReply("10", "20", "30", nullptr); },
                 "0\r\n", {"10 20 30 m 0 0 0 r st\r\n"}},
        LineCase{"MoveRelativeAutoReplyFour", 2, 4, [] { return MoveRelativeAutoReply("1", "2", "3", "4"); },
                 "0\r\n", {"1 2 3 4 r 0 0 0 0 r st\r\n"}},
        LineCase{"GetPosAxis", 1, 3, [] { return GetPosAxis(2, g_text); }, "1 2 3\r\n", {"p\r\n"}},
        LineCase{"GetPos", 1, 3, [] { return GetPos(g_text, g_text, g_text, nullptr); }, "1 2 3\r\n", {"p\r\n"}},
        LineCase{"ClearParameterStack", 1, 3, [] { return ClearParameterStack(); }, nullptr, {"clear\r\n"}},
        LineCase{"GetParamsOnStack", 64, 3, [] { return GetParamsOnStack(&g_int); }, "2\r\n", {"gsp\r\n"}},
        LineCase{"Calibrate", 1, 3, [] { return Calibrate(); }, "0\r\n", {"cal st\r\n"}},
        LineCase{"RangeMeasure", 1, 3, [] { return RangeMeasure(); }, "0\r\n", {"rm st\r\n"}},
        LineCase{"GetLimits", 1, 2,
                 [] { return GetLimits(g_text, g_text, g_text, g_text, nullptr, nullptr, nullptr, nullptr); },
                 "0 1\r\n0 2\r\n", {"getlimit\r\n"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Clearing nCMachineType after Connect makes type 1 with four axes send only two setaxis commands,
// with modes 2 and 1 for axes 1 and 2; the third and fourth modes go unsent.
TEST_F(AxisCallTest, DefaultModelWithMachineTypeZeroSetsModesOfTwoAxesOnly) {
    Connect(1, 4);
    C().nCMachineType = 0;
    EXPECT_EQ(SetAxisMode(2, 1, 0, 1), 0);
    EXPECT_EQ(line_->Sent(), (Lines{"2 1 setaxis\r\n", "1 2 setaxis\r\n"}));
}

// Both the user separator ';' and the comma are turned into a point before the text is sent, so
// "1;5" and "-2,25" travel as "1.5" and "-2.25".
TEST_F(AxisCallTest, UserSeparatorInNumberTextsBecomesAPoint) {
    Connect(1, 2);
    SetDecimalSeparator(';');
    EXPECT_EQ(MoveAbsolute("1;5", "-2,25", nullptr, nullptr), 0);
    EXPECT_EQ(SetVelocity("7;5"), 0);
    EXPECT_EQ(line_->Sent(), (Lines{"1.5 -2.25 m\r\n", "7.5 setvel\r\n"}));
}

// ---- Pre-check: every call refuses before sending anything --------------

struct NamedCall {
    const char* name;
    std::function<int()> call;
    // Selects which column of StateCase applies: true takes joystickCode, false takes code.
    bool joystickMask;  // models 0 and 6 only
};

// Buffers are function-static so the lambdas stay valid after this returns; eight rows of 256
// cover GetLimits, which takes eight outputs, and the Ex forms are given the full 256 as their
// size.
std::vector<NamedCall> AllCalls() {
    static char b[8][256];
    return {
        {"Identify", [] { return Identify(b[0]); }, false},
        {"IdentifyEx", [] { return IdentifyEx(b[0], 256); }, false},
        {"GetStatus", [] { return GetStatus(&g_int); }, false},
        {"GetError", [] { return GetError(&g_int); }, false},
        {"SetAxisMode", [] { return SetAxisMode(0, 0, 0, 0); }, false},
        {"GetAxisMode", [] { return GetAxisMode(&g_int, &g_int, &g_int, &g_int); }, false},
        {"SetVelocity", [] { return SetVelocity("1"); }, false},
        {"GetVelocity", [] { return GetVelocity(b[0]); }, false},
        {"GetVelocityEx", [] { return GetVelocityEx(b[0], 256); }, false},
        {"SetAcceleration", [] { return SetAcceleration("1"); }, false},
        {"GetAcceleration", [] { return GetAcceleration(b[0]); }, false},
        {"GetAccelerationEx", [] { return GetAccelerationEx(b[0], 256); }, false},
        {"JoystickEnable", [] { return JoystickEnable(); }, true},
        {"JoystickDisable", [] { return JoystickDisable(); }, true},
        {"SetJoystickVelocity", [] { return SetJoystickVelocity("1"); }, true},
        {"GetJoystickVelocity", [] { return GetJoystickVelocity(b[0]); }, true},
        {"GetJoystickVelocityEx", [] { return GetJoystickVelocityEx(b[0], 256); }, true},
        {"SetOrigin", [] { return SetOrigin(); }, false},
        {"MoveAbsolute", [] { return MoveAbsolute("1", "2", "3", "4"); }, false},
        {"MoveRelative", [] { return MoveRelative("1", "2", "3", "4"); }, false},
        {"MoveAbsoluteAutoReply", [] { return MoveAbsoluteAutoReply("1", "2", "3", "4"); }, false},
        {"MoveRelativeAutoReply", [] { return MoveRelativeAutoReply("1", "2", "3", "4"); }, false},
        {"GetPosAxis", [] { return GetPosAxis(1, b[0]); }, false},
        {"GetPosAxisEx", [] { return GetPosAxisEx(1, b[0], 256); }, false},
        {"GetPos", [] { return GetPos(b[0], b[1], b[2], b[3]); }, false},
        {"GetPosEx", [] { return GetPosEx(b[0], b[1], b[2], b[3], 256); }, false},
        {"ClearParameterStack", [] { return ClearParameterStack(); }, false},
        {"GetParamsOnStack", [] { return GetParamsOnStack(&g_int); }, true},
        {"Calibrate", [] { return Calibrate(); }, false},
        {"RangeMeasure", [] { return RangeMeasure(); }, false},
        {"GetLimits", [] { return GetLimits(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]); }, false},
        {"GetLimitsEx", [] { return GetLimitsEx(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], 256); }, false},
    };
}

// A zero in code or joystickCode means the state is valid for that group of calls; those calls are
// skipped, since they would send and spoil the empty-line check.
struct StateCase {
    const char* name;
    int type;
    bool connected, waiting;
    int code, joystickCode;
};

class PreCheckCodes : public AxisCallTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(PreCheckCodes, EveryCallReturnsTheCodeAndSendsNothing) {
    const StateCase& p = GetParam();
    Connect(p.type, 3);
    // The flags are overwritten after Connect because Connect itself leaves the controller
    // connected and idle.
    C().bCConnected = p.connected;
    C().bCWaitingForReply = p.waiting;
    for (const NamedCall& c : AllCalls()) {
        // Skipping calls whose expected code is zero keeps this loop to refusals only; every
        // remaining call must return its code before touching the line.
        if ((c.joystickMask ? p.joystickCode : p.code) == 0) continue;
        EXPECT_EQ(c.call(), c.joystickMask ? p.joystickCode : p.code) << c.name;
    }
    // One check after the loop covers every call: no refused call may have written anything.
    EXPECT_TRUE(line_->Sent().empty());
    // Resets the waiting flag the case may have set, so the controller is idle again before the
    // fixture's teardown runs.
    C().bCWaitingForReply = false;
}

// Type 2 refuses only the joystick-masked calls (23) and lets the rest through; types 4 and 16
// return 8 for every call, and for type 16 that holds even when it is not connected, so its axis
// check wins over the connection check.
INSTANTIATE_TEST_SUITE_P(
    Table, PreCheckCodes,
    ::testing::Values(StateCase{"NotConnected", 1, false, false, 3, 3},
                      StateCase{"WaitingForReply", 1, true, true, 10, 10},
                      StateCase{"JoystickOnVarne", 2, true, false, 0, 23},
                      StateCase{"SingleAxisControllerAxisCheckComesLast", 4, true, false, 8, 8},
                      StateCase{"SingleAxisNotConnectedStillEight", 16, false, false, 8, 8}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Moving the controller out leaves the interface without one; it is moved back afterwards so the
// fixture's own controller is in place for teardown.
TEST_F(AxisCallTest, WithoutControllerEveryCallReturnsSix) {
    auto saved = std::move(zel::Interface().controller);
    for (const NamedCall& c : AllCalls()) EXPECT_EQ(c.call(), ZEL_ERR_NO_CONTROLLER) << c.name;
    zel::Interface().controller = std::move(saved);
}

// ---- Argument checks ------------------------------------------------------

struct ArgumentCase {
    // Name, axis count for Connect, the call with a bad argument, and the code it must return.
    const char* name;
    int axes;
    std::function<int()> call;
    int code;
};

class ArgumentCodes : public AxisCallTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentCodes, RefusedBeforeSending) {
    const ArgumentCase& p = GetParam();
    // Axis counts of 5 and -1 are passed straight to Connect to reach the axis-count checks of the
    // move and limit calls.
    Connect(1, p.axes);
    EXPECT_EQ(p.call(), p.code);
    EXPECT_TRUE(line_->Sent().empty());
}

// "0." plus 9998 zeros is 10000 characters: a valid number, but longer than any command line can
// hold, so it is refused with 12 rather than sent.
const std::string g_longNumber = "0." + std::string(9998, '0');  // a number, but no command fits it
// Ten thousand sevens overflow a double, so conversion fails and the call returns 12.
const std::string g_longText(10000, '7');                         // out of the double range

// Null texts differ by call: a null text for an existing axis of a move gives 12, while a null
// SetVelocity, SetAcceleration or SetJoystickVelocity text gives 14; axis numbers for GetPosAxis
// start at 1, so 0, -1, 4 (on three axes) and INT_MAX all give 8; a mode of 3 for an existing
// third axis gives 12, although on two axes it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentCodes,
    ::testing::Values(
        ArgumentCase{"MoveNullThirdText", 3, [] { return MoveAbsolute("10", "20", nullptr, nullptr); }, 12},
        ArgumentCase{"MoveEmptyText", 2, [] { return MoveRelative("", "1", nullptr, nullptr); }, 12},
        ArgumentCase{"MoveNotANumber", 2, [] { return MoveAbsoluteAutoReply("1", "1x", nullptr, nullptr); }, 12},
        ArgumentCase{"MoveTwoNumbersInOneText", 1, [] { return MoveAbsolute("1 2", nullptr, nullptr, nullptr); }, 12},
        ArgumentCase{"MoveFiveAxes", 5, [] { return MoveAbsolute("1", "2", "3", "4"); }, 8},
        ArgumentCase{"MoveNoAxes", -1, [] { return MoveRelativeAutoReply("1", "2", "3", "4"); }, 8},
        ArgumentCase{"MoveLongNumber", 1,
                     [] { return MoveAbsolute(g_longNumber.c_str(), nullptr, nullptr, nullptr); }, 12},
        ArgumentCase{"SetVelocityNull", 3, [] { return SetVelocity(nullptr); }, 14},
        ArgumentCase{"SetVelocityAbc", 3, [] { return SetVelocity("abc"); }, 12},
        ArgumentCase{"SetVelocityEmpty", 3, [] { return SetVelocity(""); }, 12},
        ArgumentCase{"SetVelocityLongNumber", 3, [] { return SetVelocity(g_longNumber.c_str()); }, 12},
        ArgumentCase{"SetAccelerationLongText", 3, [] { return SetAcceleration(g_longText.c_str()); }, 12},
        ArgumentCase{"SetAccelerationNull", 3, [] { return SetAcceleration(nullptr); }, 14},
        ArgumentCase{"SetJoystickVelocityNull", 3, [] { return SetJoystickVelocity(nullptr); }, 14},
        ArgumentCase{"SetJoystickVelocityInfinite", 3, [] { return SetJoystickVelocity("1e999"); }, 12},
        ArgumentCase{"SetAxisModeThreeOnThreeAxes", 3, [] { return SetAxisMode(0, 1, 3, 0); }, 12},
        ArgumentCase{"SetAxisModeNegative", 1, [] { return SetAxisMode(-1, 0, 0, 0); }, 12},
        ArgumentCase{"SetAxisModeFourthAxis", 4, [] { return SetAxisMode(0, 0, 0, INT_MAX); }, 12},
        ArgumentCase{"GetPosAxisZero", 3, [] { return GetPosAxis(0, g_text); }, 8},
        ArgumentCase{"GetPosAxisMinusOne", 3, [] { return GetPosAxis(-1, g_text); }, 8},
        ArgumentCase{"GetPosAxisAboveCount", 3, [] { return GetPosAxis(4, g_text); }, 8},
        ArgumentCase{"GetPosAxisIntMax", 3, [] { return GetPosAxis(INT_MAX, g_text); }, 8},
        ArgumentCase{"GetLimitsNoAxes", -1,
                     [] { return GetLimits(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
                     8}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// ---- Output pointers, and the asynchronous mode ----------------------------

struct OutputCase {
    // Name, axis count, the call with an absent output, and the one line the asynchronous mode
    // must send for it.
    const char* name;
    int axes;
    std::function<int()> call;  // with missing outputs
    const char* sent;           // what the asynchronous mode sends
};

// A size of zero on an Ex form counts as a missing output; the GetAxisMode row passes a fourth
// output that three axes do not need and leaves the needed third one null; b is static so the
// lambdas outlive this function.
std::vector<OutputCase> MissingOutputCases() {
    static char b[256];
    return {
        {"Identify", 3, [] { return Identify(nullptr); }, "identify\r\n"},
        {"IdentifyExSizeZero", 3, [] { return IdentifyEx(b, 0); }, "identify\r\n"},
        {"GetStatus", 3, [] { return GetStatus(nullptr); }, "st\r\n"},
        {"GetError", 3, [] { return GetError(nullptr); }, "ge\r\n"},
        {"GetAxisModeThirdMissing", 3, [] { return GetAxisMode(&g_int, &g_int, nullptr, &g_int); },
         "-1 getaxis\r\n"},
        {"GetVelocity", 3, [] { return GetVelocity(nullptr); }, "getvel\r\n"},
        {"GetVelocityEx", 3, [] { return GetVelocityEx(nullptr, 256); }, "getvel\r\n"},
        {"GetAcceleration", 3, [] { return GetAcceleration(nullptr); }, "getaccel\r\n"},
        {"GetAccelerationExSizeZero", 3, [] { return GetAccelerationEx(b, 0); }, "getaccel\r\n"},
        {"GetJoystickVelocity", 3, [] { return GetJoystickVelocity(nullptr); }, "getjoyspeed\r\n"},
        {"GetJoystickVelocityEx", 3, [] { return GetJoystickVelocityEx(nullptr, 256); }, "getjoyspeed\r\n"},
        {"GetParamsOnStack", 3, [] { return GetParamsOnStack(nullptr); }, "gsp\r\n"},
        {"GetLimitsSecondUpperMissing", 2,
         [] { return GetLimits(b, b, b, nullptr, nullptr, nullptr, nullptr, nullptr); }, "getlimit\r\n"},
        {"GetLimitsExSizeZero", 1, [] { return GetLimitsEx(b, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); },
         "getlimit\r\n"},
    };
}

class MissingOutput : public AxisCallTest, public ::testing::WithParamInterface<OutputCase> {};

// In the normal mode a missing output gives 14 before anything is sent.
TEST_P(MissingOutput, GivesFourteenAndSendsNothing) {
    Connect(1, GetParam().axes);
    EXPECT_EQ(GetParam().call(), ZEL_ERR_NULL_POINTER);
    EXPECT_TRUE(line_->Sent().empty());
}

// In the asynchronous mode the call sends and returns 0 without reading, so the missing output is
// never needed; the pending reply then blocks the next call with busy.
TEST_P(MissingOutput, IsAllowedInTheAsynchronousModeWhichReturnsAfterSending) {
    Connect(1, GetParam().axes, kAsync);
    ASSERT_EQ(C().ucCSignalMode, 4);
    EXPECT_EQ(GetParam().call(), 0);
    EXPECT_EQ(line_->Sent(), Lines{GetParam().sent});
    // The reply is awaited: further typed calls are refused until it is collected.
    EXPECT_EQ(GetStatus(&g_int), ZEL_ERR_BUSY);
}

INSTANTIATE_TEST_SUITE_P(Table, MissingOutput, ::testing::ValuesIn(MissingOutputCases()),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// With one axis only the first output is required: a null first output gives 14 even with the
// others present, and GetPosAxisEx with size zero gives 14; only the first GetPos reaches the
// line.
TEST_F(AxisCallTest, PositionOutputsNeededOnlyForExistingAxes) {
    Connect(1, 1);
    char pos[256];
    Answer("4.5\r\n");
    EXPECT_EQ(GetPos(pos, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(pos, "4.5");
    EXPECT_EQ(GetPos(nullptr, pos, pos, pos), ZEL_ERR_NULL_POINTER);
    EXPECT_EQ(GetPosAxis(1, nullptr), ZEL_ERR_NULL_POINTER);
    EXPECT_EQ(GetPosAxisEx(1, pos, 0), ZEL_ERR_NULL_POINTER);
    EXPECT_EQ(line_->Sent().size(), 1u);
}

// With no answer queued the asynchronous GetPos scans an empty reply and returns the position
// error, yet "p" has already been sent.
TEST_F(AxisCallTest, AsynchronousGetPosScansAtOnce) {
    Connect(1, 2, kAsync);
    char a[16] = "untouched", b[16] = "untouched";
    // The reply has not arrived when the call scans it.
    EXPECT_EQ(GetPos(a, b, nullptr, nullptr), ZEL_ERR_POSITION);
    EXPECT_EQ(line_->Sent(), Lines{"p\r\n"});
    // The failed call leaves the reply awaited; the flag is cleared by hand so the second GetPos
    // is not refused as busy.
    C().bCWaitingForReply = false;
    // Arrived at once: the positions are stored, nothing is copied.
    Answer("1.5 2.5\r\n");
    EXPECT_EQ(GetPos(a, b, nullptr, nullptr), 0);
    EXPECT_STREQ(a, "untouched");
    // pCAxes[1] is axis 2, so it holds the second token of the reply, 2.5.
    EXPECT_DOUBLE_EQ(C().pCAxes[1]->dAPos, 2.5);
}

// Even with the reply already queued, the asynchronous GetStatus returns 0 without writing status,
// which keeps its -7.
TEST_F(AxisCallTest, AsynchronousGetStatusLeavesTheOutputAlone) {
    Connect(1, 3, kAsync);
    int status = -7;
    Answer("5\r\n");
    EXPECT_EQ(GetStatus(&status), 0);
    EXPECT_EQ(status, -7);
}

// ---- Replies --------------------------------------------------------------

struct IntegerCase {
    const char* reply;
    // code is what each call returns; value is the expected output, where -7 means the output kept
    // its initial value.
    int code, value;
};

// Prints the reply text in failure messages; this suite has no name generator, so cases are
// otherwise known only by their index.
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << "reply \"" << c.reply << "\""; }

class IntegerReplies : public AxisCallTest, public ::testing::WithParamInterface<IntegerCase> {};

// One reply is queued per call, and GetStatus, GetError and GetParamsOnStack must all parse it the
// same way.
TEST_P(IntegerReplies, AreWholeDecimalIntegers) {
    const IntegerCase& p = GetParam();
    Connect(1, 3);
    int status = -7, error = -7, count = -7;
    for (int i = 0; i < 3; ++i) Answer(p.reply);
    EXPECT_EQ(GetStatus(&status), p.code);
    EXPECT_EQ(GetError(&error), p.code);
    EXPECT_EQ(GetParamsOnStack(&count), p.code);
    EXPECT_EQ(status, p.value);
    EXPECT_EQ(error, p.value);
    EXPECT_EQ(count, p.value);
}

// Surrounding spaces are tolerated and the int range is taken exactly (INT_MAX and INT_MIN pass,
// 2147483648 fails); a fraction, letters, two numbers, an empty line or a lone minus give 13 and
// leave the output untouched.
INSTANTIATE_TEST_SUITE_P(Table, IntegerReplies,
                         ::testing::Values(IntegerCase{"12\r\n", 0, 12}, IntegerCase{"-3\r\n", 0, -3},
                                           IntegerCase{" 2147483647 \r\n", 0, INT_MAX},
                                           IntegerCase{"-2147483648\r\n", 0, INT_MIN},
                                           IntegerCase{"2147483648\r\n", 13, -7},
                                           IntegerCase{"99999999999999999999\r\n", 13, -7},
                                           IntegerCase{"1.5\r\n", 13, -7}, IntegerCase{"abc\r\n", 13, -7},
                                           IntegerCase{"12 13\r\n", 13, -7}, IntegerCase{"\r\n", 13, -7},
                                           IntegerCase{"-\r\n", 13, -7}));

// PreprocessReply(0) switches text outputs to raw replies, but the integer is still parsed from
// the converted reply, so status becomes 17.
TEST_F(AxisCallTest, IntegerRepliesAreReadFromTheConvertedReplyEvenWhenRawRepliesAreHandedOut) {
    Connect(1, 3);
    PreprocessReply(0);
    int status = 0;
    Answer("17\r\n");
    EXPECT_EQ(GetStatus(&status), 0);
    EXPECT_EQ(status, 17);
}

// With three axes the fourth output keeps -7 even though it is given; modes outside 0..2 are
// stored as 0; a non-number or too few tokens give ZEL_ERR_REPLY_NUMBER and leave all three
// outputs at -7.
TEST_F(AxisCallTest, AxisModes) {
    Connect(1, 3);
    int m1 = -7, m2 = -7, m3 = -7, m4 = -7;
    Answer("0 1 2\r\n");
    EXPECT_EQ(GetAxisMode(&m1, &m2, &m3, &m4), 0);
    EXPECT_EQ((std::vector<int>{m1, m2, m3, m4}), (std::vector<int>{0, 1, 2, -7}));
    Answer("5 7 9\r\n");  // outside 0..2: 0
    EXPECT_EQ(GetAxisMode(&m1, &m2, &m3, nullptr), 0);
    EXPECT_EQ((std::vector<int>{m1, m2, m3}), (std::vector<int>{0, 0, 0}));
    m1 = m2 = m3 = -7;
    Answer("1 abc 2\r\n");
    EXPECT_EQ(GetAxisMode(&m1, &m2, &m3, nullptr), ZEL_ERR_REPLY_NUMBER);
    Answer("1 2\r\n");
    EXPECT_EQ(GetAxisMode(&m1, &m2, &m3, nullptr), ZEL_ERR_REPLY_NUMBER);
    EXPECT_EQ((std::vector<int>{m1, m2, m3}), (std::vector<int>{-7, -7, -7}));
}

// With ',' as the user separator "12.5" is handed out as "12,5"; after PreprocessReply(0) the
// reply comes out as received, including the CR LF.
TEST_F(AxisCallTest, TextRepliesAreHandedOutConvertedOrRaw) {
    Connect(1, 3);
    char text[256];
    SetDecimalSeparator(',');
    Answer("12.5\r\n");
    EXPECT_EQ(GetVelocity(text), 0);
    EXPECT_STREQ(text, "12,5");
    PreprocessReply(0);
    Answer("12.5\r\n");
    EXPECT_EQ(GetAcceleration(text), 0);
    EXPECT_STREQ(text, "12.5\r\n");
}

// Positions in the separator modes: the mode decides between the token as
// received, the token with the user separator and the re-formatted value.
struct PositionCase {
    const char* name;
    // Sets the separator or raw mode before the reply is queued.
    std::function<void()> mode;
    const char* reply;
    Lines expected;
};

class PositionFormat : public AxisCallTest, public ::testing::WithParamInterface<PositionCase> {};

// The fourth output keeps "fourth" because only three axes exist; GetPosAxis(3) must give the
// third token of the same table, and GetPosEx with the full buffer size must match GetPos.
TEST_P(PositionFormat, GetPosGetPosAxisAndGetPosEx) {
    const PositionCase& p = GetParam();
    Connect(1, 3);
    p.mode();
    char a[256], b[256], c[256], d[256] = "fourth";
    Answer(p.reply);
    ASSERT_EQ(GetPos(a, b, c, d), 0);
    EXPECT_EQ((Lines{a, b, c}), p.expected);
    EXPECT_STREQ(d, "fourth");
    Answer(p.reply);
    ASSERT_EQ(GetPosAxis(3, c), 0);
    EXPECT_EQ(c, p.expected[2]);
    Answer(p.reply);
    ASSERT_EQ(GetPosEx(a, b, c, nullptr, sizeof a), 0);
    EXPECT_EQ((Lines{a, b, c}), p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PositionFormat,
    ::testing::Values(
        PositionCase{"SystemSeparatorDecimalsOfTheLastTokenWithSeparator", [] { SetDecimalSeparator(0); },
                     "10.00000 20.5 30\r\n", {"10.0", "20.5", "30.0"}},
        PositionCase{"SystemSeparatorFiveDecimals", [] { SetDecimalSeparator(0); }, "10 20.00000 -0.00001\r\n",
                     {"10.00000", "20.00000", "-0.00001"}},
        PositionCase{"SystemSeparatorFromCommas", [] { SetDecimalSeparator(0); }, "1,5 2,25 3,125\r\n",
                     {"1.500", "2.250", "3.125"}},
        PositionCase{"TokensWithoutDecimalsKeepTheDecimals", [] { SetDecimalSeparator(0); }, "1. 2 3\r\n",
                     {"1.00000", "2.00000", "3.00000"}},
        PositionCase{"NoConversionTokensAsReceived", [] { SetDecimalSeparator(0xFF); }, "10.00000 20,5 30\r\n",
                     {"10.00000", "20,5", "30"}},
        PositionCase{"UserSeparator", [] { SetDecimalSeparator(','); }, "10.00000 20.5 30\r\n",
                     {"10,00000", "20,5", "30"}},
        PositionCase{"UserSeparatorFromOtherSeparators", [] { SetDecimalSeparator(';'); }, "1.5 2,5 3;5\r\n",
                     {"1;5", "2;5", "3;5"}},
        PositionCase{"RawReplies", [] { PreprocessReply(0); }, "10.00000 20,5 +3e1\r\n",
                     {"10.00000", "20,5", "+3e1"}}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

// The move is sent without waiting for a reply, so the only answer queued is the one GetPos reads;
// both lines must appear in order.
TEST_F(AxisCallTest, MoveAbsoluteThenGetPosRoundTripOverTheLine) {
    Connect(1, 3);
    ASSERT_EQ(MoveAbsolute("10", "20", "30", nullptr), 0);
    Answer("10.00000 20.00000 30.00000\r\n");
    char a[256], b[256], c[256];
    ASSERT_EQ(GetPos(a, b, c, nullptr), 0);
    EXPECT_EQ((Lines{a, b, c}), (Lines{"10.00000", "20.00000", "30.00000"}));
    EXPECT_EQ(line_->Sent(), (Lines{"10 20 30 m\r\n", "p\r\n"}));
}

class DemoAxisCallTest : public AxisCallTest {
protected:
    // Loads a configuration whose startup mode is the demo simulator instead of the scripted line.
    void SetUp() override { Load("[Startup]\nMode=DEMO\n"); }
};

TEST_F(DemoAxisCallTest, MoveAbsoluteThenGetPosRoundTripOnTheSimulator) {
    // No Connect here: InitController must pick the demo interface from the loaded configuration,
    // and the connected flag is then set by hand.
    ASSERT_EQ(InitController(1, 3, 1, 9600, 0, 0, 0), 0);
    ASSERT_EQ(C().nCInterface, zel::kInterfaceDemo);
    C().bCConnected = true;
    ASSERT_EQ(MoveAbsolute("10", "20", "30", nullptr), 0);
    // The fake clock is advanced rather than waited on, letting the simulator finish the move
    // before GetPos reads the positions.
    clock_.Advance(600000);  // long enough for any simulated move
    char a[256], b[256], c[256];
    ASSERT_EQ(GetPos(a, b, c, nullptr), 0);
    EXPECT_EQ((Lines{a, b, c}), (Lines{"10.00000", "20.00000", "30.00000"}));
    char p2[256];
    ASSERT_EQ(GetPosAxis(2, p2), 0);
    EXPECT_STREQ(p2, "20.00000");
}

// The first good reply stores positions 1, 2 and 3; the later failures must not overwrite them.
TEST_F(AxisCallTest, BadPositionReplyGivesElevenAndKeepsThePositions) {
    Connect(1, 3);
    char a[256] = "", b[256] = "", c[256] = "";
    Answer("1 2 3\r\n");
    ASSERT_EQ(GetPos(a, b, c, nullptr), 0);
    // Two tokens for three axes are too few and give the position error.
    Answer("1.5 2.5\r\n");
    EXPECT_EQ(GetPos(a, b, c, nullptr), ZEL_ERR_POSITION);
    Answer("abc 2 3\r\n");
    EXPECT_EQ(GetPosAxis(1, a), ZEL_ERR_POSITION);
    EXPECT_STREQ(a, "");  // GetPosAxis clears its output first
    EXPECT_DOUBLE_EQ(C().pCAxes[0]->dAPos, 1.0);
    // No answer is queued, so the read times out, and GetPosAxis reports that as the position
    // error.
    EXPECT_EQ(GetPosAxis(2, b), ZEL_ERR_POSITION);  // silent line: time-out, no position
}

// The most decimals in any limit token ("10.25", two) set the format for all limits, so -2 becomes
// "-2.00"; the count is stored in nCLimitDecimals.
TEST_F(AxisCallTest, LimitsTakeTheirDecimalsFromTheReply) {
    Connect(1, 2);
    char l1[256], h1[256], l2[256], h2[256];
    Answer("-1.5 10.25\r\n-2 20\r\n");
    ASSERT_EQ(GetLimits(l1, h1, l2, h2, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ((Lines{l1, h1, l2, h2}), (Lines{"-1.50", "10.25", "-2.00", "20.00"}));
    EXPECT_EQ(C().nCLimitDecimals, 2);
    // The position decimals are a separate setting.
    EXPECT_EQ(C().nCPosDecimals, 5);

    // 0xFF turns conversion off, so the same reply is handed out token by token as received.
    SetDecimalSeparator(0xFF);
    Answer("-1.5 10.25\r\n-2 20\r\n");
    ASSERT_EQ(GetLimitsEx(l1, h1, l2, h2, nullptr, nullptr, nullptr, nullptr, 256), 0);
    EXPECT_EQ((Lines{l1, h1, l2, h2}), (Lines{"-1.5", "10.25", "-2", "20"}));

    // The second line holds only the lower limit of axis 2, which gives ZEL_ERR_REPLY_NUMBER.
    Answer("-1.5 10.25\r\n-2\r\n");  // one value short
    EXPECT_EQ(GetLimits(l1, h1, l2, h2, nullptr, nullptr, nullptr, nullptr), ZEL_ERR_REPLY_NUMBER);
}

// ---- A system whose decimal separator is a comma ----------------------------

class CommaSystemTest : public AxisCallTest {
protected:
    // LC_ALL is set before Load so the library starts under a locale whose decimal separator is a
    // comma; without such a locale the test is skipped.
    void SetUp() override {
        if (comma_.empty()) GTEST_SKIP() << "no locale with a decimal comma is installed";
        env_ = std::make_unique<zeltest::ScopedEnv>("LC_ALL", comma_.c_str());
        Load(nullptr);
    }
    // The fixture teardown runs before the environment is restored, so the library shuts down
    // under the same locale it was loaded with.
    void TearDown() override {
        AxisCallTest::TearDown();
        env_.reset();
    }
    // Empty when no installed locale uses a decimal comma.
    std::string comma_ = zeltest::CommaLocale();
    std::unique_ptr<zeltest::ScopedEnv> env_;
};

// The system separator here is a comma: positions take one decimal from "20.5", and limits take
// one decimal from "3.5", so -1.25 rounds half away from zero to "-1,3".
TEST_F(CommaSystemTest, PositionsAndLimitsUseTheSystemSeparator) {
    Connect(1, 3);
    char a[256], b[256], c[256];
    Answer("10.00000 20.5 30\r\n");
    ASSERT_EQ(GetPos(a, b, c, nullptr), 0);
    EXPECT_EQ((Lines{a, b, c}), (Lines{"10,0", "20,5", "30,0"}));
    Answer("-1.25 1\r\n-2 2\r\n0 3.5\r\n");  // one decimal, from 3.5
    char l[3][256], h[3][256];
    ASSERT_EQ(GetLimits(l[0], h[0], l[1], h[1], l[2], h[2], nullptr, nullptr), 0);
    EXPECT_EQ((Lines{l[0], h[0], l[2], h[2]}), (Lines{"-1,3", "1,0", "0,0", "3,5"}));
}

// Whatever the system separator, number texts with either ',' or '.' go out with a point.
TEST_F(CommaSystemTest, NumberTextsWithEitherSeparatorGoOutWithAPoint) {
    Connect(1, 2);
    EXPECT_EQ(SetVelocity("2,5"), 0);
    EXPECT_EQ(SetAcceleration("2.5"), 0);
    EXPECT_EQ(MoveRelative("1,5", "-0.5", nullptr, nullptr), 0);
    EXPECT_EQ(line_->Sent(), (Lines{"2.5 setvel\r\n", "2.5 setaccel\r\n", "1.5 -0.5 r\r\n"}));
}

// Unlike CommaSystemTest this changes only the process LC_NUMERIC after the library is loaded;
// replies and commands must still use a point.
TEST_F(AxisCallTest, FormattingDoesNotFollowTheProcessLocale) {
    const std::string comma = zeltest::CommaLocale();
    if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma is installed";
    Connect(1, 2);
    // The current LC_NUMERIC is saved and restored before any ASSERT, because an early return from
    // a failed assertion would leave the locale changed for later tests.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, comma.c_str()), nullptr);
    char a[256], b[256];
    Answer("1.25 -2.5\r\n");
    const int code = GetPos(a, b, nullptr, nullptr);
    // OR of the two codes is zero only if both calls return zero; the last line sent must carry
    // both axis values, with "0,5" going out as "0.5".
    const int move = MoveAbsoluteA("7.75", 1) | MoveAbsoluteA("0,5", 2);
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_EQ(code, 0);
    // One decimal, from the last token; rounded half away from zero.
    EXPECT_EQ((Lines{a, b}), (Lines{"1.3", "-2.5"}));
    EXPECT_EQ(move, 0);
    EXPECT_EQ(line_->Sent().back(), "7.75 0.5 m\r\n");
}

// ---- Failures of the command --------------------------------------------

TEST_F(AxisCallTest, CommandFailuresAreReportedNotSwallowed) {
    // No answer is queued, so GetStatus times out, status keeps -7, and the last error text names
    // the command that got no reply.
    Connect(1, 2);
    int status = -7;
    EXPECT_EQ(GetStatus(&status), ZEL_ERR_TIMEOUT);  // the line stays silent
    EXPECT_EQ(status, -7);
    EXPECT_THAT(ZelLastErrorText(), ::testing::HasSubstr("no reply to \"st\""));
    // Once writes fail, no further line is recorded, so only "st" from before remains.
    line_->failWrites = true;
    EXPECT_EQ(SetOrigin(), ZEL_ERR_COMMAND_FAILED);
    EXPECT_EQ(MoveAbsolute("1", "2", nullptr, nullptr), ZEL_ERR_COMMAND_FAILED);
    EXPECT_EQ(SetAxisMode(1, 1, 0, 0), ZEL_ERR_COMMAND_FAILED);
    EXPECT_EQ(line_->Sent(), Lines{"st\r\n"});
}

// On type 2 with three axes SetAxisMode would send three commands; only the first reaches the
// line, so a failing command ends the sequence.
TEST_F(AxisCallTest, SetAxisModeStopsAtTheFirstFailingCommand) {
    Connect(2, 3);
    line_->shortWrite = 0;  // an incomplete write ...
    line_->errorWord = 8;   // ... with a framing error on the line
    EXPECT_EQ(SetAxisMode(1, 1, 1, 0), ZEL_ERR_COMMAND_FAILED);
    EXPECT_EQ(line_->Sent().size(), 1u);
}

TEST_F(AxisCallTest, OriginCommandTooLongForTheLineIsRefused) {
    // Two hundred axes make the setpos command too long, so it is refused with the parameter error
    // before any write.
    Connect(1, 200);  // "0 " per axis does not fit one line
    EXPECT_EQ(SetOrigin(), ZEL_ERR_PARAMETER);
    EXPECT_TRUE(line_->Sent().empty());
}

// ---- Bounded copies ---------------------------------------------------------

constexpr char kCanary = '\x5A';

// Each call gets a 400-character reply and a buffer filled with the canary byte: the first 255
// characters and a terminator are written, and bytes 256 to 299 must stay untouched.
TEST_F(AxisCallTest, LongRepliesStopAtTheBufferEnd) {
    Connect(1, 1);
    const std::string longReply(400, 'r');
    char buffer[300];
    using TextCall = std::function<int(char*)>;
    const std::vector<TextCall> calls = {[](char* b) { return Identify(b); }, [](char* b) { return GetVelocity(b); },
                                         [](char* b) { return GetAcceleration(b); },
                                         [](char* b) { return GetJoystickVelocity(b); }};
    for (const TextCall& call : calls) {
        std::memset(buffer, kCanary, sizeof buffer);
        Answer(longReply + "\r\n");
        ASSERT_EQ(call(buffer), 0);
        EXPECT_EQ(std::string(buffer), longReply.substr(0, 255));
        EXPECT_EQ(std::string(buffer + 256, buffer + 300), std::string(44, kCanary));
    }
}

// For the Ex forms the size includes the terminator: size 4 gives "ide", size 5 cuts "10.00000" to
// "10.0", size 1 gives an empty string, and size 3 cuts "-100.5" to "-1" and "200.5" to "20".
TEST_F(AxisCallTest, ExFormsWriteNothingBeyondTheirSize) {
    Connect(1, 2);
    char b[8][16];
    auto fill = [&] { std::memset(b, kCanary, sizeof b); };
    // True when the bytes of buffer i from position "from" to its end still hold the canary, that
    // is, nothing was written past the given size.
    auto intact = [&](int i, size_t from) {
        return std::string(b[i] + from, b[i] + 16) == std::string(16 - from, kCanary);
    };

    fill();
    Answer("identify reply\r\n");
    ASSERT_EQ(IdentifyEx(b[0], 4), 0);
    EXPECT_STREQ(b[0], "ide");
    EXPECT_TRUE(intact(0, 4));

    fill();
    Answer("10.00000 20.00000\r\n");
    ASSERT_EQ(GetPosEx(b[0], b[1], nullptr, nullptr, 5), 0);
    EXPECT_STREQ(b[0], "10.0");
    EXPECT_STREQ(b[1], "20.0");
    EXPECT_TRUE(intact(0, 5) && intact(1, 5));

    fill();
    Answer("10.00000 20.00000\r\n");
    ASSERT_EQ(GetPosAxisEx(2, b[0], 1), 0);
    EXPECT_STREQ(b[0], "");
    EXPECT_TRUE(intact(0, 1));

    fill();
    Answer("-100.5 100.5\r\n-200.5 200.5\r\n");
    ASSERT_EQ(GetLimitsEx(b[0], b[1], b[2], b[3], nullptr, nullptr, nullptr, nullptr, 3), 0);
    EXPECT_STREQ(b[0], "-1");
    EXPECT_STREQ(b[3], "20");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(intact(i, 3)) << i;
    // The four limit outputs passed as null belong to axes that are not used, so buffers 4 to 7
    // must be entirely untouched.
    for (int i = 4; i < 8; ++i) EXPECT_TRUE(intact(i, 0)) << i;
}

TEST_F(AxisCallTest, RawTokenOfMaximalLengthFitsTheDefaultBuffer) {
    Connect(1, 1);
    SetDecimalSeparator(0xFF);
    // "1." plus 253 zeros is 255 characters, which with its terminator fills a 256-byte buffer
    // exactly; 0xFF keeps the token as received.
    const std::string token = "1." + std::string(253, '0');  // the longest token the scanner takes
    char buffer[300];
    std::memset(buffer, kCanary, sizeof buffer);
    Answer(token + "\r\n");
    ASSERT_EQ(GetPos(buffer, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(buffer), token);
    EXPECT_EQ(std::string(buffer + 256, buffer + 300), std::string(44, kCanary));
}

// ---- Number texts in and out ------------------------------------------------

struct FixedCase {
    // Value to format, decimals asked for, the separator to use, and the expected text.
    double value;
    int decimals;
    char separator;
    const char* text;
};

void PrintTo(const FixedCase& c, std::ostream* os) {
    *os << c.value << " with " << c.decimals << " decimals and '" << c.separator << "'";
}

// A plain TestWithParam with no library fixture, so FixedText is checked on its own without any
// connected controller.
class FixedNotation : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedNotation, RoundsHalfAwayFromZeroToTwelveSignificantDigits) {
    const FixedCase& p = GetParam();
    EXPECT_EQ(zel::FixedText(p.value, p.decimals, p.separator), p.text);
}

// Halves round away from zero (-3.25 to "-3.3", 0.125 to "0.13", 2.5 to "3"); only twelve
// significant digits are kept and the rest are zero-filled; negative decimals act as 0 and 254 is
// capped at 18; a negative result rounding to zero loses its sign; 1.25e15 and -1e300 come out in
// exponent form with the given separator.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedNotation,
    ::testing::Values(FixedCase{10, 5, '.', "10.00000"}, FixedCase{12.5, 1, ',', "12,5"},
                      FixedCase{-3.25, 1, '.', "-3.3"}, FixedCase{0.125, 2, '.', "0.13"},
                      FixedCase{2.5, 0, '.', "3"}, FixedCase{99.96, 1, '.', "100.0"},
                      FixedCase{-0.00001, 4, '.', "0.0000"}, FixedCase{-0.0, 2, '.', "0.00"},
                      FixedCase{0.1, 18, '.', "0.100000000000000000"},
                      FixedCase{123456.789012345, 9, '.', "123456.789012000"},
                      FixedCase{0.000123456789012345, 18, '.', "0.000123456789012000"},
                      FixedCase{999999999999.5, 0, '.', "1000000000000"},
                      FixedCase{1.5, -3, '.', "2"}, FixedCase{1.5, 254, '.', "1.500000000000000000"},
                      FixedCase{1.25e15, 2, ',', "1,25E+15"}, FixedCase{-1e300, 5, '.', "-1E+300"}));

// GeneralText gives the shortest form without trailing zeros: -0.0 prints as "0", and 1e-7
// switches to exponent form with a two-digit exponent.
TEST(GeneralNotation, KeepsTheDigitsOfTheTarget) {
    EXPECT_EQ(zel::GeneralText(10), "10");
    EXPECT_EQ(zel::GeneralText(-2.5), "-2.5");
    EXPECT_EQ(zel::GeneralText(123.456789), "123.456789");
    EXPECT_EQ(zel::GeneralText(1234567), "1234567");
    EXPECT_EQ(zel::GeneralText(0.1), "0.1");
    EXPECT_EQ(zel::GeneralText(-0.0), "0");
    EXPECT_EQ(zel::GeneralText(1e-7), "1e-07");
}

}  // namespace
