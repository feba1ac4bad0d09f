#!/usr/bin/env python3
"""Moves the stage to the given positions, showing them on one line meanwhile.

    /usr/bin/python3 move_with_progress.py --demo 10 5      # simulated controller
    ZELCOMM_INI=~/stage.ini /usr/bin/python3 move_with_progress.py --port 1 10 5
"""
import argparse
import sys

import zelcomm


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("positions", type=float, nargs="+", help="one target position per axis")
    parser.add_argument("--demo", action="store_true", help="use the simulated controller")
    parser.add_argument("--type", default="Default", help="controller model (Default, Varne-PC, ...)")
    parser.add_argument("--port", type=int, default=0, help="COM port number (0: the configured one)")
    parser.add_argument("--velocity", type=float, help="velocity to move at")
    parser.add_argument("--timeout", type=float, default=60, help="seconds to wait for the stage")
    args = parser.parse_args()

    zelcomm.load(demo=args.demo)

    def show(positions):
        print("\rposition: " + "  ".join("%10.4f" % p for p in positions), end="", flush=True)

    try:
        with zelcomm.Controller(args.type, axes=len(args.positions), port=args.port) as c:
            if args.velocity:
                c.set_velocity(args.velocity)
            c.move_absolute(*args.positions)
            final = c.wait_for_standstill(timeout=args.timeout, progress=show)
    except zelcomm.ZelCommError as error:
        print("\nmove_with_progress: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\nmove_with_progress: interrupted", file=sys.stderr)
        return 130
    print("\narrived at " + " ".join("%g" % p for p in final))
    return 0


if __name__ == "__main__":
    sys.exit(main())
