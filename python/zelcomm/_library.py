"""Finding, loading and describing libzelcomm.so.1.

The library reads its configuration file (ZELCOMM.INI) once, when it is
loaded, so the file is chosen before the first load: ``load(config=...)``
or the environment variable ZELCOMM_INI.
"""
import atexit
import ctypes
import logging
import os
import shutil
import signal
import tempfile
import threading

from ._ports_abi import FoundController, PortInfo
from .errors import LibraryNotFoundError

SONAME = "libzelcomm.so.1"

log = logging.getLogger("zelcomm")

_c_int_p = ctypes.POINTER(ctypes.c_int)
_buf = ctypes.c_char_p  # output buffers are passed as create_string_buffer objects
_text = ctypes.c_char_p
_size = ctypes.c_size_t

WINDOW_PROC = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_uint,
                               ctypes.c_ssize_t, ctypes.c_ssize_t)
EVENT_PUMP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ctypes.c_ssize_t))
MESSAGE_BOX_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_char_p,
                                       ctypes.c_char_p, ctypes.c_uint)

# name: argument types (every call returns int unless listed in _RESTYPES)
_PROTOTYPES = {
    "InitController": [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ssize_t,
                       ctypes.c_uint, ctypes.c_uint],
    "OpenController": [],
    "CloseController": [],
    "ResetComm": [],
    "AbortCommand": [],
    "ZelCommInfo": [],
    "ExecuteCommandEx": [_text, ctypes.c_int, _buf, _size],
    "GetReplyEx": [_buf, _size],
    "SetDecimalSeparator": [ctypes.c_int],
    "PreprocessReply": [ctypes.c_int],
    "IdentifyEx": [_buf, _size],
    "GetStatus": [_c_int_p],
    "GetError": [_c_int_p],
    "SetVelocity": [_text],
    "GetVelocityEx": [_buf, _size],
    "SetAcceleration": [_text],
    "GetAccelerationEx": [_buf, _size],
    "SetOrigin": [],
    "MoveAbsolute": [_text] * 4,
    "MoveRelative": [_text] * 4,
    "GetPosEx": [_buf] * 4 + [_size],
    "Calibrate": [],
    "RangeMeasure": [],
    "GetLimitsEx": [_buf] * 8 + [_size],
    "IdentifyAEx": [_buf, ctypes.c_int, _size],
    "GetStatusA": [_c_int_p, ctypes.c_int],
    "GetErrorA": [_c_int_p, ctypes.c_int],
    "SetVelocityA": [_text, ctypes.c_int],
    "GetVelocityAEx": [_buf, ctypes.c_int, _size],
    "SetAccelerationA": [_text, ctypes.c_int],
    "GetAccelerationAEx": [_buf, ctypes.c_int, _size],
    "SetOriginA": [ctypes.c_int],
    "MoveAbsoluteA": [_text, ctypes.c_int],
    "MoveRelativeA": [_text, ctypes.c_int],
    "GetPosAEx": [_buf, ctypes.c_int, _size],
    "CalibrateA": [ctypes.c_int],
    "RangeMeasureA": [ctypes.c_int],
    "GetLimitsAEx": [_buf, _buf, ctypes.c_int, _size],
    "ZelSetWindowProc": [ctypes.c_ssize_t, WINDOW_PROC, ctypes.c_void_p],
    "ZelDispatchMessages": [],
    "ZelMessageFd": [],
    "ZelSetEventPump": [EVENT_PUMP, ctypes.c_void_p],
    "ZelSetMessageBoxHandler": [MESSAGE_BOX_HANDLER, ctypes.c_void_p],
    "ZelConfigPath": [],
    "ZelProtocolPath": [],
    "ZelLibraryVersion": [],
    "ZelLastErrorText": [],
    "ZelSetPortName": [ctypes.c_int, _text],
    "ZelListPorts": [ctypes.POINTER(PortInfo), ctypes.c_int, _c_int_p],
    "ZelFindControllers": [ctypes.POINTER(ctypes.c_char_p), ctypes.c_int, ctypes.c_int,
                           ctypes.POINTER(FoundController), ctypes.c_int, _c_int_p, _buf, _size],
}
# The handle forms of the calls that address a controller: the handle first.
_HANDLE = ctypes.c_void_p
for _name in [n for n in _PROTOTYPES if not n.startswith("Zel") and n not in ("SetDecimalSeparator", "PreprocessReply")]:
    _PROTOTYPES[_name + "H"] = [_HANDLE] + _PROTOTYPES[_name]
