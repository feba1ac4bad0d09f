#!/usr/bin/python3
"""A pseudo-terminal linked at LINK with no controller behind it.

Usage: fake_line.py silent|garbage LINK
silent reads what arrives and never answers; garbage answers every piece of
input with binary noise and a printable line ("ERROR 5") that is no reply.
"""
import os
import pty
import select
import signal
import sys
import tty

GARBAGE = bytes(range(0x80, 0x100)) + b"\x01\x02\r\nERROR 5\r\n"


def main():
    mode, link = sys.argv[1], sys.argv[2]
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), link)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(link, flush=True)
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                os.read(master, 4096)
                if mode == "garbage":
                    os.write(master, GARBAGE)
    except OSError:
        pass
    finally:
        os.unlink(link)


if __name__ == "__main__":
    main()
