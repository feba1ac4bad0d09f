"""Ports by name, the machine's serial ports and finding controllers, with no
settings file: zelsim on a pseudo-terminal and on a network port."""
import os
import subprocess
import time

import pytest

import zelcomm
from conftest import IDENTIFY, LINE, WORK


@pytest.fixture(autouse=True, scope="module")
def no_config():
    # A settings file that does not exist: the library runs on its defaults.
    os.environ["ZELCOMM_INI"] = os.path.join(WORK, "absent.ini")


@pytest.fixture
def listening_zelsim():
    """zelsim as a device server's raw TCP port, single-axis with two axes."""
    program = os.environ.get("ZELSIM")
    if not program:
        pytest.skip("ZELSIM names no zelsim program (ctest sets it)")
    process = subprocess.Popen([program, "--listen", "tcp:0", "--single-axis", "--axes", "2", "--fast"],
                               stdout=subprocess.PIPE, text=True)
    address = process.stdout.readline().strip()
    yield address
    process.terminate()
    process.wait(timeout=10)


def test_controller_on_a_named_line(zelsim):
    zelsim("--fast")
    with zelcomm.Controller(port=LINE, axes=2) as c:
        assert c.identify() == IDENTIFY
        assert repr(LINE) in repr(c)
        c.move_absolute(1, 2)
        assert c.wait_for_standstill(poll=0) == (1.0, 2.0)


def test_a_name_that_does_not_exist_says_so_and_lists_the_ports():
    missing = os.path.join(WORK, "no-such-line")
    with pytest.raises(zelcomm.NotConnectedError) as caught:
        zelcomm.Controller(port=missing).open()
    assert "cannot open %s: no such device" % missing in str(caught.value)
    assert "serial ports here: " in str(caught.value)


def test_list_ports_holds_the_machines_serial_devices():
    ports = zelcomm.list_ports()
    for port in ports:
        assert port.device.startswith("/dev/") and not port.device.startswith("/dev/pts/")
        assert port.accessible == os.access(port.device, os.R_OK | os.W_OK)
        assert port.accessible or port.access_hint


def test_find_controllers_names_each_one(zelsim, listening_zelsim):
    zelsim("--fast")
    started = time.monotonic()
    found = {f.port: f for f in zelcomm.find_controllers([LINE, listening_zelsim], timeout=3)}
    assert time.monotonic() - started < 4.5
    line = found[LINE]
    assert (line.model, line.command_set, line.axes, line.firmware) == ("Varne-PC", "multi-axis", 3, "0.00")
    assert line.identify == IDENTIFY
    net = found[listening_zelsim]
    assert (net.command_set, net.axes, net.baud_rate) == ("single-axis", 2, 0)
    # What find reports opens the controller.
    with zelcomm.Controller(port=LINE, type=line.type, axes=2) as c:
        assert c.identify() == IDENTIFY
