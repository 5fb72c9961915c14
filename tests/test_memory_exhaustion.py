"""Memory exhaustion: every entry point of the four modules, called while the
interpreter's allocations fail, raises MemoryError (or what the failure
causes) and never ends the process, and the same call made next, with memory
back, works. The workers do the same for one iteration of their loop.

Each entry point runs in a child process of its own (nomem_cases.py, which
holds the table of entry points), so that a crash or a hang is a failed test
that names the allocation point it happened at. The children run a few at a
time while the tests wait for theirs."""
import concurrent.futures
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading

import pytest

import nomem_cases
from sanitizer_support import REPORT

pytestmark = pytest.mark.skipif(
    not hasattr(nomem_cases._testcapi, "set_nomemory"),
    reason="this interpreter has no _testcapi.set_nomemory (CPython's test module), "
           "which is how the allocations are made to fail")

CHILD = nomem_cases.__file__

# Whether the interpreter, when it cannot allocate a function object, drops
# a reference to the function's code object that it never took (CPython
# gh-122752): the code object is freed while still in use, so that a failing
# allocation in any Python code that makes a function (a nested def, a
# lambda, a generator expression) corrupts the interpreter, whatever the
# modules do. The probe prints how many references were lost.
MAKE_FUNCTION_PROBE = """
import sys, _testcapi
def outer():
    def inner():
        pass
    return inner
code = outer().__code__
held = [code] * 8
before = sys.getrefcount(code)
for start in range(4):
    _testcapi.set_nomemory(start, start + 1)
    try:
        outer()
    except MemoryError:
        pass
    _testcapi.remove_mem_hooks()
print(before - sys.getrefcount(code))
"""
HANG = 60  # seconds without a word from a child (one attempt, on a slow sanitizer build) before it counts as hung
ENTRY_POINTS = list(nomem_cases.CASES)


class Sweep:
    """What the children of one entry point said and how they ended."""

    def __init__(self, name):
        self.name = name
        self.problems = []

    def report(self):
        return "%s:\n  %s" % (self.name, "\n  ".join(self.problems))


def ending(returncode, hung):
    if hung:
        return "hung: nothing for %d s (every thread's stack is in the stderr below)" % HANG
    if returncode < 0:
        try:
            return "killed by " + signal.Signals(-returncode).name
        except ValueError:
            return "killed by signal %d" % -returncode
    return "exited with status %d" % returncode


def child(argv, env):
    """Run a child; one that says nothing for HANG seconds is sent SIGABRT,
    on which faulthandler writes its threads' stacks. Returns (stdout,
    stderr, returncode, hung)."""
    with tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, text=True, env=env)
        lines = queue.Queue()

        def read():
            for line in p.stdout:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        out, hung = [], False
        while True:
            try:
                line = lines.get(timeout=HANG)
            except queue.Empty:
                hung = True
                p.send_signal(signal.SIGABRT)
                try:
                    p.wait(HANG)
                except subprocess.TimeoutExpired:
                    p.kill()
                break
            if line is None:
                break
            out.append(line)
        p.wait()
        err.seek(0)
        return "".join(out), err.read(), p.returncode, hung


def tail(text, lines=15):
    return "\n    ".join(text.rstrip().splitlines()[-lines:])


def sweep(name):
    """The entry point's children: one from the first allocation point on
    and, after a crash, one for the other run lengths from there."""
    with tempfile.TemporaryDirectory(prefix="nomem-") as files:
        # One hash seed: the same allocations in the same order every run, so
        # that an allocation point names the same allocation each time. The
        # children's files go where a crashed child leaves none behind.
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PYTHONHASHSEED="0",
                   TMPDIR=files)
        return sweep_in(name, env)


def sweep_in(name, env):
    result = Sweep(name)
    runs, start = list(nomem_cases.RUNS), 0
    while runs:
        argv = [sys.executable, CHILD, name, str(start), ",".join(map(str, runs))]
        stdout, stderr, returncode, hung = child(argv, env)
        last, done = None, False
        for line in stdout.splitlines():
            words = line.split(" ", 4)
            if words[0] != "nomem:":
                continue
            if words[1] == "try":
                last = int(words[2]), int(words[3])
            elif words[1] == "fault":
                result.problems.append("allocation point %s, %s failing: %s" % (words[2], words[3], words[4]))
            elif words[1] == "done":
                done = True
        if REPORT.search(stderr):
            result.problems.append("a sanitizer report:\n    " + tail(stderr, 40))
        if done and returncode == 0:
            return result
        how = ending(returncode, hung)
        if last is None:
            result.problems.append("the child %s before its first attempt; stderr ends:\n    %s" % (how, tail(stderr)))
            return result
        k, n = last
        result.problems.append("allocation point %d, %d failing: %s; stderr ends:\n    %s" % (k, n, how, tail(stderr)))
        # The run lengths after this one at k have not been tried yet.
        later = runs[runs.index(n) + 1:]
        runs.remove(n)
        start = k if later else k + 1
    return result


def workers():
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 2
    return max(2, min(cores, 4))


@pytest.fixture(scope="module")
def sweeps(request):
    """Every selected entry point's sweep, started at once on a small pool."""
    lost = subprocess.run([sys.executable, "-c", MAKE_FUNCTION_PROBE], capture_output=True, text=True, timeout=60)
    if lost.returncode != 0 or lost.stdout.strip() != "0":
        pytest.skip("this interpreter corrupts itself when it fails to allocate a function object: the failure "
                    "drops a reference to the function's code object that it never took (CPython gh-122752)")
    names = [item.callspec.params["entry"] for item in request.session.items
             if item.originalname == "test_memory_exhaustion"]
    # The windowed entry points take longest: they go first.
    names.sort(key=lambda n: n.split(".")[0] not in ("tarnwick", "velquist"))
    with concurrent.futures.ThreadPoolExecutor(workers()) as pool:
        futures = {n: pool.submit(sweep, n) for n in names}
        yield futures
        for f in futures.values():
            f.cancel()


@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_memory_exhaustion(entry, sweeps):
    result = sweeps[entry].result()
    if result.problems:
        pytest.fail(result.report(), pytrace=False)
