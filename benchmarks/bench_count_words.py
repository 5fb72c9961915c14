"""count_words on 1 MB of mixed text against the same rule in plain Python.

Run: python benchmarks/bench_count_words.py (with the package installed, or
TESSALY_BUILD_DIR=build/<dir> for a developer build).
"""
import time

from bench_common import mixed_text  # first: puts the host modules and a developer build on the path

from count_rule import python_rule
from tessaly_lib.account.velquist import count_words

WORDS = ["dictation", "role", "prompt", "\u8bed\u97f3\u8bc6\u522b", "\u4f60\u597d", "tea\u8336", "a", "vocabulary",
         "\u6587\u5b57"]


def best_of(fn, arg, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn(arg)
        best = min(best, time.perf_counter() - t)
    return best, result


def main():
    text = mixed_text(1 << 20, WORDS, 7)
    native, a = best_of(count_words, text)
    python, b = best_of(python_rule, text)
    assert a == b, (a, b)
    print("count_words, 1 MB of mixed text: native %.2f ms, plain Python %.2f ms, ratio %.1fx"
          % (native * 1e3, python * 1e3, python / native))


if __name__ == "__main__":
    main()
