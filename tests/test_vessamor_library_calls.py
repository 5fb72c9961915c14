"""vessamor's calls of urlencode (create_url) and json.loads (on_message): the
module's own ways give the library's answers, and step aside for any stand-in
a host puts in the library function's place, which is then called exactly as
the Python calls it."""
import datetime as datetime_module
import json
import sys
import traceback
import types
import urllib.parse

import pytest

import tessaly_lib.voice_dictation.vessamor as vessamor

QUAL = "tessaly_lib.voice_dictation.vessamor."
MOMENT = datetime_module.datetime(2026, 3, 4, 5, 6, 7)
WORDS = [{"bg": 0, "cw": [{"sc": 0, "w": "\u4f60\u597d"}]}]


@pytest.fixture
def frozen(monkeypatch):
    """One moment for every URL, so that two URLs can be compared."""
    monkeypatch.setattr(vessamor, "datetime", types.SimpleNamespace(now=lambda: MOMENT))


def create_url():
    return vessamor.Ws_Param("app", "key", "secret").create_url()


class Shown(str):
    """A text whose str() is another text: urlencode writes what str() gives."""

    def __str__(self):
        return "shown instead"


# ---------------------------------------------------------------- the query text

@pytest.mark.parametrize("date", [
    "Thu, 05 Mar 2026 05:06:07 GMT", "", " + & = % / ~ ? #", "".join(map(chr, range(32, 127))),
    "\x00\x7f\x80\xff", "中文 é 😀", Shown("Thu, 05 Mar 2026 05:06:07 GMT"),
])
def test_the_query_is_urlencodes_text(monkeypatch, frozen, date):
    # The date goes into the query as the formatter hands it over.
    monkeypatch.setattr(vessamor, "format_date_time", lambda seconds: date)
    url = create_url()
    monkeypatch.setattr(vessamor, "urlencode", lambda query: urllib.parse.urlencode(query))
    assert url == create_url()
    if isinstance(date, Shown):
        assert "date=shown+instead&" in url


# ---------------------------------------------------------------- stand-ins

def recording(name, fn, calls):
    def stand_in(*args, **kwargs):
        calls.append((name, args, kwargs))
        return fn(*args, **kwargs)

    return stand_in


# Code put in the library function's place: it runs with the library module's
# globals, where the test leaves its list of calls.
def _urlencode_code(query, doseq=False, safe="", encoding=None, errors=None, quote_via=None):
    _stand_in_calls.append(("urlencode", (query,), {}))  # noqa: F821
    return "&".join(quote_plus(k) + "=" + quote_plus(v) for k, v in query.items())  # noqa: F821


def _loads_code(s, *, cls=None, object_hook=None, parse_float=None, parse_int=None, parse_constant=None,
                object_pairs_hook=None, **kw):
    _stand_in_calls.append(("loads", (s,), {}))  # noqa: F821
    if isinstance(s, bytes):
        s = s.decode(detect_encoding(s), "surrogatepass")  # noqa: F821
    return _default_decoder.decode(s)  # noqa: F821


def replaced_code(fn, code):
    def setup(mp, calls):
        mp.setattr(sys.modules[fn.__module__], "_stand_in_calls", calls, raising=False)
        mp.setattr(fn, "__code__", code.__code__)

    return setup


def urlencode_rebound(mp, calls):
    mp.setattr(vessamor, "urlencode", recording("urlencode", urllib.parse.urlencode, calls))


def json_rebound(mp, calls):
    mp.setattr(vessamor, "json", types.SimpleNamespace(loads=recording("loads", json.loads, calls),
                                                       dumps=recording("dumps", json.dumps, calls)))


def loads_patched(mp, calls):
    mp.setattr(json, "loads", recording("loads", json.loads, calls))


SUCCESS = json.dumps({"code": 0, "message": "success", "sid": "iat-7", "data": {"result": {"ws": WORDS}}})
FAILURE = json.dumps({"code": 10165, "message": "invalid handle", "sid": "iat-8"})


def loads_of(message, n):
    return [("loads", (message,), {})] * n


@pytest.mark.parametrize("setup, message, expected", [
    (setup, message, expected)
    for setup, dumps_seen in [(json_rebound, True), (loads_patched, False),
                              (replaced_code(json.loads, _loads_code), False)]
    for message, expected in [
        (SUCCESS, loads_of(SUCCESS, 3) + ([("dumps", (WORDS,), {"ensure_ascii": False})] if dumps_seen else [])),
        (SUCCESS.encode(), loads_of(SUCCESS.encode(), 3)
         + ([("dumps", (WORDS,), {"ensure_ascii": False})] if dumps_seen else [])),
        (FAILURE, loads_of(FAILURE, 3)),
        ("not json", loads_of("not json", 1)),
        (json.dumps({"code": 0, "data": {}}), loads_of(json.dumps({"code": 0, "data": {}}), 2)),
    ]
] + [
    (urlencode_rebound, None, "query"),
    (replaced_code(urllib.parse.urlencode, _urlencode_code), None, "query"),
])
def test_stand_ins_are_called_as_the_python_calls_them(monkeypatch, capsys, frozen, setup, message, expected):
    def run():
        return create_url() if message is None else vessamor.on_message(None, message)

    answer = run()  # the module's own way
    printed = capsys.readouterr()
    calls = []
    setup(monkeypatch, calls)
    assert run() == answer
    assert capsys.readouterr() == printed
    if expected == "query":
        query = dict(urllib.parse.parse_qsl(answer.partition("?")[2]))
        assert [(name, list(map(type, args)), kwargs) for name, args, kwargs in calls] == [("urlencode", [dict], {})]
        assert list(calls[0][1][0].items()) == list(query.items())
    else:
        assert calls == expected


# ---------------------------------------------------------------- failing reads

class CaughtPrint:
    """Stand-in for print: keeps the exception of the catch-all line."""

    def __init__(self):
        self.caught = []

    def __call__(self, *args):
        self.caught += [a for a in args if isinstance(a, BaseException)]


@pytest.mark.parametrize("message, exc, line", [
    ("not json", json.JSONDecodeError, 96),
    (b"\x80", UnicodeDecodeError, 96),
    ('"text"', TypeError, 96),
    (json.dumps({"sid": "s"}), KeyError, 96),
    (json.dumps({"code": 0}), KeyError, 97),
    (json.dumps({"code": 1, "sid": "s"}), KeyError, 99),
    (json.dumps({"code": 0, "sid": "s", "data": {"result": {}}}), KeyError, 103),
])
@pytest.mark.parametrize("json_global", ["module's own", "stand-in"])
def test_a_failing_read_carries_its_step_line(monkeypatch, message, exc, line, json_global):
    if json_global == "stand-in":
        monkeypatch.setattr(vessamor, "json", types.SimpleNamespace(loads=lambda m: json.loads(m)))
    printer = CaughtPrint()
    monkeypatch.setattr(vessamor, "print", printer, raising=False)
    vessamor.on_message(None, message)
    [caught] = printer.caught
    assert type(caught) is exc
    entries = [f.lineno for f in traceback.extract_tb(caught.__traceback__) if f.name == QUAL + "on_message"]
    assert entries == [line]
