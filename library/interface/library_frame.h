// The global state of the exported interface and the frame every exported
// call shares: the one controller, the last API error, the return-logging
// routine, the pre-check of the command calls, load and unload.
#pragma once

#include "engine/controller.h"
#include "interface/controller_handles.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zel {

// Created by the load hook (ZelLibraryAttach), emptied by KvCleanupDll and
// released with the rest of the process-wide state by the unload hook.
struct InterfaceState {
    std::unique_ptr<TController> controller;
    // Work buffers of the typed calls: command lines and replies they parse.
    std::unique_ptr<char[]> commandBuffer;
    std::unique_ptr<char[]> replyScratch;
    // The thread started by the process diagnostics of test point 2.
    std::mutex diagnosticMutex;
    std::thread diagnosticThread;
};

constexpr size_t kWorkBufferSize = 256;

InterfaceState& Interface();

// What the current call addresses (controller_handles.h): the controller of
// its handle, or the library's own for the flat calls.
inline TController* Controller() {
    HandleSlot* slot = CurrentSlot();
    return slot ? slot->controller.get() : Interface().controller.get();
}
// The typed calls' work buffers of that controller (null once released).
char* CommandBuffer();
char* ReplyScratch();
// The wait-mode word last given to InitController for that controller.
std::atomic<unsigned>& RequestedWaitMode();

// Applies the settings file to a controller made by ZelCreateController as
// the load applies it to the library's own, except Mode=DEMO (the library's
// own controller only).
void ConfigureNewController(TController& c);
// Ends a pending wait, disconnects (closing the port with its threads) and
// ends the wait-for-reply thread of a controller about to be destroyed.
void ShutDownController(TController& c);

// Writes "[ZelComm returning %d (0.%d)]" and returns code.
int ZelReturn(int code, int callSite);

// ExecuteCommand without the exception guard, for the typed calls that are
// built on it: reply receives at most replySize bytes (always terminated).
int ExecuteCommandInternal(const char* command, int lines, char* reply, size_t replySize);

// QCValidate on the controller's command table when one is loaded (every
// command is valid otherwise), for the firmware version the library holds;
// see ValidateCommandBuffer.
int ValidateCommandText(char* command, int size, int axes, int* replyLines, char* errorToken, int* errorIndex,
                        size_t errorTokenSize);

// The pre-check of the axis and motion calls: 0 when the call may proceed,
// otherwise the code of the last failing step.
int KvReadyToExecuteCommand(int allowedModels, int axis, int callSite, bool checkModel);

// Library load and unload. Attach returns false when the controller could
// not be created. KvCleanupDll ends a pending wait, disconnects, destroys
// the controller and closes the protocol; a second run does nothing more.
bool ZelLibraryAttach();
void KvCleanupDll();
// The unload hook: refuses further calls, ends a pending wait, and once no
// other thread is inside the library (waiting at most a bounded time) runs
// KvCleanupDll and releases every process-wide object. When another thread
// stays inside, that state is kept (left allocated) instead. Runs once.
void ZelLibraryDetach();

// Decodes "[13][10]"-style character codes of a configured connect text.
std::string DecodeConnectText(const std::string& text);

// The process and thread diagnostics of test point 2.
void RunProcessDiagnostics();

}  // namespace zel
