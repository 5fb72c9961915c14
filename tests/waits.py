"""How the tests wait for a thread, a server or a condition. A wait checks that
it ended and, when it did not, fails saying what it waited for.

DEADLINE is for things that must happen but whose timing is not under test: it
leaves room for a sanitizer run on a loaded 2-core machine, and a wait that
ends in time costs no more than it takes. Timing checks pass their own bounds.
"""
import time

DEADLINE = 30.0  # seconds


def wait_until(predicate, timeout=DEADLINE, interval=0.01):
    """Poll until predicate() is true; False when the timeout passes."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return bool(predicate())


def join(thread, what, timeout=DEADLINE):
    """Join a thread; fail, saying what it was doing, if it is still running."""
    thread.join(timeout)
    assert not thread.is_alive(), "%s did not end within %g s" % (what, timeout)
