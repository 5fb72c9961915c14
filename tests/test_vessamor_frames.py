"""vessamor's frame sender: the host wires the module's callbacks into a real
websocket-client WebSocketApp and dictates audio files to a loopback stand-in
of the service; scripted connections show every way the worker can end."""
import base64
import builtins
import io
import json
import os
import re
import sys
import threading
import time
import traceback
import urllib.parse

import pytest
import websocket

import tessaly_lib.voice_dictation.vessamor as vessamor
from waits import DEADLINE, join
from xfyun_server import XfyunServer, expected_signature, success_reply

QUAL = "tessaly_lib.voice_dictation.vessamor."
KEY, SECRET = "loop-key", "loop-secret-0123456789"
BUSINESS = {"domain": "iat", "language": "zh_cn", "accent": "mandarin", "dwa": "wpgs", "vad_eos": 10000}
FRAME_LINE = "Audio frame sent"
LAST_LINE = "Audio complete, sending the last frame; final read: b''"
CLOSE_LINE = "Dictation connection closed"
SIZE = 12800


# ---------------------------------------------------------------- host side

@pytest.fixture
def printed(monkeypatch):
    """The module's lines, each with the time it was written."""
    lines = []

    def record(*args, **kwargs):
        out = io.StringIO()
        builtins.print(*args, file=out, **kwargs)
        lines.append((time.monotonic(), out.getvalue().rstrip("\n")))

    monkeypatch.setattr(vessamor, "print", record, raising=False)
    return lines


@pytest.fixture
def bind(monkeypatch):
    """Bind the module variable ws_param as the host does."""
    monkeypatch.delattr(vessamor, "ws_param", raising=False)
    return lambda p: monkeypatch.setattr(vessamor, "ws_param", p, raising=False)


class Opened:
    """Stand-in for the file opener that keeps every file it opened."""

    def __init__(self, after_open=None):
        self.files = []
        self.after_open = after_open

    def __call__(self, *args, **kwargs):
        f = builtins.open(*args, **kwargs)
        self.files.append(f)
        if self.after_open:
            self.after_open()
        return f


@pytest.fixture
def opened(monkeypatch):
    o = Opened()
    monkeypatch.setattr(vessamor, "open", o, raising=False)
    return o


class Workers:
    """Stand-in for the low-level thread module: runs each started function
    in a joinable thread and keeps the exception that ended it."""

    def __init__(self):
        self.started, self.errors, self.threads = [], [], []
        self.failed = threading.Event()

    def start_new_thread(self, func, args):
        self.started.append((func, args))

        def target():
            try:
                func(*args)
            except BaseException as e:
                self.errors.append(e)
                self.failed.set()

        t = threading.Thread(target=target, daemon=True)
        self.threads.append(t)
        t.start()
        return t.ident

    def join(self):
        for i, t in enumerate(self.threads):
            join(t, "the module's worker %d" % i)


@pytest.fixture
def workers(monkeypatch):
    w = Workers()
    monkeypatch.setattr(vessamor, "thread", w)
    yield w
    w.join()


def audio_file(tmp_path, size, name="speech.pcm"):
    data = os.urandom(size)
    path = tmp_path / name
    path.write_bytes(data)
    return str(path), data


def connect(server, param, url=None):
    """The host's wiring: URL, three callbacks as keywords, on_open attribute."""
    app = websocket.WebSocketApp(server.local_url(url or param.create_url()), on_message=vessamor.on_message,
                                 on_error=vessamor.on_error, on_close=vessamor.on_close)
    app.on_open = vessamor.on_open
    return app


def run_until_closed(app, timeout=DEADLINE):
    t = threading.Thread(target=app.run_forever, daemon=True)
    t.start()
    t.join(timeout)
    if t.is_alive():
        app.close()
        t.join(5)
        pytest.fail("the connection did not end within %g s" % timeout)


def run_entry(exc):
    lines = [f.lineno for f in traceback.extract_tb(exc.__traceback__) if f.name == QUAL + "on_open.run"]
    assert lines, "".join(traceback.format_exception(exc))
    return lines[0]


