"""Shared fixtures: a configuration per test file, zelsim on a pseudo-terminal."""
import os
import signal
import subprocess
import sys
import tempfile
import time

import pytest

import zelcomm

HERE = os.path.dirname(os.path.abspath(__file__))
WORK = tempfile.mkdtemp(prefix="zelcomm-pytest-")
LINE = os.path.join(WORK, "line")  # zelsim's line, the library's COM1
IDENTIFY = "Varne x 224 1 5"  # an identify line model Default accepts


def write_config(text):
    handle, path = tempfile.mkstemp(suffix=".INI", dir=WORK)
    with os.fdopen(handle, "w") as f:
        f.write(text)
    return path


def use_config(text):
    """Loads the library with this configuration (once per process)."""
    path = write_config(text)
    # The library finds out at load which ports exist: LINE is one now, and
    # every zelsim of a test links it to its own pseudo-terminal.
    if not os.path.lexists(LINE):
        os.symlink("/dev/null", LINE)
    try:
        zelcomm.load(config=path)
    except RuntimeError:
        pytest.skip("the library is already loaded with another configuration: run each test file "
                    "in a process of its own, as ctest does")
    finally:
        os.unlink(LINE)


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter (a fresh library load)."""
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True,
                          timeout=timeout)


class Zelsim:
    """zelsim answering on `link` (LINE unless told)."""

    def __init__(self, *args, link=LINE):
        program = os.environ.get("ZELSIM")
        if not program:
            pytest.skip("ZELSIM names no zelsim program (ctest sets it)")
        self.link = link
        self.log = link + ".log"
        with open(self.log, "w") as err:
            self.process = subprocess.Popen([program, "--link", link, "--identify", IDENTIFY, "--verbose", *args],
                                            stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 10
        while not os.path.lexists(link) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert os.path.lexists(link), "zelsim did not link its line"

    def kill(self, sig=signal.SIGKILL):
        self.process.send_signal(sig)
        self.process.wait(timeout=10)

    def received(self):
        with open(self.log) as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.kill(signal.SIGTERM)
        if os.path.lexists(self.link):
            os.unlink(self.link)


@pytest.fixture
def zelsim():
    """Starts zelsim with the given options; stops it after the test."""
    started = []

    def start(*args, link=LINE):
        sim = Zelsim(*args, link=link)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()
