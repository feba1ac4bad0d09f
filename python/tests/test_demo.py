"""The whole API on the library's simulated controller (demo mode)."""
import gc
import logging
import os

import pytest

import zelcomm
from conftest import run_python, use_config

DEMO = "[Startup]\nMode=DEMO\nBaudrate=115200\n"


@pytest.fixture(autouse=True, scope="module")
def demo_mode():
    use_config(DEMO)


@pytest.fixture
def stage():
    with zelcomm.Controller(axes=2) as c:
        c.error()  # the demo answers its connect string with one error pending
        c.set_velocity(200)
        yield c


def test_multi_axis_session(stage):
    c = stage
    assert c.is_open
    assert c.identify() == "Controller in demo mode"
    assert (c.status(), c.error()) == (0, 0)
    assert c.velocity() == 200.0
    seen = []
    assert c.wait_for_standstill(progress=seen.append) == (0.0, 0.0) and seen == [(0.0, 0.0)]
    c.move_absolute(3, -2.5)
    final = c.wait_for_standstill(poll=0.01, progress=seen.append)
    assert final == (3.0, -2.5) == c.position()
    assert all(isinstance(p, tuple) and len(p) == 2 and all(isinstance(v, float) for v in p) for p in seen)
    c.move_relative(-1, 0.5)
    assert c.wait_for_standstill(poll=0.01) == (2.0, -2.0)
    c.set_origin()
    assert c.position() == (0.0, 0.0)
    c.set_acceleration(12.5)
    assert c.acceleration() == 12.5
    assert c.limits() == ((0.0, 0.0), (0.0, 0.0))
    assert c.limits(axis=2) == (0.0, 0.0)
    assert c.execute("4.5 sv", 0) == ""
    assert c.execute("gv") == "4.50000" == c.reply()
    assert c.execute("getlimit", 2) == "0.00000 0.00000\r\n 0.00000 0.00000"
    c.set_velocity(1000)
    c.move_absolute(7, axis=1)  # collected: the call for the last axis moves
    assert c.status() == 0
    c.move_absolute(8, axis=2)
    assert c.wait_for_standstill(poll=0.01) == (7.0, 8.0)
    c.close()
    assert not c.is_open
    c.close()  # closing twice is harmless


def test_single_axis_session():
    with zelcomm.Controller("prusk", axes=2) as c:
        assert c.identify(axis=2) == c.identify(axis=1) != ""
        for axis in (1, 2):
            c.set_velocity(200, axis=axis)
            c.set_acceleration(1000, axis=axis)
            assert c.velocity(axis=axis) == 200.0
        c.move_absolute(3, 4)
        assert c.wait_for_standstill(poll=0.01) == (3.0, 4.0)
        c.move_relative(-1, axis=2)
        assert c.wait_for_standstill(poll=0.01, axis=2) == 3.0
        assert c.position() == (3.0, 3.0)
        assert c.status(axis=1) == 0 and c.error(axis=2) == 0
        c.set_origin(axis=1)
        assert c.position(axis=1) == 0.0
        assert c.limits() == ((0.0, 0.0), (0.0, 0.0))
        with pytest.raises(TypeError, match="axis="):
            c.status()
        with pytest.raises(zelcomm.ParameterError) as error:
            c.position(axis=3)
        assert error.value.code == 8


@pytest.mark.parametrize("action, cls, code", [
    (lambda c: c.move_relative(1, axis=1), zelcomm.NotSupportedError, 23),  # not on a multi-axis model
    (lambda c: c.execute("st", -1), zelcomm.ZelCommError, 22),              # no command table
    (lambda c: c.execute("", 1), zelcomm.ParameterError, 5),
    (lambda c: c.position(axis=3), zelcomm.ParameterError, 8),
    (lambda c: zelcomm.Controller(port="/nonexistent/line", demo=False).open(), zelcomm.NotConnectedError, 3),
])
def test_library_codes_raise_their_class(stage, action, cls, code):
    with pytest.raises(cls) as error:
        action(stage)
    assert type(error.value) is cls and error.value.code == code
    assert error.value.name.startswith("ZEL_ERR_") and str(code) in str(error.value)
    assert stage.status() == 0


