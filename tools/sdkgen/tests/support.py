"""Shared by the generator's tests: puts sdkgen on the path and loads the
small description under data/sdk."""
import copy
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from sdkgen import load  # noqa: E402

DATA = os.path.join(HERE, "data")
EXPECTED = os.path.join(DATA, "expected")


def small_description():
    """A fresh copy of data/sdk as load.load gives it, for a test to change."""
    return copy.deepcopy(_SMALL)


_SMALL = load.load(os.path.join(DATA, "sdk"))
