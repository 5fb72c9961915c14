"""vessamor's namespace, the service parameters and the signed connection URL,
seen from the host that builds a Ws_Param and connects with its URL."""
import _thread
import base64
import datetime as datetime_module
import email.utils
import hashlib
import hmac
import json
import re
import time
import traceback
import urllib.parse
import wsgiref.handlers

import pydub
import pydub.utils
import pytest

import tessaly_lib.voice_dictation.vessamor as vessamor
from sanitizer_support import SANITIZER_SKIP, is_sanitizer_build
from xfyun_server import SERVICE_BASE, check_query, expected_signature

QUAL = "tessaly_lib.voice_dictation.vessamor."
SOURCE = "tessaly_lib/voice_dictation/vessamor.py"

BUSINESS = {"domain": "iat", "language": "zh_cn", "accent": "mandarin", "dwa": "wpgs", "vad_eos": 10000}


def entry(exc, name):
    """The traceback entry of the module function `name` (qualified)."""
    frames = [f for f in traceback.extract_tb(exc.__traceback__) if f.name == QUAL + name]
    assert frames, traceback.format_exception(exc)
    assert frames[-1].filename == SOURCE
    return frames[-1].lineno


def split_url(url):
    base, _, query = url.partition("?")
    return base, urllib.parse.parse_qs(query, keep_blank_values=True)


# ---------------------------------------------------------------- namespace

def test_module_namespace_as_the_body_builds_it():
    expected = {
        "datetime": datetime_module.datetime, "hashlib": hashlib, "base64": base64, "hmac": hmac,
        "json": json, "urlencode": urllib.parse.urlencode, "time": time, "mktime": time.mktime,
        "format_date_time": wsgiref.handlers.format_date_time, "thread": _thread,
        "AudioSegment": pydub.AudioSegment, "mediainfo": pydub.utils.mediainfo,
    }
    for name, value in expected.items():
        assert getattr(vessamor, name) is value, name
    assert (vessamor.FRAME_STATUS_FIRST, vessamor.FRAME_STATUS_CONTINUE, vessamor.FRAME_STATUS_LAST) == (0, 1, 2)
    assert not hasattr(vessamor, "ws_param")  # the host binds it
    assert isinstance(vessamor.Ws_Param, type) and vessamor.Ws_Param.__module__ == vessamor.__name__
    for name in ["on_message", "on_error", "on_close", "on_open", "check_sample_rate", "convert_sample_rate"]:
        f = getattr(vessamor, name)
        assert (f.__name__, f.__qualname__, f.__module__) == (name, QUAL + name, vessamor.__name__)
    assert vessamor.Ws_Param.create_url.__qualname__ == QUAL + "Ws_Param.create_url"
    assert vessamor.Ws_Param.__init__.__defaults__ == (None,)


def test_module_texts_are_not_readable_in_the_built_file():
    if is_sanitizer_build(vessamor.__file__):
        pytest.skip(SANITIZER_SKIP)
    with open(vessamor.__file__, "rb") as f:
        data = f.read()
    runs = "\n".join(m.group().decode("ascii") for m in re.finditer(rb"[\x20-\x7e]{4,}", data))
    for text in ["ws-api.xfyun.cn", "hmac-sha256", "request-line", "audio/L16", "mandarin", "zh_cn", "wpgs",
                 "format_date_time", "urlencode", "start_new_thread", "business_args", "FRAME_STATUS",
                 "ensure_ascii", "mediainfo", "AudioSegment", "Dictation", "api_secret"]:
        assert text not in runs, text
    assert QUAL + "on_open.run" in runs and SOURCE in runs


# ---------------------------------------------------------------- Ws_Param

@pytest.mark.parametrize("args, kwargs, audio_file", [
    (("app", "key", "secret"), {}, None),
    (("app", "key", "secret", "a.pcm"), {}, "a.pcm"),
    ((), {"audio_file": "b.pcm", "api_secret": "secret", "api_key": "key", "app_id": "app"}, "b.pcm"),
    (("app",), {"api_secret": "secret", "api_key": "key"}, None),
])
def test_constructor_stores_the_values(args, kwargs, audio_file):
    p = vessamor.Ws_Param(*args, **kwargs)
    assert list(vars(p)) == ["app_id", "api_key", "api_secret", "audio_file", "common_args", "business_args"]
    assert (p.app_id, p.api_key, p.api_secret, p.audio_file) == ("app", "key", "secret", audio_file)
    assert p.common_args == {"app_id": "app"}
    assert p.business_args == BUSINESS and list(p.business_args) == list(BUSINESS)


def test_common_args_keep_the_constructed_app_id_and_are_per_instance():
    app_id = object()
    a = vessamor.Ws_Param(app_id, "key", "secret")
    b = vessamor.Ws_Param("other", "key", "secret")
    a.app_id = "changed"
    assert a.common_args["app_id"] is app_id
    assert a.common_args is not b.common_args and a.business_args is not b.business_args
    a.business_args["vad_eos"] = 1
    assert b.business_args["vad_eos"] == 10000


