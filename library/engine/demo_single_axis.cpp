// Demo mode, single-axis command set: "n" words that act on the axis whose
// number stands just before the word ("10 1 nm", "1 nst"). Each axis moves
// with its own velocity and acceleration along a triangular or trapezoidal
// profile. The frame around this (connect string, finish, transfer time)
// is in demo_simulator.cpp.
#include "engine/controller.h"
#include "engine/demo_simulator_internal.h"

#include <cmath>

namespace zel {
namespace demo {

namespace {

// Accelerated motion over the whole distance d: accelerate with a up to v,
// cruise, brake with a; a move too short to reach v accelerates to the
// middle and brakes at once (triangular profile).
class Profile {
public:
    Profile(double d, double a, double v) : a_(a), v_(v) {
        ta_ = (a != 0) ? v / a : 0;
        sa_ = a * ta_ * ta_ * 0.5;
        triangular_ = 2 * sa_ > d;
        if (triangular_) {
            saPeak_ = d * 0.5;
            taPeak_ = std::sqrt(2 * saPeak_ / a);
            vPeak_ = a * taPeak_;
            duration_ = 2 * std::sqrt(d / a);
        } else {
            duration_ = (d - 2 * sa_) / v + 2 * ta_;
            tc_ = duration_ - 2 * ta_;
        }
    }

    // Seconds the move takes.
    double Duration() const { return duration_; }

    // A profile that would not end (velocity 0), would end before it starts
    // or would outlast the tick count: the move completes at once.
    bool CompletesAtOnce() const { return !(duration_ > 0) || !(duration_ * 1000.0 <= kMaxMotionMs); }

