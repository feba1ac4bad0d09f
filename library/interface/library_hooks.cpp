// Process attach and detach of the shared library.
#include "interface/library_frame.h"

namespace {

__attribute__((constructor)) void ZelCommProcessAttach() {
    // A failed attach leaves the library without a controller: every call
    // then reports "no controller" (6) instead of the process failing to load.
    zel::ZelLibraryAttach();
}

// Runs at dlclose and at exit (after the host's own exit handlers when the
// library was loaded with dlopen): the library's state has no static
// destructors, so everything it needs is still there.
__attribute__((destructor)) void ZelCommProcessDetach() { zel::ZelLibraryDetach(); }

}  // namespace
