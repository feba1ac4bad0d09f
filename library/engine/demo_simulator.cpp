// The simulated controller's answering step (demo_simulator.h): the common
// frame (connect string, word splitting, finishing a reply, transfer and
// motion time), the helpers both command sets share, and the multi-axis
// command set with its straight-line motion model. The single-axis command
// set is in demo_single_axis.cpp; demo mode wraps the step in
// demo_mode.cpp.
#include "engine/controller.h"
#include "engine/demo_simulator_internal.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace zel {
namespace demo {

namespace {

std::atomic<bool> bDemoErrorPending{false};

bool IsSeparator(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

bool EndsWithCrLf(const std::string& text) {
    return text.size() >= 2 && text[text.size() - 2] == '\r' && text.back() == '\n';
}

}  // namespace

bool DemoErrorPending() { return bDemoErrorPending.load(); }
void SetDemoErrorPending(bool pending) { bDemoErrorPending.store(pending); }
bool TakeDemoErrorPending() { return bDemoErrorPending.exchange(false); }

std::vector<std::string_view> SplitWords(std::string_view command) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && IsSeparator(command[i])) ++i;
        const size_t start = i;
        while (i < command.size() && !IsSeparator(command[i])) ++i;
        if (i > start) words.push_back(command.substr(start, std::min(i - start, kMaxWordLength)));
    }
    return words;
}