# The calls a Controller makes in their handle forms.
HANDLE_FORMS = frozenset(n[:-1] for n in _PROTOTYPES if n.endswith("H"))
_PROTOTYPES.update({
    "ZelCommInfoH": [_HANDLE],
    "ZelCreateController": [ctypes.POINTER(_HANDLE)],
    "ZelDestroyController": [_HANDLE],
    "ZelControllerNumberH": [_HANDLE, _c_int_p],
    "ZelGetRawReplyH": [_HANDLE, ctypes.c_char_p, ctypes.c_size_t],
    "ZelSetDemoH": [_HANDLE, ctypes.c_int],
    "ZelSetPortH": [_HANDLE, _text],
})
_RESTYPES = {"ZelConfigPath": ctypes.c_char_p, "ZelLastErrorText": ctypes.c_char_p,
             "ZelProtocolPath": ctypes.c_char_p, "ZelLibraryVersion": ctypes.c_char_p,
             "ZelSetEventPump": None, "ZelSetMessageBoxHandler": None}

_call_handle = None  # the handle of the call the main thread is in
_lock = threading.RLock()
_lib = None
_library_path = None
_request = None  # the arguments of the load that loaded the library
_temp_dirs = []


def _package_dir():
    return os.path.dirname(os.path.abspath(__file__))


def candidates():
    """Where the library is looked for, in order: (path or name, why)."""
    named = os.environ.get("ZELCOMM_LIBRARY")
    if named:
        return [(named, "ZELCOMM_LIBRARY")]
    found = [(os.path.join(_package_dir(), SONAME), "beside the package")]
    try:
        from . import _install  # written by cmake --install
        libdir = os.path.normpath(os.path.join(_package_dir(), _install.LIBRARY_DIR))
        found.append((os.path.join(libdir, SONAME), "the library installed with the package"))
    except ImportError:
        pass
    found.append((SONAME, "the system's library search path"))
    return found


def _open_first():
    tried = []
    for path, why in candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append("%s (%s): no such file" % (path, why))
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as exc:
            tried.append("%s (%s): %s" % (path, why, exc))
    raise LibraryNotFoundError(
        "cannot load the ZelComm library; tried " + "; ".join(tried) +
        ". Install it (cmake --install) or name it with ZELCOMM_LIBRARY=/path/to/" + SONAME)


def _declare(lib, path):
    for name, argtypes in _PROTOTYPES.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFoundError("%s has no call %s: it is older than this zelcomm package; "
                                       "install a matching library" % (path, name)) from None
        fn.argtypes = argtypes
        fn.restype = _RESTYPES.get(name, ctypes.c_int)


def _demo_config(source):
    """A temporary copy of `source` (or an empty file) with [Startup] Mode=DEMO."""
    lines = []
    if source:
        with open(source, "r", encoding="latin-1") as f:
            lines = f.read().splitlines()
    out, in_startup, done = [], False, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("["):
            if in_startup and not done:
                out.append("Mode=DEMO")
                done = True
            in_startup = stripped.lower() == "[startup]"
        elif in_startup and stripped.split("=", 1)[0].strip().lower() == "mode":
            if not done:
                out.append("Mode=DEMO")
                done = True
            continue
        out.append(line)
    if not done:
        if not in_startup:
            out.append("[Startup]")
        out.append("Mode=DEMO")
    directory = tempfile.mkdtemp(prefix="zelcomm-demo-")
    _temp_dirs.append(directory)
    path = os.path.join(directory, "ZELCOMM.INI")
    with open(path, "w", encoding="latin-1") as f:
        f.write("\n".join(out) + "\n")
    return path


