// The LowLatency setting: USB serial adapters hold received bytes for their
// latency timer (16 ms by default on FTDI chips) unless the driver is asked
// for its low-latency mode when the port opens.
#pragma once

#include <string>

namespace zel {

class SerialPort;

void SetLowLatencyWanted(bool on);
bool LowLatencyWanted();

// Asks port's driver for low latency when the setting is on, and writes one
// protocol line about the outcome either way (`where` names the port).
// The port stays usable whatever the driver answers.
void ApplyLowLatency(SerialPort& port, const std::string& where);

}  // namespace zel
