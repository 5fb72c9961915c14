"""vessamor's reply and connection callbacks, called as the WebSocket client
calls them, with their lines read from the builtin print's output."""
import builtins
import json
import traceback

import pytest

import tessaly_lib.voice_dictation.vessamor as vessamor

QUAL = "tessaly_lib.voice_dictation.vessamor."

WORDS = [{"bg": 0, "cw": [{"sc": 0, "w": "\u4f60\u597d"}]}, {"bg": 1, "cw": [{"sc": 0, "w": "world"}]}]
WORDS_TEXT = '[{"bg": 0, "cw": [{"sc": 0, "w": "\u4f60\u597d"}]}, {"bg": 1, "cw": [{"sc": 0, "w": "world"}]}]'


def reply(**members):
    return json.dumps(members)


def success(code=0, **extra):
    return reply(code=code, message="success", sid="iat-7", data={"status": 1, "result": {"ws": WORDS}}, **extra)


@pytest.mark.parametrize("message, line", [
    (success(), "Dictation reply for session iat-7 succeeded: " + WORDS_TEXT),
    (success(code=0.0), "Dictation reply for session iat-7 succeeded: " + WORDS_TEXT),
    (reply(code=0, sid=42, data={"result": {"ws": []}}), "Dictation reply for session 42 succeeded: []"),
    (reply(code=10165, sid="iat-8", message="invalid handle"),
     "Dictation reply for session iat-8 failed: invalid handle; code 10165"),
    # A code that is a text is not 0, even one that reads as zero.
    (reply(code="0", sid="iat-9", message="text code", data={"result": {"ws": WORDS}}),
     "Dictation reply for session iat-9 failed: text code; code 0"),
    (reply(code=-1.5, sid=None, message=None), "Dictation reply for session None failed: None; code -1.5"),
    ("not json", "Could not read a dictation reply: Expecting value: line 1 column 1 (char 0)"),
    ("[0]", "Could not read a dictation reply: list indices must be integers or slices, not str"),
    (reply(sid="iat-1", data={}), "Could not read a dictation reply: 'code'"),
    (reply(code=0, data={"result": {"ws": WORDS}}), "Could not read a dictation reply: 'sid'"),
    (reply(code=11200, sid="iat-2"), "Could not read a dictation reply: 'message'"),
    (reply(code=0, sid="iat-3", data={"status": 2}), "Could not read a dictation reply: 'result'"),
    (reply(code=0, sid="iat-3", data={"result": {}}), "Could not read a dictation reply: 'ws'"),
    (reply(code=0, sid="iat-3"), "Could not read a dictation reply: 'data'"),
])
def test_on_message_writes_one_line(capsys, message, line):
    assert vessamor.on_message(object(), message) is None
    assert capsys.readouterr() == (line + "\n", "")


def test_callbacks_by_keyword_and_their_fixed_lines(capsys):
    assert vessamor.on_message(ws=None, message=success()) is None
    assert vessamor.on_error(ws=None, error=ConnectionResetError("peer reset")) is None
    assert vessamor.on_error(None, "timeout") is None
    for code, text in [(1000, "bye"), (None, None), (1006, b"\xff")]:
        assert vessamor.on_close(None, code, text) is None
    assert vessamor.on_close(ws=None, close_code=1000, close_text="") is None
    assert capsys.readouterr().out.splitlines() == [
        "Dictation reply for session iat-7 succeeded: " + WORDS_TEXT,
        "Dictation connection error: peer reset",
        "Dictation connection error: timeout",
    ] + ["Dictation connection closed"] * 4


class Printer:
    """Stand-in for print: fails for the calls whose numbers are in `failing`."""

    def __init__(self, failing):
        self.failing, self.calls, self.lines = set(failing), 0, []

    def __call__(self, *args):
        self.calls += 1
        if self.calls in self.failing:
            raise OSError("stdout is gone")
        self.lines.append(" ".join(map(str, args)))


def test_a_failing_success_line_turns_into_the_catch_all_line(monkeypatch):
    printer = Printer([1])
    monkeypatch.setattr(vessamor, "print", printer, raising=False)
    vessamor.on_message(None, success())
    assert printer.lines == ["Could not read a dictation reply: stdout is gone"]


def _loads_interrupted(*args, **kwargs):
    raise KeyboardInterrupt


class InterruptingJson:
    loads = staticmethod(_loads_interrupted)


@pytest.mark.parametrize("name, call, failing, exc, line", [
    ("on_message", lambda: vessamor.on_message(None, success()), [1, 2], OSError, 111),
    ("on_message", lambda: vessamor.on_message(None, "{"), [1], OSError, 111),
    ("on_error", lambda: vessamor.on_error(None, "e"), [1], OSError, 117),
    ("on_close", lambda: vessamor.on_close(None, 1000, ""), [1], OSError, 122),
])
def test_failures_that_reach_the_client(monkeypatch, name, call, failing, exc, line):
    monkeypatch.setattr(vessamor, "print", Printer(failing), raising=False)
    with pytest.raises(exc) as info:
        call()
    entries = [(f.name, f.lineno) for f in traceback.extract_tb(info.value.__traceback__)]
    assert entries[-2:] == [(QUAL + name, line), ("__call__", Printer.__call__.__code__.co_firstlineno + 3)]


def test_exceptions_outside_the_exception_class_pass_unchanged(monkeypatch, capsys):
    monkeypatch.setattr(vessamor, "json", InterruptingJson)
    with pytest.raises(KeyboardInterrupt) as info:
        vessamor.on_message(None, success())
    assert [(f.name, f.lineno) for f in traceback.extract_tb(info.value.__traceback__)][-2:] == [
        (QUAL + "on_message", 96), ("_loads_interrupted", _loads_interrupted.__code__.co_firstlineno + 1)]
    assert capsys.readouterr().out == ""


def _shape(args):
    """The values of one print call, an exception as its type and arguments."""
    return tuple((type(a), a.args) if isinstance(a, BaseException) else a for a in args)


@pytest.mark.parametrize("call, values", [
    (lambda: vessamor.on_close(None, 1000, ""), ("Dictation connection closed",)),
    (lambda: vessamor.on_error(None, 5), ("Dictation connection error:", 5)),
    (lambda: vessamor.on_message(None, success()), ("Dictation reply for session iat-7 succeeded: " + WORDS_TEXT,)),
    (lambda: vessamor.on_message(None, reply(code=7, sid="iat-4", message="busy")),
     ("Dictation reply for session iat-4 failed: busy; code 7",)),
    # The catch-all line hands print the exception itself, not its text.
    (lambda: vessamor.on_message(None, reply(sid="iat-5")),
     ("Could not read a dictation reply:", (KeyError, ("code",)))),
])
def test_lines_go_through_the_builtin_print(monkeypatch, call, values):
    seen = []
    monkeypatch.setattr(builtins, "print", lambda *args: seen.append(_shape(args)))
    assert call() is None
    assert seen == [values]