def test_closed_controller_and_refused_setup():
    c = zelcomm.Controller(axes=2)
    with pytest.raises(zelcomm.NotConnectedError) as error:
        c.status()
    assert error.value.code == 3 and "open()" in error.value.reason
    with pytest.raises(zelcomm.ParameterError) as error:
        zelcomm.Controller("Varne-PC", baudrate=19200).open()  # this model runs at 9600 only
    assert error.value.code == 9 and error.value.call == "InitController"
    with c:  # the refused one did not stay open
        assert c.status() == 0


def test_timeout_error_is_also_the_builtin():
    error = zelcomm.ZelCommError(19)
    assert not isinstance(error, TimeoutError)
    from zelcomm.errors import error_for
    assert isinstance(error_for(19, "no reply"), TimeoutError)
    assert isinstance(error_for(0x10003), zelcomm.ValidationError) and error_for(0x10003).result == 3


NAN, INF = float("nan"), float("inf")
BAD_INPUT = [
    (lambda c: c.move_absolute("1", 2), TypeError),
    (lambda c: c.move_absolute(None, 2), TypeError),
    (lambda c: c.move_absolute(True, 2), TypeError),
    (lambda c: c.move_absolute(NAN, 2), ValueError),
    (lambda c: c.move_absolute(1, INF), ValueError),
    (lambda c: c.move_absolute(1e13, 2), ValueError),
    (lambda c: c.move_relative(10 ** 30, 2), ValueError),
    (lambda c: c.move_absolute(1, 2, 3), ValueError),  # the controller has 2 axes
    (lambda c: c.move_absolute(), TypeError),
    (lambda c: c.move_absolute(1, 2, axis=1), TypeError),
    (lambda c: c.set_velocity("fast"), TypeError),
    (lambda c: c.set_velocity(-NAN), ValueError),
    (lambda c: c.execute(None), TypeError),
    (lambda c: c.execute(b"st"), TypeError),
    (lambda c: c.execute("st\x00p"), ValueError),
    (lambda c: c.execute("\x03"), ValueError),
    (lambda c: c.execute("10 m \u00fc"), ValueError),
    (lambda c: c.execute("1 " * 200 + "m"), ValueError),
    (lambda c: c.execute("st", 256), ValueError),
    (lambda c: c.execute("st", "1"), TypeError),
    (lambda c: c.position(axis=0), ValueError),
    (lambda c: c.position(axis=2 ** 40), ValueError),
    (lambda c: c.status(axis=1.0), TypeError),
    (lambda c: c.wait_for_standstill(timeout=-1), ValueError),
    (lambda c: c.wait_for_standstill(poll=NAN), ValueError),
    (lambda c: c.wait_for_standstill(progress="print"), TypeError),
    (lambda c: zelcomm.Controller(type="Nope"), ValueError),
    (lambda c: zelcomm.Controller(type=3), ValueError),
    (lambda c: zelcomm.Controller(type=None), TypeError),
    (lambda c: zelcomm.Controller(axes=-1), ValueError),
    (lambda c: zelcomm.Controller(port=2 ** 40), ValueError),
    (lambda c: zelcomm.Controller(baudrate=14400), ValueError),
    (lambda c: zelcomm.Controller(wait_mode=0x100A04), ValueError),
    (lambda c: zelcomm.set_message_handler(42), TypeError),
]


def test_bad_input_is_refused_before_the_line(stage):
    stage.move_absolute(1.5, 2.5)
    stage.wait_for_standstill(poll=0.01)
    for action, cls in BAD_INPUT:
        with pytest.raises(cls):
            action(stage)
    # Nothing reached the simulated controller: it neither moved nor saw an
    # unknown word, and it still answers.
    assert stage.position() == (1.5, 2.5)
    assert stage.error() == 0


def test_number_texts_are_fixed_point():
    from zelcomm._values import number_text
    cases = [(2.5, b"2.5"), (-0.0, b"0"), (1e-7, b"0.0000001"), (1e11, b"100000000000"), (-3, b"-3"),
             (0.1 + 0.2, b"0.3")]
    assert [number_text("x", v) for v, _ in cases] == [t for _, t in cases]


