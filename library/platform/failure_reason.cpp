#include "platform/zel_failure_reason.h"

namespace zel {

namespace {
// A plain buffer per thread: no destructor runs at thread or process exit,
// so the text stays usable for as long as the thread calls the library.
constexpr size_t kReasonCapacity = 512;
thread_local char reasonText[kReasonCapacity];

void Store(const std::string& reason) {
    size_t n = reason.size() < kReasonCapacity - 1 ? reason.size() : kReasonCapacity - 1;
    // No line breaks: the reason is one line.
    for (size_t i = 0; i < n; ++i) {
        const char ch = reason[i];
        reasonText[i] = (ch == '\r' || ch == '\n') ? ' ' : ch;
    }
    while (n > 0 && reasonText[n - 1] == ' ') --n;
    reasonText[n] = '\0';
}
}  // namespace

void SetFailureReason(const std::string& reason) { Store(reason); }

void SuggestFailureReason(const std::string& reason) {
    if (!HasFailureReason()) Store(reason);
}

void ClearFailureReason() { reasonText[0] = '\0'; }

bool HasFailureReason() { return reasonText[0] != '\0'; }

const char* FailureReasonText() { return reasonText; }

}  // namespace zel
