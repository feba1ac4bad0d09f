#!/usr/bin/env python3
"""Sends commands with asyncio while a move runs: one task follows the move,
another asks for the velocity and the error number meanwhile.

    /usr/bin/python3 async_commands.py --demo 10 5
    ZELCOMM_INI=~/stage.ini /usr/bin/python3 async_commands.py --port 1 10 5
"""
import argparse
import asyncio
import sys

import zelcomm


async def follow_move(c):
    """Status and positions until the stage stands still."""
    while True:
        status = int(await c.execute_async("st"))
        positions = await c.execute_async("p")
        print("status %d, positions %s" % (status, positions))
        if not status & 1:
            return positions
        await asyncio.sleep(0.05)


async def meanwhile(c, stop):
    """Other commands, sent between those of the move."""
    while not stop.is_set():
        velocity = await c.execute_async("gv")
        error = await c.execute_async("ge")
        print("velocity %s, error %s" % (velocity, error))
        await asyncio.sleep(0.1)


async def run(c, targets):
    c.move_absolute(*targets)
    stop = asyncio.Event()
    other = asyncio.create_task(meanwhile(c, stop))
    try:
        final = await asyncio.wait_for(follow_move(c), 60)
    finally:
        stop.set()
        await other
    print("arrived at %s" % final)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("positions", type=float, nargs="+", help="one target position per axis")
    parser.add_argument("--demo", action="store_true", help="use the simulated controller")
    parser.add_argument("--type", default="Default", help="controller model (multi-axis: Default, Varne-PC, Ulmeta)")
    parser.add_argument("--port", type=int, default=0, help="COM port number (0: the configured one)")
    args = parser.parse_args()

    zelcomm.load(demo=args.demo)
    try:
        with zelcomm.Controller(args.type, axes=len(args.positions), port=args.port) as c:
            c.error()  # clear an error the connect sequence may have left
            asyncio.run(run(c, args.positions))
    except zelcomm.ZelCommError as error:
        print("async_commands: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("async_commands: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
