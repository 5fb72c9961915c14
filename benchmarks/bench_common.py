"""Makes the host modules of the tests, their plain-Python reference rules and
a developer build (TESSALY_BUILD_DIR=build/<dir>) importable for a benchmark;
without a developer build the installed package is used."""
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(_HERE, "..", "tests", "host"), os.path.join(_HERE, "..", "tests")]
if os.environ.get("TESSALY_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["TESSALY_BUILD_DIR"]), "pkg"))