def pieces(size):
    return [(0 if i == 0 else 1, i) for i in range(0, size, SIZE)] + [(2, size)]


# ---------------------------------------------------------------- dictation through the real client

@pytest.mark.parametrize("size", [0, SIZE, SIZE + 1, 3 * SIZE + 5])
def test_a_file_goes_out_frame_by_frame(tmp_path, printed, bind, size):
    path, data = audio_file(tmp_path, size)
    bind(vessamor.Ws_Param("app-1", KEY, SECRET, path))
    with XfyunServer(KEY, SECRET) as server:
        run_until_closed(connect(server, vessamor.ws_param))
        assert server.wait_for(lambda: server.connections and not server.connections[0].open), \
            "the server did not see the connection end"
    assert server.refusals == []
    conn, = server.connections
    frames = [f for _, f in conn.frames]
    expected = pieces(size)

    assert [f["data"]["status"] for f in frames] == [s for s, _ in expected]
    for f, (status, start) in zip(frames, expected):
        assert list(f) == (["common", "business", "data"] if status == 0 else ["data"])
        assert list(f["data"]) == ["status", "format", "audio", "encoding"]
        assert (f["data"]["format"], f["data"]["encoding"]) == ("audio/L16;rate=16000", "raw")
        assert base64.b64decode(f["data"]["audio"], validate=True) == (data[start:start + SIZE] if status < 2 else b"")
    if size:
        assert frames[0]["common"] == {"app_id": "app-1"} and frames[0]["business"] == BUSINESS
    assert frames[-1]["data"]["audio"] == ""

    # Pacing: 0.04 s after every first or middle frame, the close 1 s after the last.
    arrivals = [t for t, _ in conn.frames]
    gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
    assert all(g >= 0.025 for g in gaps), gaps
    assert all(g < 0.5 for g in gaps), gaps
    assert conn.client_closed
    assert 0.9 <= conn.ended_at - arrivals[-1] <= 2.5

    texts = [text for _, text in printed]
    assert [t for t in texts if t in (FRAME_LINE, LAST_LINE)] == [FRAME_LINE] * (len(expected) - 1) + [LAST_LINE]
    last_line_at = next(t for t, text in printed if text == LAST_LINE)
    assert last_line_at <= arrivals[-1]
    assert texts[-1] == CLOSE_LINE
    replies = [t for t in texts if t.startswith("Dictation reply")]
    assert replies == ["Dictation reply for session iat-loop-%d succeeded: %s" % (
        i, json.dumps(success_reply(i, 0)["data"]["result"]["ws"], ensure_ascii=False)) for i in range(len(frames))]


def test_the_first_frame_carries_the_bound_parameters_as_they_are_then(tmp_path, printed, bind, monkeypatch):
    path, data = audio_file(tmp_path, SIZE + 1)
    sent = vessamor.Ws_Param("app-1", KEY, SECRET, path)
    bind(sent)
    rebound = vessamor.Ws_Param("app-2", "other-key", "other-secret", "never-opened.pcm")
    rebound.common_args["extra"] = [1, 2]
    rebound.business_args["vad_eos"] = 3000
    rebound.business_args["ptt"] = 0
    # The host swaps the bound instance once the file is open.
    opener = Opened(after_open=lambda: setattr(vessamor, "ws_param", rebound))
    monkeypatch.setattr(vessamor, "open", opener, raising=False)
    with XfyunServer(KEY, SECRET) as server:
        run_until_closed(connect(server, sent))
    frames = [f for _, f in server.connections[0].frames]
    assert frames[0]["common"] == {"app_id": "app-2", "extra": [1, 2]}
    assert frames[0]["business"] == dict(BUSINESS, vad_eos=3000, ptt=0)
    assert b"".join(base64.b64decode(f["data"]["audio"]) for f in frames) == data
    assert [f.name for f in opener.files] == [path] and all(f.closed for f in opener.files)


