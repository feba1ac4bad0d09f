"""execute_async on a real line: zelsim on a pseudo-terminal as COM1."""
import asyncio
import os
import signal
import threading

import pytest

import zelcomm
from conftest import LINE, use_config


@pytest.fixture(autouse=True, scope="module")
def line_config():
    use_config("[Startup]\nMode=COM\nTimeOut=1000\n[Ports]\nCOM1=%s\n" % LINE)


@pytest.fixture
def stage(zelsim):
    def start(*args):
        start.sim = zelsim("--fast", *args)
        c = zelcomm.Controller(port=1, axes=2)
        c.open()
        opened.append(c)
        return c

    opened = []
    yield start
    for c in opened:
        c.close()


def test_a_command_completes_while_the_loop_runs_another_task(stage):
    c = stage("--delay", "200")
    threads = threading.active_count()

    async def main():
        ticks = 0

        async def ticker():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.01)
                ticks += 1

        task = asyncio.create_task(ticker())
        reply = await c.execute_async("st")
        task.cancel()
        return reply, ticks

    reply, ticks = asyncio.run(main())
    assert reply == "0"
    assert ticks >= 5, "the event loop stood still while the reply was awaited"
    assert threading.active_count() == threads


def test_commands_wait_their_turn(stage):
    c = stage()
    expected = [c.execute("gv"), c.execute("p"), "", c.execute("st")]

    async def main():
        first = asyncio.ensure_future(c.execute_async("gv"))
        await asyncio.sleep(0)
        with pytest.raises(zelcomm.BusyError):
            c.status()  # a synchronous command may not cut in
        rest = await asyncio.gather(c.execute_async("p"), c.execute_async("10 sv", 0), c.execute_async("st"))
        return [await first] + rest

    assert asyncio.run(main()) == expected
    assert c.velocity() == 10.0  # back in the synchronous mode, which hands out replies


@pytest.mark.parametrize("command, lines", [("nosuchword", 1), ("st", 2)])
def test_a_cancelled_command_resets_the_line(stage, command, lines):
    c = stage()

    async def main():
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(c.execute_async(command, lines), 0.3)
        assert c.status() == 0  # no reply is awaited any more
        return await c.execute_async("gv")

    assert asyncio.run(main()) == "10.00000"
    assert c.velocity() == 10.0


@pytest.mark.parametrize("interrupt", ["abort", "reset"])
def test_abort_or_reset_ends_an_awaited_command(stage, interrupt):
    c = stage()

    async def main():
        asyncio.get_running_loop().call_later(0.2, getattr(c, interrupt))
        with pytest.raises(zelcomm.ZelCommError) as error:
            await c.execute_async("nosuchword")
        assert error.value.code == 15
        return await c.execute_async("gv")

    assert asyncio.run(main()) == "10.00000"
    assert c.status() == 0


def test_ctrl_c_while_a_reply_is_awaited_leaves_the_controller_usable(stage):
    c = stage()
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    with pytest.raises(KeyboardInterrupt):
        asyncio.run(c.execute_async("nosuchword"))
    assert c.status() == 0 and c.velocity() == 10.0


def test_a_lost_line_raises_line_error(stage):
    c = stage()

    async def main():
        asyncio.get_running_loop().call_later(0.2, stage.sim.kill)
        return await c.execute_async("nosuchword")  # no answer: only the lost line ends the wait

    with pytest.raises(zelcomm.LineError) as error:
        asyncio.run(main())
    assert error.value.code == 24