@atexit.register
def _remove_temp_dirs():
    for directory in _temp_dirs:
        shutil.rmtree(directory, ignore_errors=True)


def load(config=None, demo=False):
    """Loads libzelcomm.so.1 once and returns it (a ctypes.CDLL).

    `config` names the ZELCOMM.INI to use (else ZELCOMM_INI, else the
    library's own search). With `demo` the library runs the simulated
    controller: a temporary copy of the configuration with Mode=DEMO is used.
    Asking for another configuration once the library is loaded raises
    RuntimeError: the library reads its configuration only when it loads.
    """
    global _lib, _library_path, _request
    with _lock:
        if config is not None:
            config = os.path.abspath(os.fspath(config))
            if not os.path.isfile(config):
                raise FileNotFoundError("configuration file %s does not exist" % config)
        if _lib is not None:
            if (config, demo) == _request:
                return _lib
            if demo or (config is not None and config != config_path()):
                raise RuntimeError(
                    "the ZelComm library is already loaded with the configuration %s; it reads its "
                    "configuration once, so choose it before the first use (zelcomm.load(config=...) "
                    "or ZELCOMM_INI) in a new process" % config_path())
            return _lib
        request = (config, demo)
        if demo:
            config = _demo_config(config or os.environ.get("ZELCOMM_INI") or None)
        if config is not None:
            os.environ["ZELCOMM_INI"] = config
        lib, path = _open_first()
        _declare(lib, path)
        _install_hooks(lib)
        # Numbers go out and come back with a point, whatever the locale.
        lib.SetDecimalSeparator(ord("."))
        _lib, _library_path, _request = lib, path, request
        return lib


def demo_configured():
    """True when the configuration in use has [Startup] Mode=DEMO: each
    Controller then puts its own controller in demo mode (the library applies
    the setting to its own controller only)."""
    path = config_path()
    try:
        with open(path, "r", encoding="latin-1") as f:
            text = f.read()
    except OSError:
        return False
    section = None
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("["):
            # The library takes a section name up to its first "]".
            section = stripped[1:].split("]", 1)[0].strip().lower()
        elif section == "startup" and "=" in stripped:
            key, value = stripped.split("=", 1)
            if key.strip().lower() == "mode":
                return value.strip() == "DEMO"
    return False


def library():
    """The loaded library, loading it on first use."""
    return _lib if _lib is not None else load()


def is_loaded():
    return _lib is not None


def library_path():
    """The path or name the library was loaded from (None before loading)."""
    return _library_path


def config_path():
    """The settings file (ZELCOMM.INI) the library read; "" when none was found
    (last_error_text() then names the places looked in)."""
    return library().ZelConfigPath().decode("latin-1")


def protocol_path():
    """Where the library writes its diagnostic protocol Protocol.dat."""
    return library().ZelProtocolPath().decode("latin-1")


def library_version():
    """The version of the loaded library."""
    return library().ZelLibraryVersion().decode("latin-1")


def last_error_text():
    return library().ZelLastErrorText().decode("latin-1")


# ---- Message boxes ----------------------------------------------------------

_message_handler = None


def _log_box(text, caption, flags):
    icon = flags & 0xF0
    level = logging.ERROR if icon == 0x10 else logging.WARNING if icon == 0x30 else logging.INFO
    log.log(level, "%s: %s", caption, text)
    return 0


@MESSAGE_BOX_HANDLER
def _on_message_box(_context, _owner, text, caption, flags):
    handler = _message_handler or _log_box
    text = (text or b"").decode("latin-1")
    caption = (caption or b"").decode("latin-1")
    try:
        answer = handler(text, caption, flags)
        return int(answer) if answer is not None else 0
    except BaseException:  # never let an exception reach the library
        log.exception("zelcomm message handler failed on %r", text)
        return 0


