// The reason for the calling thread's most recent failing call, in one line
// a user can act on: what failed (a path or an address), the system's error
// text, and a hint where one helps. Every exported call clears it on entry;
// the layer that knows what went wrong fills it.
#pragma once

#include <string>

namespace zel {

// Replaces the reason of the calling thread.
void SetFailureReason(const std::string& reason);
// Sets the reason only when none was given yet during this call, so that
// the most specific reason (the one nearest the failure) is kept.
void SuggestFailureReason(const std::string& reason);
void ClearFailureReason();
bool HasFailureReason();
// Never null; valid until the calling thread changes its reason again.
const char* FailureReasonText();

}  // namespace zel
