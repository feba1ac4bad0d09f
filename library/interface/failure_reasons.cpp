/*
 * Builds the readable failure reasons for a controller's line and connect failures.
 * ControllerPlace names where the controller is: demo, a configured device path, or a COM number
 * with its device. LineFailureReason and ConnectFailureReason both start from that place. The line
 * reason quotes the failed command cut to its first line and at most 60 characters. The connect
 * reason adds hints from the port presence flag and the identify reply. Codes without their own
 * wording fall back to CodeReason with the place appended.
 */
#include "interface/failure_reasons.h"

#include "interface/export_frame.h"
#include "platform/zel_paths.h"
#include "platform/zel_system.h"
#include "serial/kv_serial.h"
#include "serial/port_enumeration.h"

namespace zel {

namespace {

// Removes only trailing CR, LF and spaces, so a system error text that ends in a line break does
// not carry it into the middle of the composed reason.
std::string KvTrimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A command as it appears in a reason: without its line end, bounded.
std::string Quoted(const std::string& command) {
    // Cuts at the first CR or LF; when there is none, find_first_of gives npos and substr keeps
    // the whole command.
    std::string text = command.substr(0, command.find_first_of("\r\n"));
    // A command longer than 60 characters becomes its first 57 plus "...", so the quoted text is
    // at most 60 characters between the quotes.
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return "\"" + text + "\"";
}

// True when the port is known only by its number: there is no serial object, or it has an empty
// path. Only then does ConnectFailureReason consult the presence flag of nCPort.
bool NumberedPort(const TController& c) { return !c.pCSerial || c.pCSerial->PortPath().empty(); }

}  // namespace

std::string ControllerPlace(const TController& c) {
    if (c.nCInterface == kInterfaceDemo) return "the demo controller";
    if (c.pCSerial && !c.pCSerial->PortPath().empty()) return c.pCSerial->PortPath();
    // nCPort is zero-based. Port 2 is shown as "COM3", and its device is looked up with 3; an
    // empty lookup result prints "COM3 (no device)".
    const std::string path = PortDevicePath(c.nCPort + 1);
    return "COM" + std::to_string(c.nCPort + 1) + " (" + (path.empty() ? "no device" : path) + ")";
}

std::string LineFailureReason(const TController& c, const std::string& command, int code) {
    const std::string place = ControllerPlace(c);
    const std::string baud = std::to_string(BaudRateOfCode(c.ucCBaudCode));
    switch (code) {
    case ZEL_ERR_TIMEOUT:
        return "no reply to " + Quoted(command) + " from " + place + " within " + std::to_string(c.nCTimeout) +
               " ms: is the controller switched on, connected and set to " + baud + " baud?";
    case ZEL_ERR_BREAK:
        return "break condition on " + place + " during " + Quoted(command) +
               ": check the cable and that the controller is switched on";
    case ZEL_ERR_LINE_ERROR:
        return "line error (parity, framing, overrun or a lost device) on " + place + " during " +
               Quoted(command) + ": check the cable and that the controller is set to " + baud + " baud";
    case ZEL_ERR_COMMAND_FAILED:
        return "the command " + Quoted(command) + " to " + place +
               " failed: it was not transmitted completely or its reply ended early (is the device still there?)";
    case ZEL_ERR_WAIT_FAILED:
        return "the wait for the reply to " + Quoted(command) + " from " + place + " failed";
    default:
        break;
    }
    // Positive codes strictly between ZEL_ERR_LINE_ERROR and ZEL_ERR_VALIDATION are taken as
    // system error numbers of the line and described by SystemErrorText.
    if (code > 0 && code < ZEL_ERR_VALIDATION && code > ZEL_ERR_LINE_ERROR)
        return "the line of " + place + " reported a system error: " + KvTrimmed(SystemErrorText(code));
    // Every other code, including ZEL_OK or negative ones, gets the general text of the code,
    // followed by the command and place in parentheses.
    return CodeReason(code) + " (" + Quoted(command) + " to " + place + ")";
}

std::string ConnectFailureReason(const TController& c, int code) {
    const std::string place = ControllerPlace(c);
    switch (code) {
    case ZEL_ERR_NOT_CONNECTED:
        // Only a serial controller named by port number, whose port was not present at load, gets
        // the "no serial device" wording. A demo controller, or one with a device path, gets the
        // generic one.
        if (c.nCInterface != kInterfaceDemo && NumberedPort(c) && !PortPresentFlag(c.nCPort))
            return place + ": no serial device was there when the library was loaded: is the adapter plugged "
                           "in, and does the [Ports] entry in ZELCOMM.INI name a serial device?";
        return "could not connect to the controller on " + place +
               ": check the port number, the [Ports] entry in ZELCOMM.INI and the device";
    case ZEL_ERR_COMMAND_FAILED:
        return "the controller on " + place +
               " did not answer the connect commands as expected: is it switched on and set to " +
               std::to_string(BaudRateOfCode(c.ucCBaudCode)) + " baud?";
    case ZEL_ERR_IDENTIFY:
        return "the controller on " + place + " answered identify with \"" + c.sCIdentify +
               "\", which the selected model does not accept";
    case ZEL_ERR_OLD_VERSION:
        return "the controller on " + place + " names no known model and its firmware is older than 223";
    case ZEL_ERR_TIMEOUT:
        return "no reply from the controller on " + place + " while connecting: is it switched on and set to " +
               std::to_string(BaudRateOfCode(c.ucCBaudCode)) + " baud?";
    default:
        return CodeReason(code) + " (while connecting to " + place + ")";
    }
}

}  // namespace zel
