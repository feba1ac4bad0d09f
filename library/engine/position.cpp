// Reading all positions and setting the origin.
#include "engine/controller.h"

#include "support/protocol_log.h"

namespace zel {

// Sends "p" marked as a position command and waiting for one reply line, then scans that reply
// into every axis's position. The -1 axis index is ignored for the all-positions scan. It returns
// false if either the command or the scan fails, and in that case the axes keep their old
// positions.
bool TController::KvCGetPos() {
    KvGProtLog("[TController::KvCGetPos()]\r\n", kLogTrace);
    if (!KvCExecuteCommand("p", CtlReplyLines(1) | kCtlPositionCommand)) return false;
    if (!KvCScanReply(kScanAllPositions, -1)) return false;
    KvGProtLog("[TController::KvCGetPos done]\r\n", kLogTrace);
    return true;
}

// Builds the command that zeroes positions. With single-axis commands, a negative index gives one
// "setnpos" per axis, numbered from 1: for two axes that is "0 1 setnpos 0 2 setnpos". Otherwise a
// single "setpos" takes one "0 " per axis, for example "0 0 0 setpos" for three axes, and
// axisIndex is not used at all.
bool TController::KvCSetOrigin(int axisIndex) {
    KvGProtLog("[TController::KvCSetOrigin(%d)]\r\n", axisIndex, kLogTrace);
    std::string command;
    if (SingleAxisCommands()) {
        if (axisIndex < 0) {
            for (int a = 0; a < AxesCount(); ++a) {
                if (a > 0) command += ' ';
                command += "0 " + std::to_string(a + 1) + " setnpos";
            }
        } else {
            // The widening keeps axisIndex + 1 from overflowing when axisIndex is INT_MAX.
            command = "0 " + std::to_string(static_cast<long long>(axisIndex) + 1) + " setnpos";
        }
    } else {
        for (int a = 0; a < AxesCount(); ++a) command += "0 ";
        command += "setpos";
    }
    if (!KvCExecuteCommand(command, kCtlPositionCommand)) return false;
    KvGProtLog("[TController::KvCSetOrigin() done]\r\n", kLogTrace);
    return true;
}

}  // namespace zel
