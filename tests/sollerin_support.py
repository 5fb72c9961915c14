"""Shared pieces of the sollerin tests: the host's resources, a scripted
stand-in for the `nls` client library, a sentence listener and helpers."""
import json
import os
import sys
import threading
import time
import types
import wave

import pytest

from waits import DEADLINE, join, wait_until  # noqa: F401  (re-exported for the tests)

from tessaly_lib.voice_dictation import sollerin

SILENCE_BYTES = 10000  # the clip's frames; the test converter returns them unchanged


def write_clip(path, frames):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(frames)


@pytest.fixture(scope="module")
def resource_dir(tmp_path_factory):
    """The host's resource base: sys._MEIPASS with resources/silence.wav."""
    base = str(tmp_path_factory.mktemp("resources"))
    write_clip(os.path.join(base, "resources", "silence.wav"), b"\x01\x00" * (SILENCE_BYTES // 2))
    missing = object()
    saved = getattr(sys, "_MEIPASS", missing)
    sys._MEIPASS = base
    yield base
    if saved is missing:
        del sys._MEIPASS
    else:
        sys._MEIPASS = saved


@pytest.fixture(autouse=True)
def quiet_trigger(resource_dir):
    """No silence trigger unless a test asks for one (the workers of every
    instance read TRIGGER_DELAY_BASE at each check)."""
    saved = sollerin.TRIGGER_DELAY_BASE
    sollerin.TRIGGER_DELAY_BASE = 1000
    yield
    sollerin.TRIGGER_DELAY_BASE = saved


def message(name, payload=None):
    msg = {"header": {"name": name, "status": 20000000}}
    if payload is not None:
        msg["payload"] = payload
    return json.dumps(msg)


class Listener:
    def __init__(self, fail=False):
        self.told = []
        self.fail = fail

    def sentence_finished(self, position):
        self.told.append(position)
        if self.fail:
            raise RuntimeError("listener failed")


class ScriptedTranscriber:
    """What the stand-in library hands out: records the calls and plays the
    library's callbacks as its script says."""

    def __init__(self, lib, kwargs):
        self.lib = lib
        self.kwargs = kwargs
        self.start_kwargs = None
        self.sent = []
        self.stop_calls = 0

    def callback(self, name, *message):
        extra = list(self.kwargs.get("callback_args") or [])
        return self.kwargs[name](*message, *extra)

    def start(self, **kwargs):
        self.start_kwargs = kwargs
        self.lib.play(self.lib.on_start, self)

    def send_audio(self, data):
        self.sent.append(data)
        if self.lib.on_send is not None:
            self.lib.on_send(self, data)

    def stop(self):
        self.stop_calls += 1
        self.lib.play(self.lib.on_stop, self)


class ScriptedNls:
    """Stand-in for the `nls` module. `on_start` and `on_stop` say what the
    library does in its start and stop: "started" (on_start), "error"
    (on_error), "completed" (on_completed, then on_close), "close" (on_close),
    "nothing", "raise", or a callable(transcriber)."""

    def __init__(self):
        self.made = []
        self.on_start = "started"
        self.on_stop = "completed"
        self.on_send = None
        self.NlsSpeechTranscriber = self._make

    def _make(self, **kwargs):
        t = ScriptedTranscriber(self, kwargs)
        self.made.append(t)
        return t

    def play(self, script, t):
        if callable(script):
            return script(t)
        if script == "started":
            t.callback("on_start", message("TranscriptionStarted", {}))
        elif script == "error":
            t.callback("on_error", message("TaskFailed"))
        elif script == "completed":
            t.callback("on_completed", message("TranscriptionCompleted", {}))
            t.callback("on_close")
        elif script == "close":
            t.callback("on_close")
        elif script == "raise":
            raise RuntimeError("library refused")


@pytest.fixture
def scripted(monkeypatch):
    lib = ScriptedNls()
    monkeypatch.setattr(sollerin, "nls", lib)
    return lib


@pytest.fixture
def make_transcriber():
    """NlsStreamTranscriber(app_keys, token, enabled) with test defaults."""

    def make(app_keys=None, token="tok-123", enabled=True):
        if app_keys is None:
            app_keys = {"zh": "key-zh", "en": "key-en"}
        return sollerin.NlsStreamTranscriber(app_keys, token, enabled)

    return make


class FastClock:
    """A `time` module whose monotonic clock runs `factor` times faster, so
    that the 10 s bounds of the waits are reached in a fraction of that."""

    def __init__(self, factor=50.0):
        self._t0 = time.monotonic()
        self.factor = factor

    def monotonic(self):
        return self._t0 + (time.monotonic() - self._t0) * self.factor

    def sleep(self, seconds):
        time.sleep(seconds)


class SleepRecorder:
    """A `time` module that records the sleeps of one thread."""

    def __init__(self, thread=None):
        self.thread = thread or threading.current_thread()
        self.sleeps = []

    def monotonic(self):
        return time.monotonic()

    def sleep(self, seconds):
        if threading.current_thread() is self.thread:
            self.sleeps.append(seconds)
        time.sleep(seconds)


def lines(t, kind=None):
    return t.logger.lines(kind)


def worker_threads():
    return [th for th in threading.enumerate() if th.daemon]


__all__ = [
    "sollerin",
    "resource_dir",
    "quiet_trigger",
    "scripted",
    "make_transcriber",
    "message",
    "Listener",
    "ScriptedNls",
    "FastClock",
    "SleepRecorder",
    "lines",
    "wait_until",
    "join",
    "DEADLINE",
    "worker_threads",
    "write_clip",
    "SILENCE_BYTES",
    "types",
]
