"""Which library is loaded, and which configuration it reads."""
import ctypes.util
import os
import shutil

import pytest

from conftest import WORK, run_python, write_config

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zelcomm")
BUILT = os.environ.get("ZELCOMM_LIBRARY", "")


def package_copy(name, with_library):
    """A copy of the package in its own directory, optionally with the library inside."""
    root = os.path.join(WORK, name)
    shutil.copytree(PACKAGE, os.path.join(root, "zelcomm"), ignore=shutil.ignore_patterns("__pycache__"))
    if with_library:
        shutil.copy(BUILT, os.path.join(root, "zelcomm", "libzelcomm.so.1"))
    return root


def test_the_library_beside_the_package_comes_before_the_system():
    if not os.path.isfile(BUILT):
        pytest.skip("ZELCOMM_LIBRARY names no built library")
    root = package_copy("beside", True)
    result = run_python("import zelcomm; zelcomm.load(demo=True); print(zelcomm.library_path())",
                        {"PYTHONPATH": root, "ZELCOMM_LIBRARY": ""})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == os.path.join(root, "zelcomm", "libzelcomm.so.1")


def test_a_named_library_that_does_not_load_is_an_import_error():
    result = run_python("import zelcomm\ntry:\n    zelcomm.Controller().open()\n"
                        "except ImportError as e:\n    print(type(e).__name__, e)",
                        {"ZELCOMM_LIBRARY": os.path.join(WORK, "missing.so")})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("LibraryNotFoundError cannot load the ZelComm library; tried ")
    assert "missing.so (ZELCOMM_LIBRARY): no such file" in result.stdout
    assert "beside the package" not in result.stdout, "no other library is tried once one is named"


def test_no_library_anywhere_names_every_place_tried():
    if ctypes.util.find_library("zelcomm"):
        pytest.skip("this system has a libzelcomm installed")
    root = package_copy("without", False)
    result = run_python("import zelcomm\ntry:\n    zelcomm.load()\nexcept ImportError as e:\n    print(e)",
                        {"PYTHONPATH": root, "ZELCOMM_LIBRARY": ""})
    assert "beside the package" in result.stdout and "system's library search path" in result.stdout
    assert "ZELCOMM_LIBRARY=" in result.stdout  # what to do about it


def test_the_configuration_is_chosen_before_the_library_loads():
    first = write_config("[Startup]\nMode=DEMO\n")
    other = write_config("[Startup]\nMode=DEMO\n")
    code = ("import zelcomm, sys\n"
            "zelcomm.load(config=sys.argv[1] if len(sys.argv) > 1 else %r)\n"
            "print(zelcomm.config_path())\n"
            "try:\n    zelcomm.load(config=%r)\nexcept RuntimeError as e:\n    print('refused:', e)\n"
            "zelcomm.load(config=%r)\n"
            "with zelcomm.Controller() as c:\n    print(c.identify())\n" % (first, other, first))
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    path, refused, identify = result.stdout.splitlines()
    assert path == first
    assert refused.startswith("refused: the ZelComm library is already loaded with the configuration " + first)
    assert identify == "Controller in demo mode"
    from_env = run_python("import zelcomm; print(zelcomm.config_path())", {"ZELCOMM_INI": other})
    assert from_env.stdout.strip() == other


def test_demo_mode_keeps_the_other_settings():
    config = write_config("; stage\n[Ports]\nCOM1=/dev/null\n[Startup]\nMode=COM\nAxes=4\nPort=1\n")
    code = ("import zelcomm; zelcomm.load(config=%r, demo=True)\n"
            "zelcomm.load(config=%r, demo=True)  # the same request again\n"
            "print(open(zelcomm.config_path()).read())\n"
            "with zelcomm.Controller() as c:\n    print(c.position())\n" % (config, config))
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert "COM1=/dev/null" in result.stdout and "Mode=COM" not in result.stdout
    assert result.stdout.rstrip().endswith("(0.0, 0.0, 0.0, 0.0)")  # Axes=4 still counts