def test_numbers_keep_their_point_in_a_comma_locale():
    locales = [l for l in os.popen("locale -a").read().split() if l.lower().startswith(("de_de.utf", "fr_fr.utf"))]
    if not locales:
        pytest.skip("no locale with a decimal comma installed")
    code = ("import zelcomm; zelcomm.load(demo=True)\n"
            "with zelcomm.Controller(axes=2) as c:\n"
            "    c.set_velocity(25.5); c.set_origin(); c.move_relative(1.25, 2.5)\n"
            "    print(c.velocity(), c.execute('gv'), c.wait_for_standstill(poll=0.05))\n")
    result = run_python(code, {"LC_ALL": locales[0], "ZELCOMM_INI": ""})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[0] == "25.5 25.50000 (1.25, 2.5)"


def test_message_boxes_go_to_logging_or_to_the_handler(caplog):
    with caplog.at_level(logging.INFO, logger="zelcomm"):
        zelcomm.info()
    assert any("ZelComm" in r.getMessage() for r in caplog.records)
    seen = []
    zelcomm.set_message_handler(lambda text, caption, flags: seen.append((caption, flags)) or zelcomm.IDOK)
    gc.collect()  # the library still calls the handler: the package keeps it
    try:
        zelcomm.info()
        assert len(seen) == 1 and "ZelComm" in seen[0][0]
        zelcomm.set_message_handler(lambda *box: 1 / 0)
        with caplog.at_level(logging.ERROR, logger="zelcomm"):
            zelcomm.info()  # a failing handler is logged, the call goes on
        assert any("handler failed" in r.getMessage() for r in caplog.records)
    finally:
        zelcomm.set_message_handler(None)


def test_keyboard_interrupt_in_a_wait_leaves_the_controller_usable(stage):
    def interrupt(positions):
        raise KeyboardInterrupt

    stage.move_absolute(5, 5)
    with pytest.raises(KeyboardInterrupt):
        stage.wait_for_standstill(progress=interrupt)
    assert stage.wait_for_standstill(poll=0.01) == (5.0, 5.0)
    assert stage.status() == 0


def test_asynchronous_command_in_demo_mode(stage):
    import asyncio

    async def main():
        replies = await asyncio.gather(stage.execute_async("gv"), stage.execute_async("st"))
        return replies, await stage.execute_async("1 1 m", 0)

    assert asyncio.run(main()) == (["200.00000", "0"], "")
    assert stage.status() == 0 and stage.velocity() == 200.0


def _moved_apart(a, b):
    """Each controller at its own targets: no reply of one reached the other."""
    assert a.number != b.number
    pa, pb = a.position(), b.position()
    assert pa[0] == pytest.approx(11) and pb[0] == pytest.approx(-22), (pa, pb)


def test_two_controllers_move_at_once_from_two_threads():
    import threading
    with zelcomm.Controller(axes=2) as a, zelcomm.Controller(axes=2) as b:
        errors = []

        def drive(c, target):
            try:
                for step in range(4, -1, -1):
                    c.move_absolute(target + step, target + step)
                    c.wait_for_standstill(timeout=30)
            except Exception as exc:  # reported by the main thread
                errors.append(exc)

        threads = [threading.Thread(target=drive, args=(a, 11)), threading.Thread(target=drive, args=(b, -22))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        _moved_apart(a, b)


def test_two_controllers_in_one_asyncio_loop_get_their_own_replies():
    import asyncio

    async def run(a, b):
        return await asyncio.gather(a.execute_async("p"), b.execute_async("p"), a.execute_async("p"))

    with zelcomm.Controller(axes=2) as a, zelcomm.Controller(axes=2) as b:
        for c, target in ((a, 11), (b, -22)):
            c.move_absolute(target, target)
        for c in (a, b):
            c.wait_for_standstill(timeout=30)
        replies = asyncio.run(run(a, b))
        assert float(replies[2].split()[0]) == pytest.approx(11)
        assert float(replies[0].split()[0]) == pytest.approx(11)
        assert float(replies[1].split()[0]) == pytest.approx(-22)
        _moved_apart(a, b)