@pytest.mark.parametrize("refused, line", [
    ("app_id", 46), ("api_key", 47), ("api_secret", 48), ("audio_file", 49),
    ("common_args", 52), ("business_args", 54),
])
def test_constructor_failures_carry_the_statement_line(refused, line):
    class Refusing(vessamor.Ws_Param):
        def __setattr__(self, name, value):
            if name == refused:
                raise AttributeError(name)
            super().__setattr__(name, value)

    with pytest.raises(AttributeError) as info:
        Refusing("app", "key", "secret")
    assert entry(info.value, "Ws_Param.__init__") == line


P = vessamor.Ws_Param("app", "key", "secret")


@pytest.mark.parametrize("call, message, name, line", [
    (lambda: vessamor.Ws_Param(), "__init__() takes at least 4 positional arguments (1 given)",
     "Ws_Param.__init__", 45),
    (lambda: vessamor.Ws_Param(1, 2), "__init__() takes at least 4 positional arguments (3 given)",
     "Ws_Param.__init__", 45),
    (lambda: vessamor.Ws_Param(1, 2, 3, 4, 5), "__init__() takes at most 5 positional arguments (6 given)",
     "Ws_Param.__init__", 45),
    (lambda: vessamor.Ws_Param(1, 2, 3, file=4), "__init__() got an unexpected keyword argument 'file'",
     "Ws_Param.__init__", 45),
    (lambda: vessamor.Ws_Param(1, 2, 3, app_id=4), "__init__() got multiple values for keyword argument 'app_id'",
     "Ws_Param.__init__", 45),
    (lambda: P.create_url(1), "create_url() takes exactly 1 positional argument (2 given)",
     "Ws_Param.create_url", 60),
    (lambda: vessamor.Ws_Param.create_url(), "create_url() takes exactly 1 positional argument (0 given)",
     "Ws_Param.create_url", 60),
    (lambda: vessamor.on_message(None), "on_message() takes exactly 2 positional arguments (1 given)",
     "on_message", 94),
    (lambda: vessamor.on_message(None, "{}", 3), "on_message() takes exactly 2 positional arguments (3 given)",
     "on_message", 94),
    (lambda: vessamor.on_message(None, "{}", msg="{}"), "on_message() got an unexpected keyword argument 'msg'",
     "on_message", 94),
    (lambda: vessamor.on_message(None, msg="{}"), "on_message() takes exactly 2 positional arguments (1 given)",
     "on_message", 94),
    (lambda: vessamor.on_message(None, ws=None, message="{}"),
     "on_message() got multiple values for keyword argument 'ws'", "on_message", 94),
    (lambda: vessamor.on_error(None), "on_error() takes exactly 2 positional arguments (1 given)",
     "on_error", 116),
    (lambda: vessamor.on_close(None, 1000), "on_close() takes exactly 3 positional arguments (2 given)",
     "on_close", 121),
    (lambda: vessamor.on_close(None, 1, 2, 3), "on_close() takes exactly 3 positional arguments (4 given)",
     "on_close", 121),
    (lambda: vessamor.on_open(), "on_open() takes exactly 1 positional argument (0 given)", "on_open", 126),
    (lambda: vessamor.on_open(1, 2), "on_open() takes exactly 1 positional argument (2 given)", "on_open", 126),
    (lambda: vessamor.on_open(1, sock=1), "on_open() got an unexpected keyword argument 'sock'", "on_open", 126),
    (lambda: vessamor.check_sample_rate(), "check_sample_rate() takes exactly 1 positional argument (0 given)",
     "check_sample_rate", 176),
    (lambda: vessamor.check_sample_rate(path="a.wav"),
     "check_sample_rate() takes exactly 1 positional argument (0 given)", "check_sample_rate", 176),
    (lambda: vessamor.check_sample_rate("a.wav", path="a.wav"),
     "check_sample_rate() got an unexpected keyword argument 'path'", "check_sample_rate", 176),
    (lambda: vessamor.convert_sample_rate("a", "b"),
     "convert_sample_rate() takes exactly 1 positional argument (2 given)", "convert_sample_rate", 180),
])
def test_argument_errors_use_the_interpreters_wording(call, message, name, line):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert entry(info.value, name) == line


# ---------------------------------------------------------------- create_url

