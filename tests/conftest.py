"""The tests act as the host: they import the built modules, provide the
host's own modules from tests/host, and run Tk on a virtual screen."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "host"))
sys.path.insert(0, HERE)

# A developer build (cmake -B build/x) is importable from build/x/pkg; without
# it the tests use the installed package.
_build = os.environ.get("TESSALY_BUILD_DIR")
if _build:
    _pkg = os.path.join(os.path.abspath(_build), "pkg")
    # Else the installed package would be tested in its place, unnoticed.
    if not os.path.isdir(_pkg):
        raise RuntimeError("TESSALY_BUILD_DIR has no build: %s is missing" % _pkg)
    sys.path.insert(0, _pkg)

SCREEN = (1920, 1080)
_xvfb = None


def _start_xvfb():
    """Start Xvfb on a free display unless a display is already there."""
    global _xvfb
    if os.environ.get("DISPLAY") or not shutil.which("Xvfb"):
        return
    r, w = os.pipe()
    _xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
        pass_fds=(w,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(w)
    with os.fdopen(r) as f:
        display = f.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display


_start_xvfb()


def pytest_unconfigure(config):
    if _xvfb is not None:
        _xvfb.terminate()
        _xvfb.wait(timeout=10)


@pytest.fixture(scope="session")
def tk_root():
    """The host's main window: one Tk root for the whole session."""
    import tkinter

    root = tkinter.Tk()
    root.withdraw()
    yield root
    try:
        root.destroy()
    except tkinter.TclError:
        pass


@pytest.fixture
def scaling():
    """Set the host's display scaling for one test: scaling(enabled, scale)."""
    import display_scaling

    saved = (display_scaling.ENABLED, display_scaling.SCALE)

    def set_scaling(enabled, scale=1.0):
        display_scaling.ENABLED = enabled
        display_scaling.SCALE = scale

    display_scaling.CALLS.clear()
    yield set_scaling
    display_scaling.ENABLED, display_scaling.SCALE = saved
