"""The package on a real line: zelsim on a pseudo-terminal as COM1."""
import os
import signal
import subprocess
import sys
import threading

import pytest

import zelcomm
from conftest import LINE, use_config, write_config

TIMEOUT_MS = 300
# Waits without time-out (a move with automatic reply) for two reply lines
# where zelsim sends one: only an abort or the lost line ends the wait.
ENDLESS = "0 0 m 0 0 r st"


@pytest.fixture(autouse=True, scope="module")
def line_config():
    use_config("[Startup]\nMode=COM\nTimeOut=%d\n[Ports]\nCOM1=%s\n" % (TIMEOUT_MS, LINE))


def controller():
    return zelcomm.Controller(port=1, axes=2)


def test_session_over_the_line(zelsim):
    zelsim("--fast")
    with controller() as c:
        assert c.identify() == "Varne x 224 1 5"
        assert c.status() == 0
        c.set_velocity(40)
        assert c.velocity() == 40.0
        c.move_absolute(2, -1.5)
        seen = []
        assert c.wait_for_standstill(poll=0, progress=seen.append) == (2.0, -1.5)
        assert len(seen) >= 2  # it moved for a while: simulated time passes with every command
        c.range_measure()  # calibrations take 4 s of simulated time, at once with --fast
        assert c.position() == (0.0, 100.0)
        c.calibrate()
        assert c.position() == (0.0, 0.0)
        assert c.execute("p") == "0.00000 0.00000 0.00000"


def test_time_out_raises_timeout_error_and_the_next_command_works(zelsim):
    zelsim("--fast")
    with controller() as c:
        with pytest.raises(TimeoutError) as error:
            c.execute("nosuchword")  # no answer comes
        assert isinstance(error.value, zelcomm.TimeoutError) and error.value.code == 19
        assert c.status() == 0


def test_killed_zelsim_ends_a_wait_without_time_out(zelsim):
    sim = zelsim("--fast")
    with controller() as c:
        threading.Timer(0.3, sim.kill).start()
        with pytest.raises(zelcomm.ZelCommError):
            c.execute(ENDLESS, 2)
    with pytest.raises(zelcomm.ZelCommError) as error:
        c.open()  # the line has gone
    assert not c.is_open and error.value.code != 0


def test_ctrl_c_aborts_a_wait_and_the_controller_stays_usable(zelsim):
    sim = zelsim("--fast")
    with controller() as c:
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        with pytest.raises(KeyboardInterrupt):
            c.execute(ENDLESS, 2)
        assert c.status() == 0
        assert "< ^C" in sim.received()  # the controller was interrupted


INTERRUPTED = """
import sys, zelcomm
zelcomm.load(config=sys.argv[1])
with zelcomm.Controller(port=1, axes=2) as c:
    c.set_velocity(7)
    if sys.argv[2] == "wait_for_standstill":
        c.move_absolute(40, 40)  # several seconds at 7 units/s
    print("ready", flush=True)
    try:
        getattr(c, sys.argv[2])()
        sys.exit("not interrupted")
    except KeyboardInterrupt:
        pass
    print(repr((c.velocity(), c.identify(), c.status())), flush=True)
"""


@pytest.mark.parametrize("call", ["calibrate", "wait_for_standstill"])
def test_sigint_stops_the_controller_and_no_later_call_gets_an_earlier_reply(zelsim, call):
    # The interrupted command's reply must not reach a later call: velocity()
    # gets the value set before, identify() the identify line.
    sim = zelsim()  # real time: a calibration takes 4 s
    config = write_config("[Startup]\nMode=COM\nTimeOut=%d\n[Ports]\nCOM1=%s\n" % (TIMEOUT_MS, LINE))
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, config, call], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n", child.stderr.read()
    threading.Timer(0.3, child.send_signal, (signal.SIGINT,)).start()
    out, err = child.communicate(timeout=30)
    assert child.returncode == 0, err
    assert out.strip() == repr((7.0, "Varne x 224 1 5", 0)), err
    assert "< ^C" in sim.received()  # the controller was told to stop


@pytest.mark.parametrize("answer, connects", [(zelcomm.IDYES, True), (zelcomm.IDNO, False)])
def test_the_model_question_is_answered_by_the_message_handler(zelsim, answer, connects):
    zelsim("--fast", "--identify", "Prusk x 224 1 5")  # not the model selected
    asked = []
    zelcomm.set_message_handler(lambda text, caption, flags: asked.append(text) or answer)
    try:
        c = controller()
        if connects:
            c.open()
            assert c.is_open
            c.close()
        else:
            with pytest.raises(zelcomm.ZelCommError) as error:
                c.open()
            assert error.value.code == 16
    finally:
        zelcomm.set_message_handler(None)
    assert len(asked) == 1 and "Prusk" in asked[0]
