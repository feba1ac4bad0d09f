// Finding controllers: which of the machine's serial ports (and of the
// ports named by the caller) a controller answers on, and what it is.
#pragma once

#include <string>
#include <vector>

namespace zel {

struct FoundController {
    std::string port;        // as probed: /dev/ttyUSB0, tcp://host:port, ...
    int type = 0;            // ZEL_TYPE_*
    std::string model;       // Default, Varne-PC, Ulmeta, Prusk, ...
    bool singleAxis = false; // the command set it answered
    int axes = 0;
    int baudRate = 0;        // the rate it answered at (0: a raw network port)
    std::string firmware;    // the version reply
    std::string identify;    // the identify reply (axis 1)
};

struct ProbeOutcome {
    std::vector<FoundController> found;
    // Ports that were not probed or that failed to open, with the reason:
    // "/dev/ttyUSB1: in use by minicom (pid 1234)".
    std::vector<std::string> skipped;
};

// Probes every port of ListSerialPorts that this user may open and no other
// process holds, plus extraPorts (paths or network addresses), all at once.
// Each probe opens the port exclusively and, at each rate the models use,
// sends the connect string and identify of the multi-axis command set, then
// of the single-axis one, until a valid identify line comes back; then it
// reads the firmware version and counts the axes. Never a motion command.
// Every port gets its line settings back and nothing stays pending. Returns
// within about timeoutMs (network connects included).
ProbeOutcome FindControllers(const std::vector<std::string>& extraPorts, int timeoutMs);

// The probing part of FindControllers: exactly these ports, at once, with
// no check for other programs that hold them.
ProbeOutcome ProbePorts(const std::vector<std::string>& paths, int timeoutMs);

// The verdict on an identify reply: true when it is a controller's
// identify line for the command set (the characters and, for the multi-axis
// set, the five words the connect step accepts). Fills model, type and
// (multi-axis) axes.
bool ReadIdentifyReply(const std::string& reply, bool singleAxis, FoundController& out);

}  // namespace zel
