// The simulated controller's answering step: one command in, the reply and
// the change of the simulated state out, plus how long the command takes.
// It neither sleeps nor scans replies nor writes protocol lines; demo mode
// (TController::KvCProcessDemoCommand) adds those around it, zelsim writes
// the reply on its line and passes the time as it chooses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {
namespace demo {

// One simulated axis.
struct SimulatedAxis {
    // What the controller reports about the axis.
    double position = 0;
    int8_t mode = 2;
    double lowLimit = 0;
    double highLimit = 0;
    // The move in progress.
    uint32_t startTick = 0;
    double startPos = 0;
    double targetPos = 0;
    double signedVelocity = 0;
    bool moving = false;
    int stackCount = 0;
    // Settings of the single-axis command set.
    int status = 0;
    double velocity = 0;
    double acceleration = 0;
    double joystickSpeed = 0;
};

// Everything the simulated controller keeps.
struct SimulatorState {
    bool singleAxis = false;  // answers the single-axis ("n") command set
    // The connect string answered as a whole (single-axis: a template with
    // "%d" for the axis number) and its reply.
    std::string connectString;
    std::string connectReply;
    double version = 0;   // what "version" answers
    int lastError = 0;    // what the error query answers with no unknown word pending
    uint8_t baudCode = 4;  // line rate the transfer time is simulated at
    // Multi-axis command set.
    int status = 0;
    double velocity = 10;
    double acceleration = 100;
    double joystickSpeed = 10;
    int stackCount = 0;
    std::vector<SimulatedAxis> axes;
};

// What one command gives.
struct Answer {
    bool answered = false;      // false: the command holds no word, nothing happened
    bool wholeConnect = false;  // the multi-axis connect string, answered as a whole
    std::string text;           // the reply as the command set produced it
    // The bytes of the reply on the line: text with its final CR LF, cut to
    // kMaxReplyLength. Empty when the command has no reply (a connect string
    // answered as a whole may have an empty one).
    std::string reply;
    bool calibrating = false;     // calibration ran
    bool rangeMeasuring = false;  // range measuring ran
    // Milliseconds of a move with automatic reply, passed before the reply.
    uint32_t motionMs = 0;
    // Milliseconds after the reply: the transfer time of command and reply
    // (plus 20 ms except for a whole connect string), or the fixed wait of
    // calibration and range measuring.
    uint32_t transferMs = 0;
};

// Answers `command` (framed with CR LF as the line carries it) at tick
// `now` of the clock the moves are timed on.
Answer AnswerCommand(SimulatorState& state, std::string_view command, uint32_t now);

// Library-wide flag: an unrecognised multi-axis word was received and the
// next error query answers 2000. Shared by every simulated controller of the
// process.
bool DemoErrorPending();
void SetDemoErrorPending(bool pending);

}  // namespace demo
}  // namespace zel
