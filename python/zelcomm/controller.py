"""The Controller: one controller connection, with a handle of its own in the library."""
import asyncio
import ctypes
import itertools
import logging
import math
import numbers
import os
import time
import weakref

from . import _library
from ._values import command_bytes, integer, number_text, parse_float, reply_lines
from .errors import (BusyError, LineError, NotConnectedError, ParameterError, TimeoutError, ZelCommError,
                     error_for)

log = logging.getLogger("zelcomm")

# The model names in the order of their ids, and InitController's type
# argument by model name (1 << model id).
MODEL_NAMES = ("Default", "Varne-PC", "Prusk", "Fistra", "Wendalo", "Jovek", "Ulmeta")
MODEL_TYPES = {"default": 1, "varne-pc": 2, "varne": 2, "prusk": 4, "fistra": 8, "wendalo": 16,
               "jovek": 32, "ulmeta": 64}
SINGLE_AXIS_TYPES = frozenset((4, 8, 16, 32))
BAUD_RATES = (0, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)
MAX_AXES = 8  # the typed multi-axis calls take 1..4 of them

WAIT_FROM_CONFIG = 0xFFFFFFFF
WAIT_SIGNAL_BITS = 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x4000 | 0x80000
WAIT_SIGNAL_ASYNC = 0x200
WAIT_SIGNAL_STREAM = 0x4000
WAIT_EVENT_PLAIN = 0x800
WAIT_EVENT_BITS = WAIT_EVENT_PLAIN | 0x1000 | 0x2000
WAIT_REPLY_THREAD = 0x40000
# The usual asynchronous word: serial mode 0x100004, signal mode 4, event kind 0x800.
ASYNC_WAIT_MODE = 0x100A04

MSG_DEFAULT = 1034
MSG_BREAK_SENT = 2029
NOTIFY_REPLY = 0
NOTIFY_BREAK = 21
NOTIFY_LINE_ERROR = 24
STATUS_MOVING = 1  # status bit of a stage in motion

_REPLY_SIZE = 8192
_NUMBER_SIZE = 256
_windows = itertools.count(0x5A0001)
# The Controllers that are open: kept alive, with their window procedures,
# for as long as the library may call those procedures.
_open_controllers = set()
# The open Controllers awaiting replies in each event loop: one reader of
# the library's message descriptor per loop serves them all.
_loop_controllers = {}


def _port(value):
    """A port number 0..8, or a line's name: a device path, tcp:// or rfc2217:// address."""
    if isinstance(value, str):
        if not value:
            raise ValueError("port must be a number 0..8, a device path or a tcp:// or rfc2217:// address, "
                             "not an empty text")
        return value
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    return integer("port", value, 0, 8)


def _dispatch_all():
    """Delivers the library's queued messages to the window procedures of
    every Controller, then lets each one with news look at them on its loop."""
    _library.library().ZelDispatchMessages()
    try:
        running = asyncio.get_running_loop()
    except RuntimeError:
        running = None
    for controller in list(_open_controllers):
        if not controller._events:
            continue
        loop = controller._loop
        if loop is None or loop is running:
            controller._process_events()
        elif not loop.is_closed():
            loop.call_soon_threadsafe(controller._process_events)


def _model_type(value):
    if isinstance(value, str):
        key = value.strip().lower()
        if key not in MODEL_TYPES:
            raise ValueError("unknown controller model %r; known: %s"
                             % (value, ", ".join(MODEL_NAMES)))
        return MODEL_TYPES[key]
    value = integer("type", value, 0, 64)
    if value not in (0, 1, 2, 4, 8, 16, 32, 64):
        raise ValueError("type must be 0 (keep the configured model), 1, 2, 4, 8, 16, 32 or 64, not %d" % value)
    return value


def _seconds(name, value, allow_none):
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number of seconds, not %s" % (name, type(value).__name__))
    value = float(value)
    if math.isnan(value) or value < 0 or math.isinf(value):
        raise ValueError("%s must be a finite number of seconds >= 0, not %r" % (name, value))
    return value


