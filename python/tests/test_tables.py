"""The package's own copies of the model catalogue and the code texts agree
with the C++ tables the library and the programs are built from."""
import json
import os
import subprocess

import pytest

from zelcomm import controller, errors


@pytest.fixture(scope="module")
def tables():
    program = os.environ.get("ZELCOMM_TABLES")
    if not program:
        pytest.skip("ZELCOMM_TABLES (the table printer built by CMake) is not set")
    return json.loads(subprocess.run([program], check=True, capture_output=True, text=True).stdout)


def test_model_catalogue(tables):
    models = tables["models"]
    assert list(controller.MODEL_NAMES) == [m["name"] for m in models]
    names = {m["name"].lower(): m["type"] for m in models}
    names.update({m["alias"].lower(): m["type"] for m in models if m["alias"]})
    assert controller.MODEL_TYPES == names
    assert controller.SINGLE_AXIS_TYPES == {m["type"] for m in models if m["single_axis"]}


def test_baud_rates_and_wait_mode(tables):
    assert controller.BAUD_RATES == (0,) + tuple(sorted(tables["line_baud_rates"]))
    assert controller.ASYNC_WAIT_MODE == tables["async_wait_mode"]


def test_code_names_and_texts(tables):
    expected = {code: (name, text) for code, name, text in tables["codes"] if code != 0}
    assert errors._CODES == expected
    assert errors.ZEL_ERR_VALIDATION == tables["validation_base"]
