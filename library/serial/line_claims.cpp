/*
 * Keeps one process-wide map from line key to controller number under a mutex, so claims made from
 * any thread see each other. ClaimLine records or refuses a claim, and ReleaseLine removes an
 * entry only for the controller that holds it.
 */
#include "serial/line_claims.h"

#include "platform/zel_paths.h"
#include "platform/zel_process_global.h"
#include "platform/zel_serial_port.h"

#include <map>
#include <mutex>

namespace zel {

namespace {

struct Claims {
    std::mutex mutex;
    std::map<std::string, int> owners;
};
ProcessGlobal<Claims> gClaims;

}  // namespace

std::string LineClaimKey(const std::string& path) {
    if (SerialPort::IsNetworkPath(path)) return path;
    const std::string resolved = ResolvedPath(path);
    // Falls back to the path as given when it cannot be resolved.
    return resolved.empty() ? path : resolved;
}

bool ClaimLine(const std::string& key, int owner, int& holder) {
    Claims& c = gClaims.Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.owners.find(key);
    // A repeated claim by the same owner succeeds and rewrites its own entry. holder is set only
    // on refusal.
    if (found != c.owners.end() && found->second != owner) {
        holder = found->second;
        return false;
    }
    c.owners[key] = owner;
    return true;
}

void ReleaseLine(const std::string& key, int owner) {
    Claims& c = gClaims.Get();
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.owners.find(key);
    if (found != c.owners.end() && found->second == owner) c.owners.erase(found);
}

}  // namespace zel
