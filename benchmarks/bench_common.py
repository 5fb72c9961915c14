"""What the benchmarks share: importing it makes the host modules of the
tests, their plain-Python reference rules and a developer build
(TESSALY_BUILD_DIR=build/<dir>) importable (without a developer build the
installed package is used); mixed_text makes their input, interpreter names
the one that runs them."""
import os
import platform
import random
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(_HERE, "..", "tests", "host"), os.path.join(_HERE, "..", "tests")]
if os.environ.get("TESSALY_BUILD_DIR"):
    sys.path.insert(0, os.path.join(os.path.abspath(os.environ["TESSALY_BUILD_DIR"]), "pkg"))


def mixed_text(size, words, seed):
    """About `size` bytes (UTF-8) of the given words with mixed separators."""
    rng = random.Random(seed)
    seps = [" ", "  ", "\t", "\n", "\u3000"]
    parts, n = [], 0
    while n < size:
        w = rng.choice(words) + rng.choice(seps)
        parts.append(w)
        n += len(w.encode("utf-8"))
    return "".join(parts)


def interpreter():
    """The interpreter running this process, as the benchmarks' headers name it."""
    return "%s %s (%s)" % (platform.python_implementation(), platform.python_version(), sys.executable)
