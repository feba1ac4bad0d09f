#!/usr/bin/env python3
"""Moves two controllers at once: an XY stage and a focus drive, each a
zelcomm.Controller of its own, driven from two threads or from one asyncio
loop. Every line printed names its controller.

    /usr/bin/python3 two_controllers.py --demo 10 5 2
    /usr/bin/python3 two_controllers.py --demo --asyncio 10 5 2
    ZELCOMM_INI=~/stage.ini /usr/bin/python3 two_controllers.py \\
        --xy-port /dev/ttyUSB0 --focus-port tcp://moxa:4001 10 5 2
"""
import argparse
import asyncio
import sys
import threading

import zelcomm


def follow_in_thread(name, c, targets, errors):
    """Moves, then reports status and positions until the stage stands still."""
    try:
        follow(name, c, targets)
    except zelcomm.ZelCommError as error:  # reported by the main thread
        errors.append(error)


def follow(name, c, targets):
    c.move_absolute(*targets)
    while True:
        status, positions = c.status(), c.position()
        print("%s status %d, positions %s" % (name, status, " ".join("%.4f" % p for p in positions)), flush=True)
        if not status & 1:
            return
        threading.Event().wait(0.05)


async def follow_in_loop(name, c, targets):
    """The same with execute_async: both controllers' replies reach one loop."""
    c.move_absolute(*targets)
    while True:
        status = int(await c.execute_async("st"))
        positions = await c.execute_async("p")
        print("%s status %d, positions %s" % (name, status, positions), flush=True)
        if not status & 1:
            return
        await asyncio.sleep(0.05)


def port(text):
    """A port number, a device path or a tcp:// or rfc2217:// URL."""
    return int(text) if text.isdigit() else text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("xy", type=float, nargs=2, help="the XY stage's target positions")
    parser.add_argument("focus", type=float, nargs=1, help="the focus drive's target position")
    parser.add_argument("--demo", action="store_true", help="simulate both controllers")
    parser.add_argument("--asyncio", action="store_true", help="drive both from one asyncio loop, not two threads")
    parser.add_argument("--xy-port", type=port, default=0, help="the XY stage's line (number, path or URL)")
    parser.add_argument("--focus-port", type=port, default=0, help="the focus drive's line (number, path or URL)")
    args = parser.parse_args()

    zelcomm.load(demo=args.demo)
    try:
        with zelcomm.Controller(axes=2, port=args.xy_port) as xy, \
                zelcomm.Controller(axes=1, port=args.focus_port) as focus:
            jobs = (("xy", xy, args.xy), ("focus", focus, args.focus))
            if args.asyncio:
                async def both():
                    await asyncio.gather(*(follow_in_loop(*job) for job in jobs))
                asyncio.run(both())
            else:
                errors = []
                threads = [threading.Thread(target=follow_in_thread, args=job + (errors,)) for job in jobs]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                if errors:
                    raise errors[0]
            for name, c, _ in jobs:
                print("%s arrived at %s" % (name, " ".join("%.4f" % p for p in c.position())))
    except zelcomm.ZelCommError as error:
        print("two_controllers: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("two_controllers: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