class Controller:
    """The stage controller driven through libzelcomm.so.1.

    Each Controller owns a controller handle of the library: several may be
    open at once, on different lines, used from different threads or from
    one asyncio loop. ``port`` is a port number (1..8 of [Ports] in the
    configuration, 0 its default), a device path (``/dev/ttyUSB0``) or an
    address (``tcp://host:port``, ``rfc2217://host:port``). ``type`` is the controller type of InitController (1
    Default, 2 Varne-PC, 4 Prusk, 8 Fistra, 16 Wendalo, 32 Jovek, 64 Ulmeta,
    0 the configured model) or the model's name; ``axes``, ``port`` and
    ``baudrate`` of 0 take the configuration's defaults; a port name needs no
    configuration file. ``demo`` True simulates a stage, False uses the
    line, None (default) follows [Startup] Mode=DEMO of the configuration.
    ``wait_mode`` is
    the synchronous wait-mode word (default: [Startup] SerialMode of the
    configuration).
    """

    def __init__(self, type=1, axes=0, port=0, baudrate=0, *, wait_mode=None, demo=None):  # noqa: A002
        self.type = _model_type(type)
        self.axes = integer("axes", axes, 0, MAX_AXES)
        self.port = _port(port)
        self.baudrate = integer("baudrate", baudrate, 0, 115200)
        if self.baudrate not in BAUD_RATES:
            raise ValueError("baudrate must be 0 (configured) or one of %s, not %d"
                             % (", ".join(str(b) for b in BAUD_RATES[1:]), self.baudrate))
        if self.type == 8 and self.axes not in (0, 1):
            raise ValueError("a Fistra controller (type 8) has exactly one axis, not %d" % self.axes)
        if wait_mode is None:
            self._sync_word = WAIT_FROM_CONFIG
            self._async_word = ASYNC_WAIT_MODE
        else:
            word = integer("wait_mode", wait_mode, 0, 0xFFFFFFFF)
            if word != WAIT_FROM_CONFIG and word & (WAIT_SIGNAL_ASYNC | WAIT_SIGNAL_STREAM):
                raise ValueError("wait_mode 0x%x asks for asynchronous replies; use execute_async() "
                                 "with a synchronous wait mode instead" % word)
            self._sync_word = word
            self._async_word = (ASYNC_WAIT_MODE if word == WAIT_FROM_CONFIG else
                                (word & ~(WAIT_SIGNAL_BITS | WAIT_EVENT_BITS | WAIT_REPLY_THREAD))
                                | WAIT_SIGNAL_ASYNC | WAIT_EVENT_PLAIN)
        self._single_axis = self.type in SINGLE_AXIS_TYPES
        self._axis_count = self.axes or None
        self._window = next(_windows)
        self._proc = _library.WINDOW_PROC(self._window_proc)  # referenced while registered
        self._open = False
        self._lib = None
        self._loop = None
        self._locks = weakref.WeakKeyDictionary()
        self._pending = None
        self._pending_lines = 0
        self._asynchronous = False  # the wait mode set now: asynchronous replies or not
        self._events = []
        self.demo = demo  # None: as the configuration's [Startup] Mode says
        self._handle = None
        self.number = None  # the library's number of the controller while open

    def __repr__(self):
        return "<zelcomm.Controller type=%d axes=%d port=%r %s>" % (
            self.type, self.axes, self.port, "open" if self._open else "closed")

    # ---- Opening and closing ----------------------------------------------

    @property
    def is_open(self):
        return self._open

    def open(self):
        """Creates the library's controller, configures it and runs the connect sequence."""
        if self._open:
            return self
        lib = self._lib = _library.library()
        handle = ctypes.c_void_p()
        code, reason = _library.call("ZelCreateController", ctypes.byref(handle))
        if code != 0:
            raise error_for(code, reason, "open")
        self._handle = handle
        self._run("ZelSetWindowProc", self._window, self._proc, None)
        try:
            number = ctypes.c_int(0)
            self._run("ZelControllerNumberH", ctypes.byref(number))
            self.number = number.value
            if self.demo or (self.demo is None and _library.demo_configured()):
                self._run("ZelSetDemoH", 1)
            if isinstance(self.port, str):
                self._run("ZelSetPortH", self.port.encode())
            self._run("InitControllerH", self.type, self.axes, 0 if isinstance(self.port, str) else self.port,
                      self.baudrate, self._window, MSG_DEFAULT, self._sync_word)
            self._run("OpenControllerH")
        except BaseException:
            lib.ZelSetWindowProc(self._window, _library.WINDOW_PROC(), None)
            lib.ZelDestroyController(self._handle)
            self._handle = None
            raise
        self._open = True
        self._asynchronous = False
        _open_controllers.add(self)
        return self

    def close(self):
        """Disconnects (sends the disconnect string, closes the line) and destroys the library's controller."""
        if not self._open:
            return
        self._open = False
        lib = self._lib
        self._fail_pending(NotConnectedError(3, None, "the controller was closed while the reply was awaited",
                                             "execute_async"))
        self._unwatch()
        try:
            self._run("CloseControllerH")
        finally:
            lib.ZelSetWindowProc(self._window, _library.WINDOW_PROC(), None)
            lib.ZelDestroyController(self._handle)
            self._handle = None
            _open_controllers.discard(self)

    def __enter__(self):
        return self.open()

    def __exit__(self, exc_type, exc, tb):
        try:
            self.close()
        except Exception:
            if exc_type is None:
                raise
            log.exception("closing the controller failed while another exception was raised")
        return False

    # ---- Calling the library ----------------------------------------------

    def _run(self, call, *args):
        """Runs a library call, in its handle form for a call that addresses the
        controller; a non-zero code raises its ZelCommError."""
        if call in _library.HANDLE_FORMS:
            call += "H"
        if call.endswith("H"):
            code, reason = _library.call(call, self._handle, *args)
            call = call[:-1]
        else:
            code, reason = _library.call(call, *args)
        if code != 0:
            raise error_for(code, reason, call[:-2] if call.endswith("Ex") else call)

    def _ready(self, call, asynchronous=False):
        """Raises unless a command may go out now; sets the wait mode it needs."""
        if not self._open:
            raise NotConnectedError(3, None, "the controller is not open: call open() or use "
                                    "'with zelcomm.Controller(...) as c'", call)
        if self._pending is not None:
            raise BusyError(10, None, "an asynchronous command is still awaiting its reply: await it "
                            "before sending the next command", call)
        if asynchronous != self._asynchronous:
            # While connected InitController only changes the wait mode, window and message.
            self._run("InitController", 0, 0, 0, 0, self._window, MSG_DEFAULT,
                      self._async_word if asynchronous else self._sync_word)
            self._asynchronous = asynchronous

    def _text_call(self, call, *args):
        self._ready(call)
        buf = ctypes.create_string_buffer(_REPLY_SIZE)
        self._run(call, buf, *args, _REPLY_SIZE)
        return buf.value.decode("latin-1")

    def _int_call(self, call, *args):
        self._ready(call)
        value = ctypes.c_int(0)
        self._run(call, ctypes.byref(value), *args)
        return value.value

    def _call(self, call, *args):
        self._ready(call)
        self._run(call, *args)

    @staticmethod
    def _axis(axis):
        return integer("axis", axis, 1, MAX_AXES)

    def _each_axis(self, read):
        """read(k) for every axis of a single-axis controller, in order."""
        values = []
        count = self._axis_count or MAX_AXES
        for k in range(1, count + 1):
            try:
                values.append(read(k))
            except ParameterError as exc:  # 8: beyond the axes count, refused before sending
                if exc.code != 8 or k == 1 or self._axis_count:
                    raise
                break
        self._axis_count = len(values)
        return tuple(values)

    # ---- Commands and replies ---------------------------------------------

    def execute(self, command, lines=1):
        """Sends one command line; waits for `lines` reply lines and returns them.

        lines 0 waits for nothing and returns ""; -1 validates the command
        against the command table, which tells the reply lines.
        """
        data, lines = command_bytes(command), reply_lines(lines)
        self._ready("ExecuteCommand")
        buf = ctypes.create_string_buffer(_REPLY_SIZE)
        self._run("ExecuteCommandEx", data, lines, buf, _REPLY_SIZE)
        return buf.value.decode("latin-1")

    def reply(self):
        """The reply held now (GetReply): does not wait."""
        if not self._open:
            self._ready("GetReply")
        buf = ctypes.create_string_buffer(_REPLY_SIZE)
        self._run("GetReplyEx", buf, _REPLY_SIZE)
        return buf.value.decode("latin-1")

    def abort(self):
        """Interrupts the controller with CTRL+C and resets the port."""
        if not self._open:
            self._ready("AbortCommand")
        self._run("AbortCommand")
        self._fail_pending(ZelCommError(15, None, "the command was aborted (abort())", "execute_async"))

    def reset(self):
        """Resets the port: ends a pending wait, discards the input, clears line errors."""
        if not self._open:
            self._ready("ResetComm")
        self._run("ResetComm")
        if self._pending is not None:  # the asynchronous mode keeps the reply awaited until GetReply
            self._lib.GetReplyExH(self._handle, ctypes.create_string_buffer(_REPLY_SIZE), _REPLY_SIZE)
        self._fail_pending(ZelCommError(15, None, "the line was reset (reset()) while the reply was awaited",
                                        "execute_async"))

    # ---- Typed calls --------------------------------------------------------

    def _typed(self, kind, base, axis, *args):
        """The multi-axis call `base`, or its single-axis form for axis=."""
        if axis is None:
            if self._single_axis:
                raise TypeError("%s of a single-axis controller needs axis=" % base)
            return kind(base + ("Ex" if kind == self._text_call else ""), *args)
        return kind(base + ("AEx" if kind == self._text_call else "A"), *args, self._axis(axis))

    def identify(self, axis=None):
        return self._typed(self._text_call, "Identify", axis)

    def status(self, axis=None):
        """The status word (bit value 1: in motion)."""
        return self._typed(self._int_call, "GetStatus", axis)

    def error(self, axis=None):
        """The controller's error number."""
        return self._typed(self._int_call, "GetError", axis)

    def position(self, axis=None):
        """The positions of all axes as a tuple of floats, or that of one axis."""
        if axis is not None:
            return parse_float(self._text_call("GetPosAEx", self._axis(axis)), "position")
        if self._single_axis:
            return self._each_axis(self.position)
        self._ready("GetPos")
        bufs = [ctypes.create_string_buffer(_NUMBER_SIZE) for _ in range(4)]
        self._run("GetPosEx", *bufs, _NUMBER_SIZE)
        texts = [b.value.decode("latin-1") for b in bufs if b.value]
        self._axis_count = len(texts)
        return tuple(parse_float(t, "position") for t in texts)

    def _stop_interrupted(self):
        """After Ctrl+C: stops a motion this call started or waited for.

        The library's abort sends CTRL+C to the controller and drains the
        line, so the next command is not answered with what belonged to the
        interrupted one. Nothing is sent when the pump already aborted.
        """
        if self._open and not _library.aborted():
            self._lib.AbortCommandH(self._handle)

    def _move(self, call, values, axis, what):
        try:
            self._start_move(call, values, axis, what)
        except KeyboardInterrupt:
            self._stop_interrupted()
            raise

    def _start_move(self, call, values, axis, what):
        if axis is not None:
            if len(values) != 1:
                raise TypeError("with axis= give exactly one %s, not %d" % (what, len(values)))
            self._call(call + "A", number_text(what, values[0]), self._axis(axis))
            return
        if not values:
            raise TypeError("give one %s per axis" % what)
        texts = [number_text(what, v) for v in values]
        if self._axis_count and len(texts) != self._axis_count:
            raise ValueError("the controller has %d axes: give %d %ss, not %d"
                             % (self._axis_count, self._axis_count, what, len(texts)))
        if self._single_axis:
            self._ready(call + "A")
            for k, text in enumerate(texts, 1):
                self._run(call + "A", text, k)
            return
        if len(texts) > 4:
            raise ValueError("the multi-axis calls move at most 4 axes, not %d" % len(texts))
        self._call(call, *(texts + [None] * (4 - len(texts))))

    def move_absolute(self, *positions, axis=None):
        """Starts a move to the positions (one per axis, or one with axis=)."""
        self._move("MoveAbsolute", positions, axis, "position")

    def move_relative(self, *distances, axis=None):
        """Starts a move by the distances (one per axis, or one with axis=)."""
        self._move("MoveRelative", distances, axis, "distance")

    def wait_for_standstill(self, timeout=None, poll=0.05, progress=None, axis=None):
        """Polls the status until no axis moves; returns the positions then.

        `progress(positions)` is called with the positions at every poll.
        Raises zelcomm.TimeoutError when the stage still moves after
        `timeout` seconds (None: no limit). Ctrl+C stops the stage (abort())
        before KeyboardInterrupt passes on.
        """
        timeout = _seconds("timeout", timeout, True)
        poll = _seconds("poll", poll, False)
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable or None")
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            return self._wait_until_still(deadline, timeout, poll, progress, axis)
        except KeyboardInterrupt:
            self._stop_interrupted()
            raise

    def _wait_until_still(self, deadline, timeout, poll, progress, axis):
        while True:
            if axis is None and self._single_axis:
                moving = any(s & STATUS_MOVING for s in self._each_axis(lambda k: self.status(axis=k)))
            else:
                moving = self.status(axis=axis) & STATUS_MOVING
            if progress is not None or not moving:
                positions = self.position(axis=axis)
                if progress is not None:
                    progress(positions)
                if not moving:
                    return positions
            if deadline is not None and time.monotonic() >= deadline:
                raise TimeoutError(19, None, "the stage still moves after %g s" % timeout,
                                   "wait_for_standstill")
            time.sleep(poll)

    def set_velocity(self, velocity, axis=None):
        self._typed(self._call, "SetVelocity", axis, number_text("velocity", velocity))

    def velocity(self, axis=None):
        return parse_float(self._typed(self._text_call, "GetVelocity", axis), "velocity")

    def set_acceleration(self, acceleration, axis=None):
        self._typed(self._call, "SetAcceleration", axis, number_text("acceleration", acceleration))

    def acceleration(self, axis=None):
        return parse_float(self._typed(self._text_call, "GetAcceleration", axis), "acceleration")

    def set_origin(self, axis=None):
        """The current position becomes zero (of every axis, or of one)."""
        self._typed(self._call, "SetOrigin", axis)

    def _long_run(self, call, axis):
        try:
            self._typed(self._call, call, axis)
        except KeyboardInterrupt:
            self._stop_interrupted()
            raise

    def calibrate(self, axis=None):
        """Calibrates and waits, without time-out, for the run to end (Ctrl+C stops it)."""
        self._long_run("Calibrate", axis)

    def range_measure(self, axis=None):
        """Measures the travel range and waits, without time-out, for the end (Ctrl+C stops it)."""
        self._long_run("RangeMeasure", axis)

    def limits(self, axis=None):
        """(low, high) travel limits of one axis, or a tuple of them per axis."""
        if axis is not None:
            self._ready("GetLimitsA")
            low, high = ctypes.create_string_buffer(_NUMBER_SIZE), ctypes.create_string_buffer(_NUMBER_SIZE)
            self._run("GetLimitsAEx", low, high, self._axis(axis), _NUMBER_SIZE)
            return parse_float(low.value.decode("latin-1"), "limit"), parse_float(
                high.value.decode("latin-1"), "limit")
        if self._single_axis:
            return self._each_axis(self.limits)
        self._ready("GetLimits")
        bufs = [ctypes.create_string_buffer(_NUMBER_SIZE) for _ in range(8)]
        self._run("GetLimitsEx", *bufs, _NUMBER_SIZE)
        texts = [b.value.decode("latin-1") for b in bufs]
        pairs = [(texts[2 * k], texts[2 * k + 1]) for k in range(4) if texts[2 * k]]
        return tuple((parse_float(lo, "limit"), parse_float(hi, "limit")) for lo, hi in pairs)

    # ---- asyncio ------------------------------------------------------------

    async def execute_async(self, command, lines=1):
        """Sends a command in the asynchronous wait mode and awaits its reply.

        The event loop watches the library's message descriptor; no thread
        and no polling. Commands run one at a time: a second call waits its
        turn. Cancelling (or asyncio.wait_for running out) resets the line.
        A break or line error raises zelcomm.LineError (code 21 or 24).
        """
        data = command_bytes(command)
        lines = integer("lines", lines, 0, 255)
        loop = asyncio.get_running_loop()
        lock = self._locks.get(loop)
        if lock is None:
            lock = self._locks[loop] = asyncio.Lock()
        async with lock:
            self._ready("ExecuteCommand", asynchronous=True)
            self._watch(loop)
            future = self._pending = loop.create_future()
            self._pending_lines = lines
            sent = False
            try:
                self._run("ExecuteCommandEx", data, lines, None, 0)
                sent = True
                if lines == 0:
                    return ""
                return await future
            except BaseException:
                # Cancelling the task cancels the awaited future as well.
                if sent and self._open and (not future.done() or future.cancelled()):
                    self._abandon()
                raise
            finally:
                self._pending = None

    def _fail_pending(self, error):
        """Ends an awaited asynchronous command whose notification will not come."""
        future = self._pending
        if future is not None and not future.done():
            future.set_exception(error)

    def _abandon(self):
        """Resets the line after an awaited reply was given up."""
        self._pending = None
        lib = self._lib
        lib.ResetCommH(self._handle)
        lib.GetReplyExH(self._handle, ctypes.create_string_buffer(_REPLY_SIZE), _REPLY_SIZE)  # none awaited now
        self._dispatch()  # drop notifications of the given-up command

    def _watch(self, loop):
        if self._loop is loop:
            return
        self._unwatch()
        controllers = _loop_controllers.setdefault(loop, set())
        if not controllers:
            loop.add_reader(self._lib.ZelMessageFd(), _dispatch_all)
        controllers.add(self)
        self._loop = loop

    def _unwatch(self):
        loop, self._loop = self._loop, None
        if loop is None:
            return
        controllers = _loop_controllers.get(loop, set())
        controllers.discard(self)
        if not controllers:
            _loop_controllers.pop(loop, None)
            if not loop.is_closed():
                loop.remove_reader(self._lib.ZelMessageFd())

    def _window_proc(self, _context, _window, message, wparam, _lparam):
        try:
            if message == MSG_DEFAULT:
                self._events.append(wparam)
            elif message == MSG_BREAK_SENT:
                log.warning("a transmission to the controller ended in a break")
        except BaseException:  # never let an exception reach the library
            log.exception("zelcomm window procedure failed")
        return 0

    def _dispatch(self):
        # Messages of the other Controllers reach their own lists meanwhile.
        _dispatch_all()
        self._process_events()

    def _process_events(self):
        events, self._events = self._events, []
        future = self._pending
        faults = [e for e in events if e in (NOTIFY_BREAK, NOTIFY_LINE_ERROR)]
        if future is None or future.done():
            for code in faults:
                log.warning("the serial line reported %s", "a break" if code == NOTIFY_BREAK else "a line error")
            return
        if faults:
            self._reply_text()  # GetReply: no reply is awaited any more
            what = "a break" if faults[0] == NOTIFY_BREAK else "a line error"
            future.set_exception(LineError(faults[0], None, "the serial line reported %s while the reply was "
                                           "awaited; check the cable and the controller, reset() clears the "
                                           "line" % what, "execute_async"))
        elif self.number in events:  # a reply names its controller
            # A break or line error completes an awaited reply too, and its
            # own notification follows: an incomplete reply waits for it.
            if self._reply_text(raw=True).count("\r\n") < self._pending_lines:
                return
            try:
                future.set_result(self._reply_text())
            except ZelCommError as exc:
                future.set_exception(exc)

    def _reply_text(self, raw=False):
        buf = ctypes.create_string_buffer(_REPLY_SIZE)
        if raw:  # this controller's reply as received, left in place
            self._run("ZelGetRawReplyH", buf, _REPLY_SIZE)
        else:
            self._run("GetReplyEx", buf, _REPLY_SIZE)
        return buf.value.decode("latin-1")


def _close_at_exit():
    # While Python still runs: the library's own disconnect at unload comes
    # after the interpreter has gone.
    for controller in list(_open_controllers):
        try:
            controller.close()
        except Exception:
            log.exception("closing the controller at exit failed")


_library._before_exit.append(_close_at_exit)


def info():
    """Shows the library version, the system and the connection state (as a message box)."""
    code, reason = _library.call("ZelCommInfo")
    if code != 0:
        raise error_for(code, reason, "ZelCommInfo")
