#include "platform/zel_process_global.h"

namespace zel {

namespace {

struct Entry {
    void* global;
    ProcessGlobalRelease release;
};

// Plain, constant-initialised storage: nothing here has a destructor.
constexpr int kMaxGlobals = 64;
std::mutex gRegistryMutex;
Entry gEntries[kMaxGlobals];
int gCount = 0;

}  // namespace

void RegisterProcessGlobal(void* global, ProcessGlobalRelease release) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    // Beyond the table an object is only never released (kept allocated).
    if (gCount < kMaxGlobals) gEntries[gCount++] = Entry{global, release};
}

void ReleaseProcessGlobals() {
    for (;;) {
        Entry entry{};
        {
            std::lock_guard<std::mutex> lock(gRegistryMutex);
            if (gCount == 0) return;
            entry = gEntries[--gCount];
        }
        // Outside the lock: a destructor may use other globals.
        entry.release(entry.global);
    }
}

}  // namespace zel