def set_message_handler(handler):
    """Shows the library's message boxes through `handler(text, caption, flags)`.

    Its return value is the answer handed to the library (IDYES, IDNO, IDOK,
    ...; None counts as 0). None restores the default: the box goes to the
    "zelcomm" logger (error icon: ERROR, warning icon: WARNING, else INFO)
    and the answer is 0, as for a box that cannot be shown.
    """
    global _message_handler
    if handler is not None and not callable(handler):
        raise TypeError("the message handler must be callable or None, not %s" % type(handler).__name__)
    _message_handler = handler


# ---- Ctrl+C during a library wait -----------------------------------------
#
# A Python SIGINT handler runs on the main thread whenever Python code runs,
# also inside a callback from the library, where an exception cannot pass
# (ctypes would hand the library an undefined answer). So while the main
# thread is inside a library call, our handler only records the interrupt;
# the event pump, which the library calls every 20 ms while a wait without
# time-out pumps messages, then aborts the command (CTRL+C to the
# controller) and KeyboardInterrupt is raised once the call has returned.
# Outside library calls the handler raises KeyboardInterrupt as Python's
# default handler does. It is only put in place of Python's default one.

try:  # signal.getsignal converts the result to an enum, which costs microseconds
    from _signal import getsignal as _getsignal
except ImportError:
    _getsignal = signal.getsignal
_main_thread = threading.main_thread()
_in_call = False
_interrupt = False
_aborted = False
_pump_on = False


def _on_sigint(signum, frame):
    global _interrupt
    if _in_call:
        _interrupt = True
        return
    signal.default_int_handler(signum, frame)


@EVENT_PUMP
def _on_pump(_context, _close_window):
    global _aborted
    if _interrupt and not _aborted:
        _aborted = True
        if _call_handle is not None:
            _lib.AbortCommandH(_call_handle)
        else:
            _lib.AbortCommand()
    return 0


def aborted():
    """True when the last call on the main thread was aborted by Ctrl+C meanwhile."""
    return _aborted


def _prepare_main_thread():
    """Our SIGINT handler and the pump, as far as they can be used now."""
    global _pump_on
    handler = _getsignal(signal.SIGINT.value)
    if handler is signal.default_int_handler:
        signal.signal(signal.SIGINT, _on_sigint)
        handler = _on_sigint
    wanted = handler is _on_sigint
    if wanted != _pump_on:
        _lib.ZelSetEventPump(_on_pump if wanted else EVENT_PUMP(), None)
        _pump_on = wanted


def call(name, *args):
    """Runs one library call; returns its code and, for a failure, the reason.

    KeyboardInterrupt is raised after the call when Ctrl+C came meanwhile.
    """
    global _in_call, _interrupt, _aborted, _call_handle
    fn = getattr(_lib if _lib is not None else library(), name)
    main = threading.current_thread() is _main_thread
    if main:
        _prepare_main_thread()
        _interrupt = _aborted = False
        _in_call = True
        # Ctrl+C aborts the command of the controller this call addresses.
        _call_handle = args[0] if name.endswith("H") and args else None
    try:
        code = fn(*args)
        reason = _lib.ZelLastErrorText().decode("latin-1") if code else ""
    finally:
        if main:
            _in_call = False
    if main and _interrupt:
        _interrupt = False
        raise KeyboardInterrupt
    return code, reason


def _install_hooks(lib):
    lib.ZelSetMessageBoxHandler(_on_message_box, None)
    atexit.register(_remove_hooks, lib)


_before_exit = []  # run at exit while the hooks are still in place


def _remove_hooks(lib):
    # The library unloads after the interpreter has finished: it must not
    # call back into Python then.
    global _pump_on
    for action in _before_exit:
        action()
    lib.ZelSetMessageBoxHandler(MESSAGE_BOX_HANDLER(), None)
    lib.ZelSetEventPump(EVENT_PUMP(), None)
    _pump_on = False
