"""The package on a real line: zelsim on a pseudo-terminal as COM1."""
import asyncio
import contextlib
import os
import signal
import subprocess
import sys
import threading

import pytest

import zelcomm
from conftest import LINE, WORK, use_config, write_config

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


def test_two_controllers_on_two_lines_move_at_once_and_keep_their_replies(zelsim):
    zelsim("--fast")
    other_line = os.path.join(WORK, "line-b")
    other = zelsim("--fast", link=other_line)
    with zelcomm.Controller(port=LINE, axes=2) as a, zelcomm.Controller(port=other_line, axes=2) as b:
        errors, seen = [], {a: [], b: []}

        def drive(c, target):
            try:
                c.move_absolute(target, -target)
                c.wait_for_standstill(timeout=30, poll=0, progress=seen[c].append)
            except zelcomm.ZelCommError as exc:  # reported by the main thread
                errors.append(exc)

        threads = [threading.Thread(target=drive, args=job) for job in ((a, 3), (b, -4))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert a.position() == (3.0, -3.0) and b.position() == (-4.0, 4.0)
        # Every progress report of a lies between its start and its target: none is b's.
        assert all(0 <= p[0] <= 3 and -3 <= p[1] <= 0 for p in seen[a]), seen[a]
        assert all(-4 <= p[0] <= 0 and 0 <= p[1] <= 4 for p in seen[b]), seen[b]

        async def both():
            return await asyncio.gather(a.execute_async("p"), b.execute_async("p"), a.execute_async("st"))
        assert asyncio.run(both()) == ["3.00000 -3.00000 0.00000", "-4.00000 4.00000 0.00000", "0"]

        # A line lost on one controller leaves the other untouched.
        other.kill()
        with pytest.raises(zelcomm.ZelCommError):
            b.execute(ENDLESS, 2)
        with contextlib.suppress(zelcomm.LineError):
            b.close()  # closing the lost line may report its line error once more
        assert not b.is_open
        assert a.status() == 0 and a.position() == (3.0, -3.0)
