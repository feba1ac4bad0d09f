#!/usr/bin/env python3
"""Round trip of a one-line command through the Python package against the
library alone, on the same zelsim pseudo-terminal, interleaved in blocks.

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
    cmake --build build-bench -j2 --target zelcomm zelsim bench_zelsim_client
    /usr/bin/python3 bench/python_roundtrip.py --build build-bench [--commands 5000] [--block 500]

Variants, each "st" answered at once by `zelsim --fast`:
  (a) C++ program calling ExecuteCommand (bench_zelsim_client): the library alone
  (b) the same call through ctypes, without the package's checks
  (c) zelcomm.Controller.execute("st")
  (d) await zelcomm.Controller.execute_async("st") in an asyncio loop
Every block opens the controller, times its commands and closes it again, so
that the variants take turns on the one line; the C++ program keeps running
between its blocks, as this process does.
"""
import argparse
import asyncio
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def start_zelsim(build, link):
    sim = subprocess.Popen([os.path.join(build, "tools", "zelsim", "zelsim"), "--link", link, "--fast",
                            "--identify", "Varne x 224 1 5"], stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.lexists(link):
        if time.monotonic() > deadline:
            sys.exit("python_roundtrip: zelsim did not start")
        time.sleep(0.01)
    return sim


def block_library_alone(client, block):
    client.stdin.write("%d\n" % block)
    client.stdin.flush()
    times = []
    for line in client.stdout:
        if line.strip() == "end":
            return times
        times.append(float(line))
    sys.exit("python_roundtrip: bench_zelsim_client ended early")


def block_ctypes(zelcomm, block):
    lib = zelcomm._library.library()
    reply = ctypes.create_string_buffer(256)
    times = []
    with zelcomm.Controller(port=1):
        for _ in range(block):
            start = time.perf_counter_ns()
            code = lib.ExecuteCommandEx(b"st", 1, reply, 256)
            times.append((time.perf_counter_ns() - start) / 1000)
            assert code == 0, code
    return times


def block_package(zelcomm, block):
    times = []
    with zelcomm.Controller(port=1) as c:
        for _ in range(block):
            start = time.perf_counter_ns()
            c.execute("st")
            times.append((time.perf_counter_ns() - start) / 1000)
    return times


def block_async(zelcomm, block):
    async def run(c):
        times = []
        for _ in range(block):
            start = time.perf_counter_ns()
            await c.execute_async("st")
            times.append((time.perf_counter_ns() - start) / 1000)
        return times

    with zelcomm.Controller(port=1) as c:
        return asyncio.run(run(c))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"), help="the CMake build directory")
    parser.add_argument("--commands", type=int, default=5000, help="commands per variant")
    parser.add_argument("--block", type=int, default=500, help="commands per block")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="zelcomm-bench-")
    link = os.path.join(work, "line")
    config = os.path.join(work, "ZELCOMM.INI")
    with open(config, "w") as f:
        f.write("[Startup]\nMode=COM\nTimeOut=1000\n[Ports]\nCOM1=%s\n" % link)
    os.environ["ZELCOMM_INI"] = config
    os.environ["ZELCOMM_LIBRARY"] = os.path.join(build, "library", "libzelcomm.so.1")
    sys.path.insert(0, os.path.join(ROOT, "python"))
    sim = start_zelsim(build, link)  # before the library loads: it looks for its ports then
    try:
        import zelcomm
        zelcomm.load()
        # The client stays running, like this process: both wait between their blocks.
        client = subprocess.Popen([os.path.join(build, "bench", "bench_zelsim_client")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        variants = [("(a) library alone (C++ ExecuteCommand)", lambda: block_library_alone(client, args.block)),
                    ("(b) ctypes ExecuteCommandEx", lambda: block_ctypes(zelcomm, args.block)),
                    ("(c) Controller.execute", lambda: block_package(zelcomm, args.block)),
                    ("(d) await Controller.execute_async", lambda: block_async(zelcomm, args.block))]
        results = {name: [] for name, _ in variants}
        for _ in range(max(1, args.commands // args.block)):
            for name, run in variants:
                results[name].extend(run())
        client.stdin.close()
        client.wait()
    finally:
        sim.terminate()
        sim.wait()
    reference = statistics.median(results[variants[0][0]])
    print("%d commands per variant in blocks of %d, zelsim --fast on a pseudo-terminal" % (
        len(results[variants[0][0]]), args.block))
    print("%-40s %10s %10s %10s %8s" % ("variant", "median us", "p99 us", "max us", "/ (a)"))
    for name, _ in variants:
        values = results[name]
        median = statistics.median(values)
        print("%-40s %10.1f %10.1f %10.1f %8.2f" % (name, median, percentile(values, 0.99), max(values),
                                                   median / reference))
    return 0


if __name__ == "__main__":
    sys.exit(main())