def test_replies_and_the_close_reach_the_builtin_print(tmp_path, capsys, bind):
    path, _ = audio_file(tmp_path, SIZE + 1)
    bind(vessamor.Ws_Param("app-1", KEY, SECRET, path))

    def reply(index, frame):
        return [
            [{"code": 10165, "message": "invalid handle", "sid": "iat-err"}],
            ["this is not JSON"],
            [{"code": 0, "sid": "iat-ok", "data": {"result": {"ws": [{"cw": [{"w": "\u597d"}]}]}}}],
        ][index]

    with XfyunServer(KEY, SECRET, reply=reply) as server:
        url = vessamor.ws_param.create_url()
        run_until_closed(connect(server, vessamor.ws_param, url))
    out = capsys.readouterr().out.splitlines()
    assert [line for line in out if line not in (FRAME_LINE, LAST_LINE)] == [
        "Dictation reply for session iat-err failed: invalid handle; code 10165",
        "Could not read a dictation reply: Expecting value: line 1 column 1 (char 0)",
        'Dictation reply for session iat-ok succeeded: [{"cw": [{"w": "\u597d"}]}]',
        CLOSE_LINE,
    ]
    assert out.count(FRAME_LINE) == 2 and out.count(LAST_LINE) == 1
    date = urllib.parse.parse_qs(url.partition("?")[2])["date"][0]
    for secret in [SECRET, expected_signature(SECRET, date)]:
        assert not any(secret in line for line in out)


def test_a_refused_signature_is_reported_without_the_secret(tmp_path, capsys, bind, workers):
    path, _ = audio_file(tmp_path, SIZE)
    param = vessamor.Ws_Param("app-1", KEY, "a-wrong-secret", path)
    bind(param)
    with XfyunServer(KEY, SECRET) as server:
        url = param.create_url()
        assert capsys.readouterr().out == ""  # create_url prints nothing
        run_until_closed(connect(server, param, url))
    assert server.refusals == ["signature mismatch"] and server.connections == []
    assert workers.started == []
    out = capsys.readouterr().out
    assert out.startswith("Dictation connection error: Handshake status 401")
    date = urllib.parse.parse_qs(url.partition("?")[2])["date"][0]
    for secret in ["a-wrong-secret", expected_signature("a-wrong-secret", date), url.partition("?")[2]]:
        assert secret not in out


def test_without_a_bound_ws_param_nothing_is_sent_and_the_connection_stays_open(tmp_path, printed, bind, workers):
    param = vessamor.Ws_Param("app-1", KEY, SECRET, audio_file(tmp_path, SIZE)[0])
    with XfyunServer(KEY, SECRET) as server:
        app = connect(server, param)
        t = threading.Thread(target=app.run_forever, daemon=True)
        t.start()
        assert workers.failed.wait(DEADLINE), "the worker did not fail within %g s" % DEADLINE
        time.sleep(0.3)
        conn, = server.connections
        assert conn.open and conn.frames == []
        app.close()
        # on_close prints its line on the way out of run_forever
        join(t, "the client's run_forever after close")
    err, = workers.errors
    assert isinstance(err, NameError) and str(err) == "name 'ws_param' is not defined"
    assert run_entry(err) == 132
    assert [text for _, text in printed] == [CLOSE_LINE]


def test_a_send_that_fails_ends_the_worker_without_a_close(tmp_path, printed, bind, workers, opened):
    path, data = audio_file(tmp_path, 10 * SIZE)
    bind(vessamor.Ws_Param("app-1", KEY, SECRET, path))
    with XfyunServer(KEY, SECRET, close_after=2) as server:
        app = connect(server, vessamor.ws_param)
        closes = []
        real_close = app.close
        app.close = lambda **kw: (closes.append(kw), real_close(**kw))
        run_until_closed(app)
        workers.join()
    err, = workers.errors
    assert isinstance(err, (websocket.WebSocketConnectionClosedException, OSError)), repr(err)
    assert run_entry(err) == 156
    assert closes == []
    frames = [f for _, f in server.connections[0].frames]
    assert [f["data"]["status"] for f in frames] == [0, 1]
    assert base64.b64decode(frames[1]["data"]["audio"]) == data[SIZE:2 * SIZE]
    assert all(f.closed for f in opened.files) and len(opened.files) == 1
    assert LAST_LINE not in [text for _, text in printed]


