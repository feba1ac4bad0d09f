"""Checking and formatting what goes to the library, before anything is sent."""
import math
import numbers
import re

# Larger magnitudes are no stage coordinate or speed; they would only reach
# the controller as a number it cannot take.
MAX_MAGNITUDE = 1e12
# Command lines are framed in 256 bytes together with CR LF and the zero.
MAX_COMMAND_LENGTH = 253
_COMMAND_TEXT = re.compile(r"[ -~\r\n]*")


def integer(name, value, low, high):
    """`value` as a Python int within low..high."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    value = int(value)
    if not low <= value <= high:
        raise ValueError("%s must be within %d..%d, not %d" % (name, low, high, value))
    return value


def number_text(name, value):
    """A real number as the text sent to the controller: always with a point."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number (int or float), not %s" % (name, type(value).__name__))
    if isinstance(value, numbers.Integral):
        if abs(int(value)) > MAX_MAGNITUDE:
            raise ValueError("%s %d is out of range (at most %g in magnitude)" % (name, value, MAX_MAGNITUDE))
        return str(int(value)).encode("ascii")
    number = float(value)
    if math.isnan(number) or math.isinf(number):
        raise ValueError("%s must be a finite number, not %r" % (name, number))
    if abs(number) > MAX_MAGNITUDE:
        raise ValueError("%s %g is out of range (at most %g in magnitude)" % (name, number, MAX_MAGNITUDE))
    # Fixed notation (controllers take no exponent); str.format ignores the locale.
    text = "{:.12f}".format(number).rstrip("0").rstrip(".")
    return (text if text not in ("", "-0") else "0").encode("ascii")


def command_bytes(command):
    """A command line as bytes: printable ASCII; CR and LF only to join lines."""
    if not isinstance(command, str):
        raise TypeError("the command must be a str, not %s" % type(command).__name__)
    if not _COMMAND_TEXT.fullmatch(command):
        position = _COMMAND_TEXT.match(command).end()
        raise ValueError("the command holds %r at position %d: only printable ASCII characters "
                         "go to the controller" % (command[position], position))
    if len(command) > MAX_COMMAND_LENGTH:
        raise ValueError("the command is %d characters long; a command line holds at most %d"
                         % (len(command), MAX_COMMAND_LENGTH))
    return command.encode("ascii")


def reply_lines(lines):
    """Reply lines of a command: 0..255, or -1 to take them from the command table."""
    return integer("lines", lines, -1, 255)


def parse_float(text, what):
    """A number the library handed out, as float."""
    try:
        return float(text.strip().replace(",", "."))
    except ValueError:
        from .errors import ZelCommError
        raise ZelCommError(13, None, "the %s %r is not a number" % (what, text)) from None
