// The exported calls of the window, message, message-box and configuration
// services of the platform layer.
#include "interface/export_frame.h"
#include "platform/zel_messages.h"
#include "platform/zel_paths.h"

#include <zelcomm/zelcomm.h>

using namespace zel;

extern "C" {

ZELCOMM_API int ZelSetWindowProc(ZelWindow window, ZelWindowProc proc, void* context) {
    return RunExport(ZEL_ERR_NO_MEMORY, [&] { return SetWindowProc(window, proc, context); });
}

// The count of delivered messages is no error code.
ZELCOMM_API int ZelDispatchMessages(void) {
    return RunExport<false>(0, [] { return DispatchQueuedMessages(); });
}

ZELCOMM_API int ZelMessageFd(void) {
    return RunExport<false>(-1, [] { return MessageFd(); });
}

ZELCOMM_API void ZelSetEventPump(ZelEventPump pump, void* context) {
    RunVoidExport([&] { SetEventPump(pump, context); });
}

ZELCOMM_API void ZelSetMessageBoxHandler(ZelMessageBoxHandler handler, void* context) {
    RunVoidExport([&] { SetMessageBoxHandler(handler, context); });
}

ZELCOMM_API const char* ZelConfigPath(void) {
    const char* path = "";
    RunVoidExport([&] { path = ConfigPath().c_str(); });
    return path;
}

}  // extern "C"
