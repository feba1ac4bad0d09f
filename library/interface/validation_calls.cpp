// The command validation calls of the exported interface.
#include "interface/export_frame.h"
#include "interface/library_frame.h"
#include "support/library_state.h"
#include "validation/kv_val.h"

#include <zelcomm/zelcomm.h>

namespace zel {

// The validator table is passed only when a controller exists and its table is loaded; otherwise a
// null table and version 0.0 are passed.
int ValidateCommandText(char* command, int size, int axes, int* replyLines, char* errorToken, int* errorIndex,
                        size_t errorTokenSize) {
    const TController* c = Controller();
    const KvVal* table = c && c->bCTableLoaded ? c->pCValidator.get() : nullptr;
    return ValidateCommandBuffer(table, c ? c->dCTableVersion.load() : 0.0, command, size, axes, replyLines, errorToken,
                                 errorIndex, errorTokenSize);
}

}  // namespace zel

using namespace zel;

extern "C" {

// QCValidate answers 1 for a valid command: its results are no error codes.
ZELCOMM_API int QCValidate(char* command, int size, int axes, int* replyLines, char* errorToken, int* errorIndex) {
    // kValUnknownCommand is the fallback handed to RunExport. The error token buffer size is fixed
    // at kErrorTokenSize, while QCValidateEx takes it from the caller.
    return RunExport<false>(kValUnknownCommand, [&] {
        return ValidateCommandText(command, size, axes, replyLines, errorToken, errorIndex, kErrorTokenSize);
    });
}

ZELCOMM_API int QCValidateEx(char* command, int size, int axes, int* replyLines, char* errorToken, int* errorIndex,
                             size_t errorTokenSize) {
    return RunExport<false>(kValUnknownCommand, [&] {
        return ValidateCommandText(command, size, axes, replyLines, errorToken, errorIndex, errorTokenSize);
    });
}

}  // extern "C"
