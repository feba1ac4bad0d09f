"""The scripts of examples/python run against the simulated controller."""
import os
import subprocess
import sys

import pytest


EXAMPLES = os.environ.get("ZELCOMM_EXAMPLES") or os.path.join(os.path.dirname(__file__), "..", "..", "examples",
                                                               "python")


def run_example(name, *args):
    env = dict(os.environ)
    env.pop("ZELCOMM_INI", None)
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), "--demo", *args], env=env,
                          capture_output=True, text=True, timeout=60)


def test_move_with_progress():
    result = run_example("move_with_progress.py", "--velocity", "40", "4", "-2")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()  # each "\r" of the progress line ends one here
    shown = [line.split()[1:] for line in lines if line.startswith("position:")]
    assert len(shown) >= 2 and shown[-1] == ["4.0000", "-2.0000"]
    assert lines[-1] == "arrived at 4 -2"


def test_async_commands_while_a_move_runs():
    result = run_example("async_commands.py", "3", "1")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    moving = [i for i, line in enumerate(lines) if line.startswith("status 1,")]
    other = [i for i, line in enumerate(lines) if line.startswith("velocity 10.00000, error 0")]
    assert moving and other and min(other) < max(moving), "no other command went out during the move"
    assert lines[-1] == "arrived at 3.00000 1.00000"


@pytest.mark.parametrize("mode", [[], ["--asyncio"]], ids=["threads", "asyncio"])
def test_two_controllers_move_at_once(mode):
    result = run_example("two_controllers.py", *mode, "6", "-2", "4")
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    reports = [line.split() for line in lines if " status " in line]
    # "<name> status <n>, positions <p>...": the XY stage's replies hold two
    # positions, the focus drive's one; a crossed reply shows the other count.
    for words in reports:
        assert len(words) - 4 == {"xy": 2, "focus": 1}[words[0]], words
    moving = {name: [i for i, w in enumerate(reports) if w[0] == name and w[2] == "1,"] for name in ("xy", "focus")}
    assert moving["xy"] and moving["focus"], lines
    assert min(moving["xy"]) < max(moving["focus"]) and min(moving["focus"]) < max(moving["xy"]), \
        "one moved only after the other: %s" % lines
    assert lines[-2:] == ["xy arrived at 6.0000 -2.0000", "focus arrived at 4.0000"]
