// The failure reason of the calling thread, as handed to applications.
#include "platform/zel_failure_reason.h"

#include <zelcomm/zelcomm.h>

const char* ZelLastErrorText(void) { return zel::FailureReasonText(); }
