// The wait-mode words the programs and tools pass to InitController.
#pragma once

#include <zelcomm/zelcomm.h>

namespace zelcommon {

// Serial-line mode 4 with bit 0x100000 (within ZEL_WAIT_LINE_MASK).
constexpr unsigned kWaitLineMode4 = 0x00100004u;
// Signal mode 3 (PulseEvent). It is also the mode of a word without any
// signal bit, so zelcomm.h names no bit for it.
constexpr unsigned kWaitSignalPulseEvent = 0x00000100u;

// Synchronous: the caller waits on the event until the reply is complete.
constexpr unsigned kWaitModeSync = kWaitLineMode4 | kWaitSignalPulseEvent | ZEL_WAIT_EVENT_PLAIN;
// Asynchronous: the reply comes as a posted message.
constexpr unsigned kWaitModeAsync = kWaitLineMode4 | ZEL_WAIT_SIGNAL_ASYNC | ZEL_WAIT_EVENT_PLAIN;

static_assert(kWaitModeSync == 0x00100904u && kWaitModeAsync == 0x00100A04u, "the programs' wait-mode words");

}  // namespace zelcommon
