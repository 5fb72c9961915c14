"""count_words on 1 MB of mixed text against the same rule in plain Python.

Run: python benchmarks/bench_count_words.py (with the package installed, or
TESSALY_BUILD_DIR=build/<dir> for a developer build).
"""
import random
import time

import bench_paths  # noqa: F401  (puts the host modules and a developer build on the path)

from count_rule import python_rule  # noqa: E402
from tessaly_lib.account.velquist import count_words  # noqa: E402


def mixed_text(size, seed=7):
    rng = random.Random(seed)
    words = ["dictation", "role", "prompt", "\u8bed\u97f3\u8bc6\u522b", "\u4f60\u597d", "tea\u8336",
             "a", "vocabulary", "\u6587\u5b57"]
    seps = [" ", "  ", "\t", "\n", "\u3000"]
    parts, n = [], 0
    while n < size:
        w = rng.choice(words) + rng.choice(seps)
        parts.append(w)
        n += len(w.encode("utf-8"))
    return "".join(parts)


def best_of(fn, arg, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn(arg)
        best = min(best, time.perf_counter() - t)
    return best, result


def main():
    text = mixed_text(1 << 20)
    native, a = best_of(count_words, text)
    python, b = best_of(python_rule, text)
    assert a == b, (a, b)
    print("count_words, 1 MB of mixed text: native %.2f ms, plain Python %.2f ms, ratio %.1fx"
          % (native * 1e3, python * 1e3, python / native))


if __name__ == "__main__":
    main()
