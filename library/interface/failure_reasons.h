// The failure reasons the interface composes from what it knows of a failed
// call: where the controller is and what the command was. A reason set by a
// lower layer (nearer the failure) is kept; these are only suggested.
#pragma once

#include "engine/controller.h"

#include <string>

namespace zel {

// "the demo controller" or the device path (or address) of the port.
std::string ControllerPlace(const TController& c);

// The reason of a command that failed on the line with `code`.
std::string LineFailureReason(const TController& c, const std::string& command, int code);

// The reason of a failed connect sequence that ended with `code`.
std::string ConnectFailureReason(const TController& c, int code);

}  // namespace zel
