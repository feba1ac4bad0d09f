// The library's result codes: the name of each in zelcomm.h and a short
// English text for it.
#pragma once

#include <zelcomm/zelcomm.h>

namespace zelcommon {

struct ResultCode {
    int code;
    const char* name;
    const char* text;
};

#define ZELCOMMON_RESULT(code, text) {code, #code, text}
// Every code of zelcomm.h, in its order.
constexpr ResultCode kResultCodes[] = {
    ZELCOMMON_RESULT(ZEL_OK, "success"),
    ZELCOMMON_RESULT(ZEL_ERR_TERMINATING, "library terminating"),
    ZELCOMMON_RESULT(ZEL_ERR_NO_MEMORY, "out of memory"),
    ZELCOMMON_RESULT(ZEL_ERR_NOT_CONNECTED, "not connected"),
    ZELCOMMON_RESULT(ZEL_ERR_PORT, "port number above 8"),
    ZELCOMMON_RESULT(ZEL_ERR_EMPTY_COMMAND, "empty command"),
    ZELCOMMON_RESULT(ZEL_ERR_NO_CONTROLLER, "no controller or unknown controller type"),
    ZELCOMMON_RESULT(ZEL_ERR_AXES_FOR_TYPE, "this controller type needs exactly one axis"),
    ZELCOMMON_RESULT(ZEL_ERR_AXIS, "axis number or axes count out of range"),
    ZELCOMMON_RESULT(ZEL_ERR_BAUDRATE, "baud rate not supported"),
    ZELCOMMON_RESULT(ZEL_ERR_BUSY, "still waiting for a reply"),
    ZELCOMMON_RESULT(ZEL_ERR_POSITION, "position data invalid"),
    ZELCOMMON_RESULT(ZEL_ERR_PARAMETER, "invalid parameter"),
    ZELCOMMON_RESULT(ZEL_ERR_REPLY_NUMBER, "reply is not a number"),
    ZELCOMMON_RESULT(ZEL_ERR_NULL_POINTER, "missing output buffer"),
    ZELCOMMON_RESULT(ZEL_ERR_COMMAND_FAILED, "command failed"),
    ZELCOMMON_RESULT(ZEL_ERR_IDENTIFY, "controller not identified"),
    ZELCOMMON_RESULT(ZEL_ERR_OLD_VERSION, "controller firmware too old"),
    ZELCOMMON_RESULT(ZEL_ERR_ABORT_FAILED, "abort failed"),
    ZELCOMMON_RESULT(ZEL_ERR_TIMEOUT, "time-out waiting for the reply"),
    ZELCOMMON_RESULT(ZEL_ERR_WAIT_FAILED, "wait for the reply failed"),
    ZELCOMMON_RESULT(ZEL_ERR_BREAK, "break on the serial line"),
    ZELCOMMON_RESULT(ZEL_ERR_NO_COMMAND_TABLE, "no command table loaded"),
    ZELCOMMON_RESULT(ZEL_ERR_NOT_SUPPORTED, "not supported by this controller model"),
    ZELCOMMON_RESULT(ZEL_ERR_LINE_ERROR, "line error on the serial line"),
};
#undef ZELCOMMON_RESULT

// The row of a code, or nullptr for a code not in the table (a validation
// result, a system error number).
constexpr const ResultCode* ResultCodeOf(int code) {
    for (const ResultCode& entry : kResultCodes)
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace zelcommon