# ---------------------------------------------------------------- the worker, scripted

class Connection:
    """A scripted connection: records frames; send number `fail_at` fails."""

    def __init__(self, fail_at=None):
        self.sent, self.closes, self.fail_at = [], 0, fail_at

    def send(self, text):
        if len(self.sent) == self.fail_at:
            raise ConnectionResetError("connection gone")
        self.sent.append(json.loads(text))

    def close(self):
        self.closes += 1


class Clock:
    """Stand-in for the time module: records sleeps instead of sleeping."""

    def __init__(self, fail_on=None):
        self.sleeps, self.fail_on = [], fail_on

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        if seconds == self.fail_on:
            raise InterruptedError("sleep")


class Counting:
    """Wraps a callable; call number `fail_at` (from 1) raises instead."""

    def __init__(self, func, fail_at, exc):
        self.func, self.fail_at, self.exc, self.calls = func, fail_at, exc, 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        if self.calls == self.fail_at:
            raise self.exc
        return self.func(*args, **kwargs)


class FailingRead:
    def __init__(self, f):
        self.f = f

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.f.close()

    def read(self, n):
        raise OSError("disk read")


class Capture:
    """Stand-in for the thread module that keeps the worker for the test to call."""

    def __init__(self):
        self.started = []

    def start_new_thread(self, func, args):
        self.started.append((func, args))


@pytest.fixture
def worker(monkeypatch, tmp_path, bind, printed):
    """on_open over a scripted connection; returns (run, connection, clock, files)."""
    path, _ = audio_file(tmp_path, SIZE + 1)
    bind(vessamor.Ws_Param("app-1", KEY, SECRET, path))
    clock = Clock()
    monkeypatch.setattr(vessamor, "time", clock)
    opener = Opened()
    monkeypatch.setattr(vessamor, "open", opener, raising=False)

    def start(conn):
        capture = Capture()
        monkeypatch.setattr(vessamor, "thread", capture)
        assert vessamor.on_open(conn) is None
        (run, args), = capture.started
        assert args == ()
        return run

    return start, clock, opener


def test_the_worker_sends_sleeps_and_closes_in_order(worker, monkeypatch):
    start, clock, opener = worker
    calls = []
    monkeypatch.setattr(vessamor, "print", lambda *args: calls.append(args), raising=False)
    conn = Connection()
    at_close = []
    # What has happened by the time the connection is closed.
    conn.close = lambda: at_close.append((len(conn.sent), list(clock.sleeps), opener.files[0].closed))
    run = start(conn)
    assert (run.__name__, run.__qualname__) == ("run", QUAL + "on_open.run")
    assert run.__closure__ is not None
    assert run(1, "ignored", None) is None  # positional values are ignored
    assert [f["data"]["status"] for f in conn.sent] == [0, 1, 2]
    assert clock.sleeps == [0.04, 0.04, 1]
    assert at_close == [(3, [0.04, 0.04, 1], True)]  # once, after the pause and the file's close
    # The last-frame line hands print the empty read itself as a second value.
    assert calls == [(FRAME_LINE,), (FRAME_LINE,), (LAST_LINE.rpartition(" ")[0], b"")]
    assert len(opener.files) == 1 and opener.files[0].mode == "rb"

    with pytest.raises(TypeError) as info:
        run(frame=1)
    assert str(info.value) == "run() got an unexpected keyword argument 'frame'"
    assert run_entry(info.value) == 127
    assert len(conn.sent) == 3 and len(opener.files) == 1


def _unbind(mp):
    mp.delattr(vessamor, "ws_param")


def _attr(name, value):
    return lambda mp: mp.setattr(vessamor.ws_param, name, value)