def test_create_url_signs_the_current_date(capsys):
    before = time.time()
    url = vessamor.Ws_Param("app", "key-1", "s3cr3t").create_url()
    after = time.time()
    assert capsys.readouterr() == ("", "")

    base, query = split_url(url)
    assert base == SERVICE_BASE
    assert list(query) == ["authorization", "date", "host"]
    assert check_query(query, "key-1", "s3cr3t") is None

    date = query["date"][0]
    assert re.fullmatch(r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT", date)
    assert before - 1 <= email.utils.parsedate_to_datetime(date).timestamp() <= after + 1

    # Recomputed here as the service does it.
    signed = "host: ws-api.xfyun.cn\ndate: " + date + "\nGET /v2/iat HTTP/1.1"
    signature = base64.b64encode(hmac.new(b"s3cr3t", signed.encode(), hashlib.sha256).digest()).decode()
    authorization = base64.b64decode(query["authorization"][0]).decode()
    assert authorization == ('api_key="key-1", algorithm="hmac-sha256", headers="host date request-line", '
                             'signature="%s"' % signature)
    assert "s3cr3t" not in url and "s3cr3t" not in authorization


class Clock:
    """Stand-in for the date-and-time class: hands out the given times."""

    def __init__(self, *times):
        self.times = list(times)
        self.calls = 0

    def now(self):
        self.calls += 1
        return self.times.pop(0)


def rfc1123(moment):
    return wsgiref.handlers.format_date_time(time.mktime(moment.timetuple()))


def test_two_urls_differ_only_in_what_depends_on_the_date(monkeypatch):
    t1 = datetime_module.datetime(2026, 3, 4, 5, 6, 7)
    t2 = t1 + datetime_module.timedelta(seconds=1)
    clock = Clock(t1, t1, t2)
    monkeypatch.setattr(vessamor, "datetime", clock)
    p = vessamor.Ws_Param("app", 12345, "secret")  # any api_key with a text form
    first, same, later = p.create_url(), p.create_url(), p.create_url()
    assert clock.calls == 3  # one reading of the clock per URL

    assert first == same
    q1, q3 = split_url(first)[1], split_url(later)[1]
    assert (q1["date"], q3["date"]) == ([rfc1123(t1)], [rfc1123(t2)])
    assert q1["host"] == q3["host"] == ["ws-api.xfyun.cn"]
    assert q1["authorization"] != q3["authorization"]
    for q, moment in [(q1, t1), (q3, t2)]:
        auth = base64.b64decode(q["authorization"][0]).decode()
        assert auth.startswith('api_key="12345", ')
        assert auth.endswith('signature="%s"' % expected_signature("secret", rfc1123(moment)))
    assert vars(p) == vars(vessamor.Ws_Param("app", 12345, "secret"))  # nothing changed on the instance


class BadText:
    def __str__(self):
        raise ValueError("no text form")


def _no_api_key(p):
    del p.api_key


def _rebind(name, value):
    return lambda p, mp: mp.setattr(vessamor, name, value)


def _raiser(exc):
    def f(*args, **kwargs):
        raise exc

    return f


class NoNow:
    now = staticmethod(_raiser(OSError("clock")))


class OwnEncode(str):
    """A text whose own encode the module must call, as the interpreter would."""

    def encode(self, *args, **kwargs):
        raise LookupError("own encode")


class OwnDecode(bytes):
    def decode(self, *args, **kwargs):
        raise LookupError("own decode")


class OwnDecodeBase64:
    b64encode = staticmethod(lambda raw: OwnDecode(base64.b64encode(raw)))


@pytest.mark.parametrize("setup, exc, line", [
    (_rebind("datetime", NoNow), OSError, 63),
    (_rebind("mktime", _raiser(OverflowError("range"))), OverflowError, 64),
    (_rebind("format_date_time", lambda seconds: b"Thu, 01 Jan 2026 00:00:00 GMT"), TypeError, 68),
    (lambda p, mp: setattr(p, "api_secret", b"bytes secret"), AttributeError, 71),
    (lambda p, mp: setattr(p, "api_secret", None), AttributeError, 71),
    (lambda p, mp: setattr(p, "api_secret", OwnEncode("secret")), LookupError, 71),
    (_rebind("hmac", None), AttributeError, 71),
    (_rebind("hashlib", None), AttributeError, 72),
    (_rebind("base64", OwnDecodeBase64), LookupError, 73),
    (lambda p, mp: setattr(p, "api_key", BadText()), ValueError, 75),
    (lambda p, mp: _no_api_key(p), AttributeError, 76),
    (_rebind("urlencode", _raiser(RuntimeError("query"))), RuntimeError, 85),
])
def test_create_url_failures_carry_the_step_line(monkeypatch, setup, exc, line):
    p = vessamor.Ws_Param("app", "key", "secret")
    setup(p, monkeypatch)
    with pytest.raises(exc) as info:
        p.create_url()
    assert entry(info.value, "Ws_Param.create_url") == line


def test_missing_global_raises_name_error(monkeypatch):
    monkeypatch.delattr(vessamor, "base64")
    with pytest.raises(NameError) as info:
        vessamor.Ws_Param("app", "key", "secret").create_url()
    assert str(info.value) == "name 'base64' is not defined"
    assert entry(info.value, "Ws_Param.create_url") == 73
