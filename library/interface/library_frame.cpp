/*
 * Resolves the per-call state of the exported interface and provides the shared helpers.
 * CommandBuffer, ReplyScratch and RequestedWaitMode return the current handle slot's objects
 * during a handle call, and the library-wide ones otherwise. KvReadyToExecuteCommand gives the
 * pre-check verdict of the command calls, and ZelReturn logs a return value. DecodeConnectText
 * turns "[nn]" codes in configured connect texts into characters.
 */
#include "interface/library_frame.h"

#include "platform/zel_process_global.h"
#include "support/library_state.h"
#include "support/protocol_log.h"

namespace zel {

namespace {
ProcessGlobal<InterfaceState> gInterface;
}  // namespace

// Reached only through Interface(); the ProcessGlobal holder keeps it outside static destruction.
InterfaceState& Interface() { return gInterface.Get(); }

char* CommandBuffer() {
    if (HandleSlot* slot = CurrentSlot()) return slot->commandBuffer.get();
    return Interface().commandBuffer.get();
}

char* ReplyScratch() {
    if (HandleSlot* slot = CurrentSlot()) return slot->replyScratch.get();
    return Interface().replyScratch.get();
}

std::atomic<unsigned>& RequestedWaitMode() {
    if (HandleSlot* slot = CurrentSlot()) return slot->waitMode;
    // Flat calls keep their wait mode in the library-wide state.
    return State().waitMode;
}

int ZelReturn(int code, int callSite) {
    // callSite appears only in the trace line; the code is returned unchanged.
    KvGProtLog("[ZelComm returning %d (0.%d)]\r\n", code, callSite, kLogTrace);
    return code;
}

int KvReadyToExecuteCommand(int allowedModels, int axis, int callSite, bool checkModel) {
    KvGProtLog("[KvReadyToExecuteCommand(%d), 0.%d]\r\n", axis, callSite, kLogTrace);
    const TController* c = Controller();
    if (!c) return ZEL_ERR_NO_CONTROLLER;
    // Each step may overwrite the verdict of an earlier one.
    int code = ZEL_OK;
    if (checkModel) {
        const unsigned model = c->ucCType;
        // allowedModels holds one bit per model number, e.g. 0b101 admits models 0 and 2. Models
        // above 30 are refused outright, which also keeps the shift within the width of unsigned.
        if (model > 30 || !((static_cast<unsigned>(allowedModels) >> model) & 1u)) code = ZEL_ERR_NOT_SUPPORTED;
    }
    if (!c->bCConnected) code = ZEL_ERR_NOT_CONNECTED;
    // Busy overrides both a refused model and a missing connection.
    if (c->bCWaitingForReply) code = ZEL_ERR_BUSY;
    // Checked last, so it wins. A disconnected single-axis controller asked for axis 0 reports
    // ZEL_ERR_AXIS.
    if (c->SingleAxisCommands() && (axis < 1 || axis > c->AxesCount())) code = ZEL_ERR_AXIS;
    return code;
}

std::string DecodeConnectText(const std::string& text) {
    // Only the first 256 characters are decoded; the rest is kept as written.
    constexpr size_t kDecodedPart = 256;
    const size_t limit = text.size() < kDecodedPart ? text.size() : kDecodedPart;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < limit) {
        if (text[i] == '[') {
            const size_t close = text.find(']', i + 1);
            // A code is at least two characters long ("[09]"), made of decimal
            // digits, names a character 1..255 and closes within the decoded part.
            if (close != std::string::npos && close < limit && close - i - 1 >= 2) {
                bool digits = true;
                long code = 0;
                for (size_t k = i + 1; k < close; ++k) {
                    const char ch = text[k];
                    // Once code exceeds 255, the scan stops before another digit is added, so no
                    // run of digits can overflow. With "[2560]", the digits give 256, the final
                    // '0' sees code > 255, and the text is kept as written.
                    if (ch < '0' || ch > '9' || code > 255) {
                        digits = false;
                        break;
                    }
                    code = code * 10 + (ch - '0');
                }
                // "[00]" gives 0 and "[256]" gives 256, so both stay as literal text. "[13]"
                // becomes the single character 13.
                if (digits && code >= 1 && code <= 255) {
                    out += static_cast<char>(code);
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    // Characters from position limit on are appended unchanged. A "[...]" that closes beyond it
    // was already copied literally, because close had to be below limit.
    out.append(text, limit, std::string::npos);
    return out;
}

}  // namespace zel
