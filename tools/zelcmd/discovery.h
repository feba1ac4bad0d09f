// zelcmd ports and zelcmd find: the machine's serial ports and the
// controllers that answer on them.
#ifndef ZELCMD_DISCOVERY_H
#define ZELCMD_DISCOVERY_H

#include <string>
#include <vector>

namespace zelcmd {

// Prints the serial ports (plain text, or a JSON array); the exit status.
int RunPorts(bool json);
// Probes the serial ports and extraPorts for controllers and prints those
// that answered (plain text, or a JSON array); the exit status (0 also when
// none answered).
int RunFind(const std::vector<std::string>& extraPorts, int timeoutMs, bool json);

}  // namespace zelcmd

#endif  // ZELCMD_DISCOVERY_H
