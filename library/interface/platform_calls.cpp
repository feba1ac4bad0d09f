// The exported calls of the window, message, message-box and configuration
// services of the platform layer.
#include "interface/export_frame.h"
#include "platform/zel_messages.h"
#include "platform/zel_failure_reason.h"
#include "platform/zel_paths.h"
#include "support/protocol_log.h"

#include <zelcomm/zelcomm.h>
#include <zelcomm_common/zelcomm_version.h>

#include <climits>
#include <cstring>
#include <string>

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
    RunVoidExport([&] {
        const std::string& found = ConfigPath();
        path = found.c_str();
        const std::string problem = found.empty() ? ConfigNotFoundText() : ConfigReadProblem(found);
        if (!problem.empty()) SetFailureReason(problem);
    });
    return path;
}

namespace {
// Plain data: a thread-local object with a destructor would keep the
// library mapped after it is unloaded.
thread_local char tProtocolPath[PATH_MAX + 16];
}  // namespace

ZELCOMM_API const char* ZelProtocolPath(void) {
    RunVoidExport([] {
        std::string path = ProtocolPath();
        if (path.empty()) path = ProtocolDirectory(false) + "Protocol.dat";
        std::strncpy(tProtocolPath, path.c_str(), sizeof tProtocolPath - 1);
        tProtocolPath[sizeof tProtocolPath - 1] = '\0';
    });
    return tProtocolPath;
}

ZELCOMM_API const char* ZelLibraryVersion(void) { return ZELCOMM_VERSION_STRING; }

}  // extern "C"
