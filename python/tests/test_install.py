"""The package as installed by cmake --install and by pip, used from a fresh interpreter."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import WORK, run_python

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SESSION = ("import zelcomm; zelcomm.load(demo=True)\n"
           "with zelcomm.Controller(axes=2) as c:\n"
           "    c.set_velocity(100); c.move_absolute(1, 2)\n"
           "    print(c.identify(), c.wait_for_standstill(poll=0.01))\n"
           "print(zelcomm.library_path())\n")


def test_cmake_install_puts_the_package_where_it_finds_the_library():
    build, cmake = os.environ.get("ZELCOMM_BUILD_DIR"), os.environ.get("CMAKE_COMMAND")
    site = os.environ.get("ZELCOMM_PYTHON_SITEDIR")
    if not (build and cmake and site):
        pytest.skip("ctest names the build directory, cmake and the site directory")
    prefix = os.path.join(WORK, "prefix")
    install = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True)
    assert install.returncode == 0, "cmake --install needs the whole build: " + install.stderr
    result = run_python(SESSION, {"PYTHONPATH": os.path.join(prefix, site), "ZELCOMM_LIBRARY": "",
                                  "ZELCOMM_INI": ""})
    assert result.returncode == 0, result.stderr
    identify, library = result.stdout.splitlines()
    assert identify == "Controller in demo mode (1.0, 2.0)"
    assert library.startswith(prefix + os.sep) and library.endswith("libzelcomm.so.1")


def test_pip_installs_offline():
    source = os.path.join(WORK, "pip-source")  # pip builds in place: keep the tree clean
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    target = os.path.join(WORK, "pip-target")
    pip = subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                          "--target", target, source], capture_output=True, text=True)
    if pip.returncode != 0 and "No module named pip" in pip.stderr:
        pytest.skip("this interpreter has no pip")
    assert pip.returncode == 0, pip.stderr
    result = run_python(SESSION, {"PYTHONPATH": target, "ZELCOMM_INI": ""})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0] == "Controller in demo mode (1.0, 2.0)"
    assert os.path.isfile(os.path.join(target, "zelcomm", "controller.py"))