def _drop(name):
    return lambda mp: mp.delattr(vessamor.ws_param, name)


def _print_fails(at):
    return lambda mp: mp.setattr(vessamor, "print", Counting(vessamor.print, at, BrokenPipeError("stdout")))


def _b64_fails(at):
    class B64:
        b64encode = staticmethod(Counting(base64.b64encode, at, ValueError("encoder")))

    return lambda mp: mp.setattr(vessamor, "base64", B64)


def _read_fails(mp):
    inner = vessamor.open
    mp.setattr(vessamor, "open", lambda *a: FailingRead(inner(*a)))


def _dumps_fails(mp):
    vessamor.ws_param.business_args["bad"] = object()


@pytest.mark.parametrize("setup, fail_at, fail_sleep, exc, line, statuses", [
    (_unbind, None, None, NameError, 132, []),
    (_attr("audio_file", None), None, None, TypeError, 132, []),
    (_attr("audio_file", "/nonexistent/speech.pcm"), None, None, FileNotFoundError, 132, []),
    (_read_fails, None, None, OSError, 134, []),
    (_drop("common_args"), None, None, AttributeError, 143, []),
    (_drop("business_args"), None, None, AttributeError, 144, []),
    (_b64_fails(1), None, None, ValueError, 146, []),
    (_dumps_fails, None, None, TypeError, 148, []),
    (None, 0, None, ConnectionResetError, 149, []),
    (_b64_fails(2), None, None, ValueError, 154, [0]),
    (None, 1, None, ConnectionResetError, 156, [0]),
    (_print_fails(1), None, None, BrokenPipeError, 167, [0]),
    (None, None, 0.04, InterruptedError, 168, [0]),
    (_print_fails(3), None, None, BrokenPipeError, 159, [0, 1]),
    (_b64_fails(3), None, None, ValueError, 161, [0, 1]),
    (None, 2, None, ConnectionResetError, 163, [0, 1]),
    (None, None, 1, InterruptedError, 164, [0, 1, 2]),
])
def test_every_failure_ends_the_worker_at_its_line(worker, monkeypatch, setup, fail_at, fail_sleep, exc, line,
                                                   statuses):
    start, clock, opener = worker
    clock.fail_on = fail_sleep
    if setup:
        setup(monkeypatch)
    conn = Connection(fail_at)
    run = start(conn)
    with pytest.raises(exc) as info:
        run()
    assert run_entry(info.value) == line
    assert [f["data"]["status"] for f in conn.sent] == statuses
    assert conn.closes == 0
    assert all(f.closed for f in opener.files)


def test_on_open_fails_when_no_thread_can_be_started(monkeypatch):
    monkeypatch.setattr(vessamor, "thread", object())
    with pytest.raises(AttributeError) as info:
        vessamor.on_open(Connection())
    last = traceback.extract_tb(info.value.__traceback__)[-1]
    assert (last.name, last.lineno) == (QUAL + "on_open", 171)


def test_the_thread_facility_reports_a_failing_worker(monkeypatch, bind):
    reported = []
    done = threading.Event()

    def hook(unraisable):
        reported.append((unraisable.exc_value, unraisable.err_msg, unraisable.object))
        done.set()

    monkeypatch.setattr(sys, "unraisablehook", hook)
    conn = Connection()
    vessamor.on_open(conn)  # the real _thread, no ws_param bound
    assert done.wait(DEADLINE), "the failing worker was not reported within %d s" % DEADLINE
    (exc, message, func), = reported
    assert isinstance(exc, NameError) and run_entry(exc) == 132
    if sys.version_info >= (3, 13):
        # 3.13 names the function in the message and hands the hook no object.
        named = re.fullmatch(r"Exception ignored in thread started by <function (\S+) at 0x[0-9a-f]+>", message)
        assert func is None and named and named[1] == QUAL + "on_open.run", (message, func)
    else:
        assert message == "Exception ignored in thread started by" and func.__qualname__ == QUAL + "on_open.run"
    assert conn.sent == [] and conn.closes == 0
