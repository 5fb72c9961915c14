"""The role-requirement limit handler against the one-character-at-a-time
rule in plain Python, and the handler on a paste of 1 MB.

The handler runs as Tk calls it after a paste into the role-requirement box
of a real dialog (it reads the box, trims, rewrites it and refreshes the
count label), so its time includes the toolkit's work.

Run: python benchmarks/bench_velquist_limits.py (with the package installed,
or TESSALY_BUILD_DIR=build/<dir> for a developer build); it needs a display
(DISPLAY, or Xvfb on the path).
"""
import os
import shutil
import subprocess
import time

from bench_common import mixed_text  # first: puts the host modules and a developer build on the path

import tessaly_lib.account.velquist as velquist
from count_rule import python_rule, trimmed_by_the_rule

WORDS = ["role", "answer", "patient", "\u8001\u5e08", "\u8bf7", "tea\u8336", "a", "examples",
         "\u4e2d\u6587"]


def with_display():
    if os.environ.get("DISPLAY") or not shutil.which("Xvfb"):
        return None
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        os.environ["DISPLAY"] = ":" + f.readline().strip()
    return xvfb


def main():
    xvfb = with_display()
    try:
        import tkinter

        root = tkinter.Tk()
        bound = {}

        class Text(tkinter.Text):
            def bind(self, sequence=None, func=None, add=None):
                bound[sequence] = func
                return super().bind(sequence, func, add)

        velquist.Text = Text
        velquist.prompt_diy(root)
        root.update()
        box = next(w for w in root.winfo_children()[-1].winfo_children()[0].winfo_children()
                   if isinstance(w, tkinter.Text))
        handler = bound["<KeyRelease>"]
        limit = velquist.role_requirement_limit

        def paste_and_trim(text):
            box.delete("1.0", "end")
            box.insert("1.0", text)
            t = time.perf_counter()
            handler(None)
            elapsed = time.perf_counter() - t
            return elapsed, box.get("1.0", "end-1c")

        small = mixed_text(20 * 1024, WORDS, 11)
        t = time.perf_counter()
        expected = trimmed_by_the_rule(small, limit)
        python_time = time.perf_counter() - t
        handler_time, result = min(paste_and_trim(small) for _ in range(5))
        assert result == expected
        print("limit %d, 20 KB of mixed text: plain Python rule %.1f ms, handler %.3f ms, ratio %.0fx"
              % (limit, python_time * 1e3, handler_time * 1e3, python_time / handler_time))

        big = mixed_text(1 << 20, WORDS, 11)
        big_time, result = min(paste_and_trim(big) for _ in range(3))
        assert python_rule(result) <= limit and result == big[:len(result)]
        print("1 MB paste: handler %.1f ms (the dialog must answer within 100 ms)" % (big_time * 1e3))
        root.destroy()
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait(timeout=10)


if __name__ == "__main__":
    main()
