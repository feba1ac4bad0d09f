"""Exceptions raised for the library's error codes."""
import builtins

# Every code of zelcomm.h: (constant name, what it means).
_CODES = {
    -1: ("ZEL_ERR_TERMINATING", "library terminating"),
    2: ("ZEL_ERR_NO_MEMORY", "out of memory"),
    3: ("ZEL_ERR_NOT_CONNECTED", "not connected"),
    4: ("ZEL_ERR_PORT", "port number above 8"),
    5: ("ZEL_ERR_EMPTY_COMMAND", "empty command"),
    6: ("ZEL_ERR_NO_CONTROLLER", "no controller or unknown controller type"),
    7: ("ZEL_ERR_AXES_FOR_TYPE", "this controller type needs exactly one axis"),
    8: ("ZEL_ERR_AXIS", "axis number or axes count out of range"),
    9: ("ZEL_ERR_BAUDRATE", "baud rate not supported"),
    10: ("ZEL_ERR_BUSY", "still waiting for a reply"),
    11: ("ZEL_ERR_POSITION", "position data invalid"),
    12: ("ZEL_ERR_PARAMETER", "invalid parameter"),
    13: ("ZEL_ERR_REPLY_NUMBER", "reply is not a number"),
    14: ("ZEL_ERR_NULL_POINTER", "missing output buffer"),
    15: ("ZEL_ERR_COMMAND_FAILED", "command failed"),
    16: ("ZEL_ERR_IDENTIFY", "controller not identified"),
    17: ("ZEL_ERR_OLD_VERSION", "controller firmware too old"),
    18: ("ZEL_ERR_ABORT_FAILED", "abort failed"),
    19: ("ZEL_ERR_TIMEOUT", "time-out waiting for the reply"),
    20: ("ZEL_ERR_WAIT_FAILED", "wait for the reply failed"),
    21: ("ZEL_ERR_BREAK", "break on the serial line"),
    22: ("ZEL_ERR_NO_COMMAND_TABLE", "no command table loaded"),
    23: ("ZEL_ERR_NOT_SUPPORTED", "not supported by this controller model"),
    24: ("ZEL_ERR_LINE_ERROR", "line error on the serial line"),
}

ZEL_ERR_VALIDATION = 0x10000


def code_name(code):
    """The constant's name and meaning of a library error code."""
    if code in _CODES:
        return _CODES[code]
    if code & ZEL_ERR_VALIDATION and 0 < code - ZEL_ERR_VALIDATION < 0x10000:
        return ("ZEL_ERR_VALIDATION+%d" % (code - ZEL_ERR_VALIDATION), "command refused by the command table")
    return ("errno %d" % code, "system error on the serial line")


class ZelCommError(Exception):
    """A library call returned a non-zero code.

    ``code`` is the library's code, ``name`` its constant in zelcomm.h,
    ``reason`` the library's explanation (what went wrong and what to do),
    ``call`` the library call that failed.
    """

    def __init__(self, code, name=None, reason="", call=None):
        if name is None:
            name = code_name(code)[0]
        self.code = code
        self.name = name
        self.reason = reason or ""
        self.call = call
        super().__init__(code, name, self.reason)

    def __str__(self):
        meaning = code_name(self.code)[1]
        text = "%s%d %s (%s)" % (self.call + " failed: " if self.call else "", self.code, self.name, meaning)
        return text + (": " + self.reason if self.reason else "")


class NotConnectedError(ZelCommError):
    """The controller is not connected (code 3)."""


class BusyError(ZelCommError):
    """A reply is still awaited (code 10)."""


class ParameterError(ZelCommError):
    """The library refused an argument (codes 4, 5, 7, 8, 9, 12, 14)."""


class ValidationError(ParameterError):
    """The command table refused the command (0x10000 + result)."""

    @property
    def result(self):
        return self.code - ZEL_ERR_VALIDATION


class TimeoutError(ZelCommError, builtins.TimeoutError):  # noqa: A001 - zelcomm.TimeoutError
    """No complete reply within the time-out (code 19)."""


class LineError(ZelCommError):
    """A break (21) or a line error (24) on the serial line."""


class NotSupportedError(ZelCommError):
    """The selected controller model has no such call (code 23)."""


class LibraryNotFoundError(ImportError):
    """libzelcomm.so.1 could not be loaded."""


_CLASSES = {3: NotConnectedError, 10: BusyError, 19: TimeoutError, 21: LineError, 24: LineError,
            23: NotSupportedError}
for _code in (4, 5, 7, 8, 9, 12, 14):
    _CLASSES[_code] = ParameterError


def error_for(code, reason="", call=None):
    """The exception for a library code."""
    if code & ZEL_ERR_VALIDATION and code not in _CODES:
        cls = ValidationError
    else:
        cls = _CLASSES.get(code, ZelCommError)
    return cls(code, None, reason, call)