    // Distance covered t seconds after the start, for t below Duration().
    double Displacement(double t) const {
        if (triangular_) {
            if (t <= taPeak_) return a_ * t * t * 0.5;
            const double u = t - taPeak_;
            return u * vPeak_ + saPeak_ - a_ * u * u * 0.5;
        }
        if (t <= ta_) return a_ * t * t * 0.5;
        if (t < duration_ - ta_) return (t - ta_) * v_ + sa_;
        const double u = t - ta_ - tc_;
        return sa_ + v_ * tc_ + v_ * u - a_ * u * u * 0.5;
    }

private:
    double a_, v_;
    double ta_ = 0, sa_ = 0;
    bool triangular_ = false;
    double saPeak_ = 0, taPeak_ = 0, vPeak_ = 0;
    double duration_ = 0, tc_ = 0;
};

// Advances the axis's move to `now`; true while it still moves. The timing
// follows the whole distance; at the end the axis stands exactly at its
// target, so a move with a fractional distance arrives too.
bool MotionUpdate(SimulatedAxis& axis, uint32_t now) {
    if (!axis.moving) return false;
    const double t = static_cast<uint32_t>(now - axis.startTick) / 1000.0;
    const Profile profile(WholeDistance(axis.targetPos - axis.startPos), axis.acceleration,
                          axis.velocity);
    if (profile.CompletesAtOnce() || t >= profile.Duration()) {
        axis.position = axis.targetPos;
        axis.moving = false;
        return false;
    }
    double s = profile.Displacement(t);
    if (axis.signedVelocity < 0) s = -s;
    axis.position = axis.startPos + s;
    const double v = axis.signedVelocity;
    if ((v > 0 && axis.position >= axis.targetPos) || (v <= 0 && axis.position <= axis.targetPos)) {
        axis.position = axis.targetPos;
        axis.moving = false;
    }
    return axis.moving;
}

// "nm", "nr": starts a move of the axis to `target`.
void StartMove(SimulatedAxis& axis, double target, uint32_t now) {
    if (!std::isfinite(target)) return;  // overflowing relative move: refused
    axis.startPos = axis.position;
    axis.startTick = now;
    axis.targetPos = target;
    if (axis.targetPos == axis.startPos) return;
    axis.signedVelocity = (axis.targetPos > axis.startPos) ? axis.velocity : -axis.velocity;
    const Profile profile(WholeDistance(axis.targetPos - axis.startPos), axis.acceleration,
                          axis.velocity);
    if (profile.CompletesAtOnce()) {
        axis.position = axis.targetPos;
        axis.moving = false;
        return;
    }
    axis.moving = true;
}

// A move with automatic reply: after the travel time (added to the
// outcome's motion time) the axis stands at its target. Any non-zero
// distance arrives, even one shorter than the travel-time resolution. The
// moving flag and start tick stay as they are.
void CompleteMove(SimulatedAxis& axis, double target, bool& moving, Outcome& out) {
    const double distance = target - axis.position;
    if (!std::isfinite(target) || !std::isfinite(distance) || distance == 0) return;
    out.motionMs += TravelTimeMs(WholeDistance(distance), axis.acceleration, axis.velocity);
    axis.position = target;
    axis.status = 0;
    moving = false;
}

void TryAutoReply(SimulatedAxis& axis, int number, std::string_view command,
                  const std::vector<std::string_view>& words, bool& moving, Outcome& out) {
    const std::string k = std::to_string(number);
    const std::string absolute = k + " nm 0 " + k + " nr " + k + " nst\r\n";
    const std::string relative = k + " nr 0 " + k + " nr " + k + " nst\r\n";
    if (command.size() <= absolute.size()) return;
    const double value = NumberValue(Word(words, 1));
    if (EndsWithPattern(command, absolute)) CompleteMove(axis, value, moving, out);
    if (EndsWithPattern(command, relative)) CompleteMove(axis, axis.position + value, moving, out);
}

void Calibrate(SimulatedAxis& axis, Outcome& out) {
    axis.position = 0;
    out.calibrating = true;
}

void RangeMeasure(SimulatedAxis& axis, int number, Outcome& out) {
    axis.position = 100.0 * number;
    out.rangeMeasuring = true;
}

// Copy of text without its trailing CR, LF and blanks.
std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

Outcome ProcessSingleAxisCommand(SimulatorState& s, std::string_view command,
                                 const std::vector<std::string_view>& words, uint32_t now) {
    Outcome out;
    const size_t n = words.size();
    const std::string_view cmd = words.back();

    // The axis number stands just before the command word; missing or below
    // 1 it is axis 1. No axis of a higher number exists: nothing answers and
    // nothing changes, as on a line without that controller.
    int number = (n >= 2) ? IntegerValue(words[n - 2]) : 1;
    if (number < 1) number = 1;
    if (number > static_cast<int>(s.axes.size())) {
        out.recognised = false;
        return out;
    }
    SimulatedAxis& axis = s.axes[static_cast<size_t>(number) - 1];
    bool moving = MotionUpdate(axis, now);

    if (command == TController::KvCExpandAxisNumber(s.connectString, number - 1)) {
        out.reply = TrimRight(s.connectReply);
        return out;
    }

    const std::string_view word1 = Word(words, 1);
    const std::string_view word2 = Word(words, 2);
    if (cmd == "gna" || cmd == "getnaccel") {
        out.reply = Fixed(axis.acceleration, 6);
    } else if (cmd == "getaxis") {
        out.reply = std::to_string(axis.mode);
    } else if (cmd == "gne" || cmd == "getnerror") {
        out.reply = TakeDemoErrorPending() ? std::string("2000") : std::to_string(s.lastError);
    } else if (cmd == "getnjoyspeed") {
        out.reply = Fixed(axis.joystickSpeed, 6);
    } else if (cmd == "getnlimit") {
        out.reply = Fixed(axis.lowLimit, 6) + " " + Fixed(axis.highLimit, 6);
    } else if (cmd == "gnv" || cmd == "getnvel") {
        out.reply = Fixed(axis.velocity, 6);
    } else if (cmd == "gnsp") {
        out.reply = std::to_string(axis.stackCount);
    } else if (cmd == "ncal" || cmd == "ncalibrate") {
        Calibrate(axis, out);
    } else if (cmd == "nclear") {
        axis.stackCount = 0;
    } else if (cmd == "nidentify") {
        out.reply = "Demo mode Prusk 0 0 0 0";
    } else if (cmd == "nj") {
        if (IntegerValue(word1) != 0)
            axis.status |= 2;
        else
            axis.status &= ~2;
    } else if (cmd == "nm" || cmd == "nmove") {
        StartMove(axis, NumberValue(word1), now);
    } else if (cmd == "np" || cmd == "npos") {
        if (n == 4 && word2 == "nst") out.reply = moving ? "1\r\n" : "0\r\n";
        out.reply += " " + Fixed(axis.position, 6);
    } else if (cmd == "nrm" || cmd == "nrangemeasure") {
        RangeMeasure(axis, number, out);
    } else if ((cmd == "nr" || cmd == "nrmove") && n >= 3) {
        StartMove(axis, axis.position + NumberValue(words[n - 3]), now);
    } else if (cmd == "nst" || cmd == "nstatus") {
        if (n == 4 && (word2 == "ncal" || word2 == "ncalibrate"))
            Calibrate(axis, out);
        else if (n == 4 && (word2 == "nrm" || word2 == "nrangemeasure"))
            RangeMeasure(axis, number, out);
        else if (n > 4)
            TryAutoReply(axis, number, command, words, moving, out);
        out.reply = std::to_string(axis.status | (moving ? 1 : 0));
    } else if (cmd == "nversion") {
        out.reply = Fixed(s.version, 2);
    } else if (cmd == "sna" || cmd == "setnaccel") {
        axis.acceleration = NumberValue(word1);
    } else if (cmd == "setaxis") {
        axis.mode = static_cast<int8_t>(IntegerValue(word1));
    } else if (cmd == "njs" || cmd == "setnjoyspeed") {
        axis.joystickSpeed = NumberValue(word1);
    } else if (cmd == "setnpos") {
        axis.position = 0;
    } else if (cmd == "snv" || cmd == "setnvel") {
        axis.velocity = NumberValue(word1);
    } else {
        out.recognised = false;  // no reply, and no demo error in this set
    }
    return out;
}

}  // namespace demo
}  // namespace zel
