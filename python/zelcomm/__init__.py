"""zelcomm: drive motorised stage controllers through libzelcomm.so.1.

    import zelcomm
    zelcomm.load(demo=True)            # optional: choose the configuration first
    with zelcomm.Controller(axes=2) as c:
        c.move_absolute(10, 5)
        print(c.wait_for_standstill(progress=print))

The library is loaded on first use: from ZELCOMM_LIBRARY when that is set,
else from beside this package, else from the system's library path. It
reads its configuration (ZELCOMM.INI) once when it loads: name it with
load(config=...) or ZELCOMM_INI before the first Controller is opened.
"""
from ._library import config_path, is_loaded, library_path, library_version, load, protocol_path, set_message_handler
from .controller import MODEL_TYPES, Controller, info
from .ports import Found, SerialPort, find_controllers, list_ports
from .errors import (BusyError, LibraryNotFoundError, LineError, NotConnectedError, NotSupportedError,
                     ParameterError, TimeoutError, ValidationError, ZelCommError)

try:
    # Written by cmake --install from the build's version.
    from ._install import VERSION as __version__
except ImportError:
    # Not installed by CMake (the source tree, pip): the loaded library's
    # version, asked for when first read.
    def __getattr__(name):
        if name == "__version__":
            return library_version()
        raise AttributeError("module 'zelcomm' has no attribute %r" % name)

# Message-box flags and answers (the library's values).
MB_OK, MB_OKCANCEL, MB_YESNO = 0x00, 0x01, 0x04
MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION = 0x10, 0x30, 0x40
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

__all__ = [
    "BusyError", "Controller", "LibraryNotFoundError", "LineError", "MODEL_TYPES", "NotConnectedError",
    "NotSupportedError", "ParameterError", "TimeoutError", "ValidationError", "ZelCommError", "config_path",
    "info", "is_loaded", "library_path", "library_version", "load", "protocol_path", "set_message_handler",
    "Found", "SerialPort", "find_controllers", "list_ports",
    "MB_OK", "MB_OKCANCEL", "MB_YESNO", "MB_ICONERROR", "MB_ICONWARNING", "MB_ICONINFORMATION",
    "IDOK", "IDCANCEL", "IDYES", "IDNO",
]
