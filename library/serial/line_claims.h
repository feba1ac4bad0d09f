// Which controller of the process holds which line. Two controllers never
// open the same device or address: the second is refused with the name of
// the line and of the controller that holds it.
#pragma once

#include <string>

namespace zel {

// The name under which a line is claimed: the resolved path of a device
// (so /dev/serial/by-id links and the device they name are one line), the
// address itself for network ports.
std::string LineClaimKey(const std::string& path);

// Claims `key` for controller `owner`. False when another controller holds
// it; `holder` then names that controller.
bool ClaimLine(const std::string& key, int owner, int& holder);
// Lets go of a line claimed by `owner` (nothing when another holds it).
void ReleaseLine(const std::string& key, int owner);

}  // namespace zel
