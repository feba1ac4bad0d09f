"""The machine's serial ports and the controllers that answer on them."""
import collections
import ctypes

from . import _library
from ._ports_abi import FoundController, PortInfo
from .errors import error_for

SerialPort = collections.namedtuple(
    "SerialPort", "device by_id by_path driver usb_id serial_number manufacturer product accessible "
                  "access_hint holder_pid holder_command")
SerialPort.__doc__ = """One serial port: its device node, its /dev/serial/by-id and by-path
names, driver, USB vendor:product, serial number, manufacturer and product
(empty where unknown), whether this user may open it (access_hint says what
to do if not), and the process that holds it (holder_pid 0: none seen)."""

Found = collections.namedtuple(
    "Found", "port model type command_set axes baud_rate firmware identify")
Found.__doc__ = """A controller that answered: the port it answered on, its model and
controller type (for Controller(type=...)), "multi-axis" or "single-axis",
its axes, the rate it answered at (0 on a raw TCP port), its firmware
version and identify line."""

_FIND_CAPACITY = 64
_SKIPPED_SIZE = 8192


def _text(raw):
    return raw.decode("utf-8", "replace")


def _check(code, reason, call):
    if code != 0:
        raise error_for(code, reason, call)


def list_ports():
    """The machine's serial ports (legacy ttyS slots without a UART left out)."""
    count = ctypes.c_int(0)
    code, reason = _library.call("ZelListPorts", None, 0, ctypes.byref(count))
    _check(code, reason, "ZelListPorts")
    capacity = count.value + 8  # room for a port plugged in meanwhile
    ports = (PortInfo * capacity)()
    code, reason = _library.call("ZelListPorts", ports, capacity, ctypes.byref(count))
    _check(code, reason, "ZelListPorts")
    return [SerialPort(_text(p.device), _text(p.byId), _text(p.byPath), _text(p.driver), _text(p.usbId),
                       _text(p.serialNumber), _text(p.manufacturer), _text(p.product), p.accessError == 0,
                       _text(p.accessHint), p.holderPid, _text(p.holderCommand))
            for p in ports[:min(count.value, capacity)]]


def find_controllers(ports=(), timeout=4.0, skipped=None):
    """Probes every serial port, plus ``ports`` (device paths, tcp:// or
    rfc2217:// addresses), for a controller, in parallel and within about
    ``timeout`` seconds, and returns the Found ones. Read-only: no motion
    command is sent, and every port is left as it was found. Ports that were
    not probed (held by another process, not accessible, failing to open)
    are appended to the list ``skipped`` when one is given, with the reason.
    """
    names = [p.encode() if isinstance(p, str) else bytes(p) for p in ports]
    array = (ctypes.c_char_p * max(1, len(names)))(*names)
    found = (FoundController * _FIND_CAPACITY)()
    count = ctypes.c_int(0)
    notes = ctypes.create_string_buffer(_SKIPPED_SIZE)
    timeout_ms = max(1, int(round(float(timeout) * 1000)))
    code, reason = _library.call("ZelFindControllers", array, len(names), timeout_ms, found, _FIND_CAPACITY,
                                 ctypes.byref(count), notes, _SKIPPED_SIZE)
    _check(code, reason, "ZelFindControllers")
    if skipped is not None:
        skipped.extend(line for line in _text(notes.value).splitlines() if line)
    return [Found(_text(f.port), _text(f.model), f.type, "single-axis" if f.singleAxis else "multi-axis", f.axes,
                  f.baudRate, _text(f.firmware), _text(f.identify))
            for f in found[:min(count.value, _FIND_CAPACITY)]]