double NumberValue(std::string_view word) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    while (i < word.size() && IsDigit(word[i])) ++i, ++digits;
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && IsDigit(word[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        size_t j = i + 1;
        if (j < word.size() && (word[j] == '+' || word[j] == '-')) ++j;
        size_t k = j;
        while (k < word.size() && IsDigit(word[k])) ++k;
        if (k > j) i = k;  // an exponent needs digits; "5e" reads as 5
    }
    // from_chars reads "." as the decimal point whatever the locale.
    double value = 0;
    const auto result = std::from_chars(word.data() + start, word.data() + i, value,
                                        std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0;
    value = negative ? -value : value;
    return value == 0 ? 0.0 : value;  // no negative zero in replies
}

int IntegerValue(std::string_view word) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    long long value = 0;
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    while (i < word.size() && IsDigit(word[i])) {
        value = std::min(limit, value * 10 + (word[i] - '0'));
        ++i;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string Fixed(double value, int decimals) {
    // Large enough for every finite double in fixed notation.
    char buffer[std::numeric_limits<double>::max_exponent10 + 40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return std::string();
    return std::string(buffer, result.ptr);
}

double WholeDistance(double distance) { return std::trunc(std::fabs(distance)); }

uint32_t TravelTimeMs(double d, double a, double v) {
    const double ta = (a != 0) ? v / a : 0;
    const double sa = a * ta * ta * 0.5;  // distance needed to reach v
    double seconds;
    if (2 * sa >= d)
        seconds = 2 * std::sqrt(d / a);  // never reaches v
    else
        seconds = (d - 2 * sa) / v + 2 * ta;
    const double ms = std::fabs(seconds * 1000.0);
    // Velocity 0 leaves no finite time; such a move (and one beyond the
    // range of the tick count) completes without waiting.
    if (!(ms <= kMaxMotionMs)) return 0;
    return static_cast<uint32_t>(ms);
}

bool EndsWithPattern(std::string_view command, std::string_view pattern) {
    if (pattern.empty() || command.size() <= pattern.size()) return false;
    const size_t at = command.size() - pattern.size();
    if (command.substr(at) != pattern) return false;
    // A pattern that does not begin with a separator must begin a word:
    // "5 11 nm 0 1 nr 1 nst" does not end with the pattern of axis 1.
    return IsSeparator(pattern.front()) || IsSeparator(command[at - 1]);
}

namespace {

// Appends one item of a list reply (one axis) when the whole reply, with the
// CR LF the finish adds, still fits the reply limit. Lists are cut after the
// last whole item rather than inside a number.
bool AppendItem(std::string& reply, const std::string& item) {
    const size_t length = reply.size() + item.size();
    const size_t finalLength = length + (EndsWithCrLf(item) ? 0 : 2);
    if (finalLength > kMaxReplyLength) return false;
    reply += item;
    return true;
}

// Bytes per second of the controller's baud rate; a code outside the table
// counts as 9600 baud, the default, so the transfer time stays finite.
uint32_t BytesPerSecond(uint8_t baudCode) {
    int baud = BaudRateOfCode(baudCode);
    if (baud <= 0) baud = 9600;
    return static_cast<uint32_t>(baud) / 8u;
}

// Milliseconds to transfer `characters` at `bytesPerSecond`, saturated
// instead of wrapping for absurdly long texts.
uint32_t TransferMs(size_t characters, uint32_t bytesPerSecond) {
    const unsigned long long ms =
        static_cast<unsigned long long>(characters) * 1000ull / bytesPerSecond;
    return static_cast<uint32_t>(std::min<unsigned long long>(ms, UINT32_MAX - 20u));
}

// ---- Multi-axis motion ---------------------------------------------------

// Advances the move in progress to `now`; true while any axis still moves.
// All axes of a move share one start tick; every axis is recomputed.
bool MultiAxisMotionUpdate(SimulatorState& s, uint32_t now) {
    const SimulatedAxis* first = nullptr;
    for (const auto& axis : s.axes) {
        if (axis.moving) {
            first = &axis;
            break;
        }
    }
    if (!first) return false;
    const double t = static_cast<uint32_t>(now - first->startTick) / 1000.0;
    bool anyMoving = false;
    for (auto& axis : s.axes) {
        axis.position = axis.startPos + axis.signedVelocity * t;
        const double v = axis.signedVelocity;
        if ((v > 0 && axis.position >= axis.targetPos) || (v <= 0 && axis.position <= axis.targetPos)) {
            axis.position = axis.targetPos;
            axis.moving = false;
        }
        anyMoving = anyMoving || axis.moving;
    }
    return anyMoving;
}

// Targets of "m"/"r" and of the moves with automatic reply: word k for axis
// k; a word the command does not have counts as 0. False when a target
// overflows the range of a double (the move is refused).
bool MoveTargets(const SimulatorState& s, const std::vector<std::string_view>& words, bool relative,
                 std::vector<double>& targets) {
    targets.resize(s.axes.size());
    for (size_t k = 0; k < s.axes.size(); ++k) {
        const double value = NumberValue(Word(words, k + 1));
        targets[k] = relative ? s.axes[k].position + value : value;
        if (!std::isfinite(targets[k])) return false;
    }
    return true;
}

// "m"/"move", "r"/"rmove": a straight-line move of all axes that start and
// arrive together, at the controller velocity along the longest whole
// distance D.
void StartMultiAxisMove(SimulatorState& s, const std::vector<std::string_view>& words, bool relative,
                        uint32_t now) {
    std::vector<double> targets;
    if (!MoveTargets(s, words, relative, targets)) return;
    double longest = 0;
    for (size_t k = 0; k < s.axes.size(); ++k) {
        SimulatedAxis& axis = s.axes[k];
        axis.startPos = axis.position;
        axis.startTick = now;
        axis.targetPos = targets[k];
        longest = std::max(longest, WholeDistance(axis.targetPos - axis.startPos));
    }
    if (longest == 0) return;
    const double v = s.velocity;
    const double durationMs = longest / v * 1000.0;
    if (!(v > 0) || !(durationMs <= kMaxMotionMs)) {
        // Without a positive velocity (or beyond the tick range) the move
        // would never end: the axes arrive at once.
        for (auto& axis : s.axes) {
            axis.signedVelocity = 0;
            axis.position = axis.targetPos;
            axis.moving = false;
        }
        return;
    }
    for (auto& axis : s.axes) {
        axis.signedVelocity = (axis.targetPos - axis.startPos) * v / longest;
        axis.moving = true;
    }
}

// A move with automatic reply ("10 20 m 0 0 r st"): completed before the
// status is given, its travel time added to the outcome's motion time. The travel time uses the controller acceleration and
// velocity; velocity 0 completes at once.
void CompleteMultiAxisMove(SimulatorState& s, const std::vector<std::string_view>& words, bool relative,
                           bool& moving, Outcome& out) {
    std::vector<double> targets;
    if (!MoveTargets(s, words, relative, targets)) return;
    double longest = 0;
    for (size_t k = 0; k < s.axes.size(); ++k) {
        SimulatedAxis& axis = s.axes[k];
        axis.startPos = axis.position;
        axis.targetPos = targets[k];
        longest = std::max(longest, WholeDistance(axis.targetPos - axis.startPos));
    }
    if (longest == 0) return;
    out.motionMs += TravelTimeMs(longest, s.acceleration, s.velocity);
    for (auto& axis : s.axes) {
        axis.position = axis.targetPos;
        axis.moving = false;
    }
    s.status = 0;
    moving = false;
}

void TryMultiAxisAutoReply(SimulatorState& s, std::string_view command,
                           const std::vector<std::string_view>& words, bool& moving, Outcome& out) {
    std::string pattern = " m";
    for (size_t k = 0; k < s.axes.size(); ++k) pattern += " 0";
    pattern += " r st\r\n";
    if (command.size() <= pattern.size()) return;
    if (EndsWithPattern(command, pattern)) CompleteMultiAxisMove(s, words, false, moving, out);
    pattern[1] = 'r';
    if (EndsWithPattern(command, pattern)) CompleteMultiAxisMove(s, words, true, moving, out);
}

void Calibrate(SimulatorState& s, Outcome& out) {
    for (auto& axis : s.axes) axis.position = 0;
    out.calibrating = true;
}

void RangeMeasure(SimulatorState& s, Outcome& out) {
    for (size_t k = 0; k < s.axes.size(); ++k) s.axes[k].position = 100.0 * static_cast<double>(k);
    out.rangeMeasuring = true;
}

// Axis record for an axis number given in a command; null outside 1..N.
SimulatedAxis* AxisByNumber(SimulatorState& s, int number) {
    if (number < 1 || static_cast<size_t>(number) > s.axes.size()) return nullptr;
    return &s.axes[static_cast<size_t>(number) - 1];
}

Outcome ProcessMultiAxisCommand(SimulatorState& s, std::string_view command,
                                const std::vector<std::string_view>& words, uint32_t now) {
    Outcome out;
    bool moving = MultiAxisMotionUpdate(s, now);
    const size_t n = words.size();
    const std::string_view cmd = words.back();
    const std::string_view word1 = Word(words, 1);

    if (cmd == "cal" || cmd == "calibrate") {
        Calibrate(s, out);
    } else if (cmd == "clear") {
        s.stackCount = 0;
    } else if (cmd == "ga" || cmd == "getaccel") {
        out.reply = Fixed(s.acceleration, 5);
    } else if (cmd == "getaxis") {
        const int number = IntegerValue(word1);
        if (number == -1) {
            for (const auto& axis : s.axes)
                if (!AppendItem(out.reply, " " + std::to_string(axis.mode))) break;
        } else if (const SimulatedAxis* axis = AxisByNumber(s, number)) {
            out.reply = std::to_string(axis->mode);
        }
    } else if (cmd == "ge" || cmd == "geterror") {
        out.reply = TakeDemoErrorPending() ? std::string("2000") : std::to_string(s.lastError);
    } else if (cmd == "getlimit") {
        for (const auto& axis : s.axes)
            if (!AppendItem(out.reply, " " + Fixed(axis.lowLimit, 5) + " " + Fixed(axis.highLimit, 5) + "\r\n")) break;
    } else if (cmd == "getjoyspeed") {
        out.reply = Fixed(s.joystickSpeed, 5);
    } else if (cmd == "gv" || cmd == "getvel") {
        out.reply = Fixed(s.velocity, 5);
    } else if (cmd == "gsp") {
        out.reply = std::to_string(s.stackCount);
    } else if (cmd == "identify") {
        out.reply = "Controller in demo mode";
    } else if (cmd == "j") {
        if (IntegerValue(word1) != 0)
            s.status |= 2;
        else
            s.status &= ~2;
    } else if (cmd == "m" || cmd == "move") {
        StartMultiAxisMove(s, words, false, now);
    } else if (cmd == "p" || cmd == "pos") {
        if (n == 2 && word1 == "st") out.reply = moving ? "1\r\n" : "0\r\n";
        for (const auto& axis : s.axes)
            if (!AppendItem(out.reply, " " + Fixed(axis.position, 5))) break;
    } else if (cmd == "rm" || cmd == "rangemeasure") {
        RangeMeasure(s, out);
    } else if (cmd == "r" || cmd == "rmove") {
        StartMultiAxisMove(s, words, true, now);
    } else if (cmd == "sa" || cmd == "setaccel") {
        s.acceleration = NumberValue(word1);
    } else if (cmd == "setaxis") {
        if (n == 3) {
            if (SimulatedAxis* axis = AxisByNumber(s, IntegerValue(Word(words, 2))))
                axis->mode = static_cast<int8_t>(IntegerValue(word1));
        }
    } else if (cmd == "js" || cmd == "joyspeed") {
        s.joystickSpeed = NumberValue(word1);
    } else if (cmd == "setpos") {
        for (size_t k = 0; k < s.axes.size(); ++k) s.axes[k].position = NumberValue(Word(words, k + 1));
    } else if (cmd == "sv" || cmd == "setvel") {
        s.velocity = NumberValue(word1);
    } else if (cmd == "st" || cmd == "status") {
        if (n == 2 && (word1 == "cal" || word1 == "calibrate"))
            Calibrate(s, out);
        else if (n == 2 && (word1 == "rm" || word1 == "rangemeasure"))
            RangeMeasure(s, out);
        else if (n > 2)
            TryMultiAxisAutoReply(s, command, words, moving, out);
        out.reply = std::to_string(s.status | (moving ? 1 : 0));
    } else if (cmd == "version") {
        out.reply = Fixed(s.version, 2);
    } else {
        out.recognised = false;
    }
    return out;
}

// The reply as the line carries it: the text with its final CR LF, cut to
// the reply limit. Only a single value of absurd size gets cut here; lists
// are cut after their last whole item while they are built.
std::string LineReply(const std::string& text) {
    if (text.empty()) return text;
    std::string reply = text;
    if (!EndsWithCrLf(reply)) reply += "\r\n";
    if (reply.size() > kMaxReplyLength) {
        reply.resize(kMaxReplyLength - 2);
        reply += "\r\n";
    }
    return reply;
}

}  // namespace

Answer AnswerCommand(SimulatorState& s, std::string_view command, uint32_t now) {
    Answer answer;
    const uint32_t bytesPerSecond = BytesPerSecond(s.baudCode);

    // The connect string of the multi-axis command set is answered as a
    // whole, before the command is split into words.
    if (!s.singleAxis && command == s.connectString) {
        answer.answered = true;
        answer.wholeConnect = true;
        answer.text = s.connectReply.substr(0, kMaxReplyLength);
        answer.reply = answer.text;
        answer.transferMs = TransferMs(command.size() + answer.reply.size(), bytesPerSecond);
        return answer;
    }

    const std::vector<std::string_view> words = SplitWords(command);
    if (words.empty()) return answer;
    answer.answered = true;

    Outcome out = s.singleAxis ? ProcessSingleAxisCommand(s, command, words, now)
                               : ProcessMultiAxisCommand(s, command, words, now);
    if (!s.singleAxis && !out.recognised) SetDemoErrorPending(true);
    answer.reply = LineReply(out.reply);
    answer.text = std::move(out.reply);
    answer.calibrating = out.calibrating;
    answer.rangeMeasuring = out.rangeMeasuring;
    answer.motionMs = out.motionMs;
    answer.transferMs = (out.calibrating || out.rangeMeasuring)
                            ? kFixedWaitMs
                            : TransferMs(command.size() + answer.reply.size(), bytesPerSecond) + 20u;
    return answer;
}

}  // namespace demo
}  // namespace zel
