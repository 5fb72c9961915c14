"""sollerin as the host uses it, with a scripted stand-in for `nls` wherever
the library's callback order has to be forced."""
import datetime as dt
import json
import os
import sys
import threading
import time

import pytest

import audio_convert
import log_setup
from sanitizer_support import assert_no_sanitizer_report
from sollerin_support import *  # noqa: F401,F403
from sollerin_support import sollerin

NST = sollerin.NlsStreamTranscriber


# ---------------------------------------------------------------- module and construction


def test_module_binds_the_host_names_and_service_url():
    assert sollerin.SERVICE_URL.startswith("wss://")
    assert callable(sollerin.create_logger) and callable(sollerin.convert_audio)
    assert sollerin.NlsStreamTranscriber.__module__ == "tessaly_lib.voice_dictation.sollerin"
    assert sollerin.NlsStreamTranscriber.__bases__ == (object,)


def test_construction_sets_every_field(make_transcriber, monkeypatch):
    before = len(worker_threads())
    keys = {"zh": "key-zh"}
    monkeypatch.setattr(sollerin, "SERVICE_URL", "ws://first")
    t = make_transcriber(keys, "tok", 0)
    monkeypatch.setattr(sollerin, "SERVICE_URL", "ws://second")
    u = NST(app_keys={}, token="tok2", enabled=True)  # keywords work like positions
    assert t.app_keys is keys and t.app_key == "key-zh" and t.token == "tok" and t.enabled == 0
    assert (t.service_url, u.service_url) == ("ws://first", "ws://second")
    assert u.app_key == ""
    assert t.transcriber is None and t.sentences == [] and t.sentence_offset == 0
    assert t.sentence_listener is None and t.trigger_since is None and t.idle_since is None
    assert t.session_lock is not u.session_lock and t.sentences_lock is not t.session_lock
    assert t.sentences is not u.sentences and t.logger is not u.logger
    assert t.logger.name == "NlsStreamTranscriber"
    assert t.logger.file_name.startswith("nls_transcriber_") and t.logger.file_name.endswith(".log")
    assert bytes(t.silence_audio) == b"\x01\x00" * (SILENCE_BYTES // 2)
    assert len(worker_threads()) == before + 4


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: NST({}, "t", True, 4), "__init__() takes exactly 4 positional arguments (5 given)"),
        (lambda: NST({}, "t"), "__init__() takes exactly 4 positional arguments (3 given)"),
        (lambda: NST({}, "t", True, colour=1), "__init__() got an unexpected keyword argument 'colour'"),
        (lambda: sollerin.get_resource_path(), "get_resource_path() takes exactly 1 positional argument (0 given)"),
        (lambda: sollerin.generate_silence(1), "generate_silence() takes exactly 0 positional arguments (1 given)"),
    ],
)
def test_argument_errors_use_the_interpreters_wording(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text


@pytest.mark.parametrize(
    "method, args, kwargs, text",
    [
        ("update_sentences", (0,), {}, "update_sentences() takes at least 3 positional arguments (2 given)"),
        ("update_sentences", (0, "a", True, 1), {}, "update_sentences() takes at most 4 positional arguments (5 given)"),
        ("get_sentences", (1,), {}, "get_sentences() takes exactly 1 positional argument (2 given)"),
        ("stream_transcription", (b"",), {"extra_c": 1, "extra_a": 1}, None),
        ("set_tarnwick_list", (), {}, "set_tarnwick_list() takes exactly 2 positional arguments (1 given)"),
        ("on_start", (), {}, "on_start() takes at least 2 positional arguments (1 given)"),
        ("change_language", ("zh",), {"language": "en"}, "change_language() got multiple values for keyword argument 'language'"),
    ],
)
def test_method_argument_errors(make_transcriber, method, args, kwargs, text):
    t = make_transcriber()
    with pytest.raises(TypeError) as e:
        getattr(t, method)(*args, **kwargs)
    if text:
        assert str(e.value) == text
    assert t.logger.calls == []


def test_failing_parts_of_construction_start_no_worker(make_transcriber, monkeypatch):
    before = len(worker_threads())
    with pytest.raises(AttributeError):
        NST(["not", "a", "mapping"], "t", True)
    monkeypatch.setattr(sollerin, "create_logger", lambda name, file: 1 / 0)
    with pytest.raises(ZeroDivisionError) as e:
        NST({}, "t", True)
    frames = [(f.name, f.lineno) for f in __import__("traceback").extract_tb(e.value.__traceback__)]
    assert ("tessaly_lib.voice_dictation.sollerin.NlsStreamTranscriber.__init__", 56) in frames
    monkeypatch.undo()
    monkeypatch.setattr(sys, "_MEIPASS", "/nonexistent/base")
    with pytest.raises(FileNotFoundError):
        NST({}, "t", True)
    assert len(worker_threads()) == before


# ---------------------------------------------------------------- resources and silence


def test_get_resource_path_base(monkeypatch, tmp_path):
    monkeypatch.setattr(sys, "_MEIPASS", str(tmp_path))
    assert sollerin.get_resource_path("a/b.wav") == os.path.join(str(tmp_path), "a/b.wav")
    monkeypatch.delattr(sys, "_MEIPASS")
    assert sollerin.get_resource_path(relative_path="x") == os.path.join(os.path.abspath("."), "x")
    with pytest.raises(TypeError):
        sollerin.get_resource_path(None)


@pytest.mark.parametrize("frames", [b"\x02\x00" * 50, b""])
def test_generate_silence_reads_the_clip_each_time(monkeypatch, tmp_path, frames):
    write_clip(str(tmp_path / "resources" / "silence.wav"), frames)
    monkeypatch.setattr(sys, "_MEIPASS", str(tmp_path))
    reports = []
    monkeypatch.setattr(sollerin, "logging", types.SimpleNamespace(info=reports.append))
    audio_convert.CALLS.clear()
    first = sollerin.generate_silence()
    second = sollerin.generate_silence()
    assert first == second == frames
    assert audio_convert.CALLS == [(frames, 2, 16000, 1)] * 2
    assert len(reports) == 8
    assert reports[0].endswith(os.path.join(str(tmp_path), "resources/silence.wav"))
    assert "2" in reports[1] and "16000" in reports[2] and "1" in reports[3]


# ---------------------------------------------------------------- streaming


@pytest.mark.parametrize(
    "size, slices",
    [(6401, [3200, 3200, 1]), (3200, [3200]), (3201, [3200, 1]), (1, [1]), (0, [])],
)
@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview])
def test_streaming_slices_and_pauses(scripted, make_transcriber, monkeypatch, size, slices, kind):
    t = make_transcriber()
    data = bytes(i % 251 for i in range(size))
    clock = SleepRecorder()
    monkeypatch.setattr(sollerin, "time", clock)
    assert t.stream_transcription(kind(data), "a1", "b2") is None
    (tr,) = scripted.made
    assert [len(s) for s in tr.sent] == slices
    assert all(type(s) is bytes for s in tr.sent) and b"".join(tr.sent) == data
    assert clock.sleeps.count(0.006) == len(slices)
    info = lines(t, "info")
    assert sum("a1" in s and "b2" in s for s in info) == 3
    assert isinstance(t.trigger_since, dt.datetime) and isinstance(t.idle_since, dt.datetime)
    assert lines(t, "error") == []


def test_disabled_transcriber_ignores_audio(scripted, make_transcriber):
    t = make_transcriber(enabled="")
    t.stream_transcription(b"x" * 5000, 1, 2)
    assert scripted.made == [] and t.logger.calls == []
    assert t.trigger_since is None and t.idle_since is None


def test_text_buffer_fails_at_first_slice(scripted, make_transcriber):
    t = make_transcriber()
    t.stream_transcription("not bytes", 1, 2)
    assert scripted.made[0].sent == []
    kind, args = t.logger.calls[-1]
    assert kind == "info" and isinstance(args[1], TypeError)


@pytest.mark.parametrize("script", ["error", "close", "nothing-then-error"])
def test_no_session_after_failed_start_sends_nothing(scripted, make_transcriber, script):
    if script == "nothing-then-error":
        # the failure arrives from the library's thread while try_start polls
        def script(tr):
            threading.Timer(0.05, tr.callback, ("on_error", message("TaskFailed"))).start()

    scripted.on_start = script
    t = make_transcriber()
    t.stream_transcription(b"x" * 100, 1, 2)
    assert scripted.made[0].sent == [] and t.transcriber is None
    assert lines(t, "error")[-1].startswith("No transcription session is started")
    assert any("start finished" in s for s in lines(t, "info"))


def test_session_dropped_mid_buffer_stops_the_buffer(scripted, make_transcriber):
    t = make_transcriber()
    scripted.on_send = lambda tr, data: tr.callback("on_error", message("TaskFailed"))
    t.stream_transcription(b"x" * 10000, 1, 2)
    assert len(scripted.made[0].sent) == 1
    kind, args = t.logger.calls[-1]
    assert kind == "info" and isinstance(args[1], AttributeError)
    assert not any(s.startswith("Audio sent") for s in lines(t))


def test_library_failing_to_start_leaves_session_starting(scripted, make_transcriber):
    scripted.on_start = "raise"
    t = make_transcriber()
    t.stream_transcription(b"x", 1, 2)
    assert isinstance(t.logger.calls[-1][1][1], RuntimeError)
    tr = t.transcriber
    assert tr is scripted.made[0] and tr.started is False
    n = len(t.logger.calls)
    t.try_start()  # returns at once: no line, no new transcriber
    assert len(t.logger.calls) == n and len(scripted.made) == 1


# ---------------------------------------------------------------- session control


def test_start_hands_the_library_its_settings(scripted, make_transcriber):
    t = make_transcriber()
    t.stream_transcription(b"", 1, 2)
    (tr,) = scripted.made
    kw = tr.kwargs
    assert (kw["url"], kw["token"], kw["appkey"]) == (t.service_url, "tok-123", "key-zh")
    for name in ["on_sentence_begin", "on_sentence_end", "on_start", "on_completed", "on_error", "on_close"]:
        assert kw[name] == getattr(t, name)
    assert kw["on_result_changed"] == t.on_result_chg
    assert tr.start_kwargs == {
        "aformat": "pcm",
        "enable_intermediate_result": True,
        "enable_punctuation_prediction": True,
        "ex": {"max_sentence_silence": 1000, "disfluency": True},
    }
    assert t.transcriber is tr and tr.started is True
    t.try_start()
    assert len(scripted.made) == 1


def test_start_takes_the_audio_format(scripted, make_transcriber):
    t = make_transcriber()
    assert t.start(audio_format="opus") is None
    assert scripted.made[0].start_kwargs["aformat"] == "opus"
    assert t.transcriber.started is True


def test_buffers_of_several_threads_never_interleave(scripted, make_transcriber):
    t = make_transcriber()
    buffers = [bytes([65 + i]) * 3200 * 4 for i in range(3)]
    threads = [threading.Thread(target=t.stream_transcription, args=(b, i, 0)) for i, b in enumerate(buffers)]
    for th in threads:
        th.start()
    for i, th in enumerate(threads):
        join(th, "streaming buffer %d" % i)
    sent = scripted.made[0].sent
    assert len(scripted.made) == 1 and len(sent) == 12
    runs = [sent[i : i + 4] for i in range(0, 12, 4)]
    assert sorted(b"".join(r) for r in runs) == buffers  # each buffer whole, one after another


def test_stop(scripted, make_transcriber):
    t = make_transcriber()
    t.stop()  # no session: nothing at all
    assert t.logger.calls == []
    t.stream_transcription(b"", 1, 2)
    tr = t.transcriber
    t.stop()
    assert tr.stop_calls == 1 and t.transcriber is None and tr.started is False


def test_stop_failure_is_logged_and_releases_the_lock(scripted, make_transcriber):
    t = make_transcriber()
    t.stream_transcription(b"", 1, 2)
    tr = t.transcriber
    scripted.on_stop = "raise"
    t.stop()
    kind, args = t.logger.calls[-1]
    assert kind == "error" and isinstance(args[1], RuntimeError)
    assert t.transcriber is tr and not t.session_lock.locked()
    with pytest.raises(RuntimeError):
        t.change_language("en")
    assert t.app_key == "key-zh" and not t.session_lock.locked()


def test_change_language(scripted, make_transcriber):
    t = make_transcriber()
    t.change_language("fr")  # unknown: the key stays
    assert t.app_key == "key-zh" and scripted.made == []
    t.change_language("en")  # no session: switched at once
    assert t.app_key == "key-en"
    t.stream_transcription(b"", 1, 2)
    first = t.transcriber
    assert first.kwargs["appkey"] == "key-en"
    t.change_language(language="zh")
    assert first.stop_calls == 1 and t.transcriber is None and t.app_key == "key-zh"
    t.stream_transcription(b"", 1, 2)
    assert scripted.made[-1].kwargs["appkey"] == "key-zh"
    assert any("zh" in s for s in lines(t, "info"))


def test_try_start_waits_for_a_stop_in_progress(scripted, make_transcriber):
    t = make_transcriber()
    t.stream_transcription(b"", 1, 2)
    first = t.transcriber
    release = threading.Event()
    released = []

    def close_when_released(tr):
        released.append(release.wait(DEADLINE))
        tr.callback("on_close")

    def slow_close(tr):
        threading.Thread(target=close_when_released, args=(tr,), daemon=True).start()

    scripted.on_stop = slow_close
    stopper = threading.Thread(target=t.stop)
    stopper.start()
    try:
        assert wait_until(lambda: first.stop_calls == 1), "the stop did not reach the library"
        streamer = threading.Thread(target=t.stream_transcription, args=(b"y" * 10, 1, 2))
        streamer.start()
        time.sleep(0.3)
        assert len(scripted.made) == 1  # blocked behind the stop
    finally:
        release.set()
    join(stopper, "the stop")
    join(streamer, "the buffer streamed behind the stop")
    assert released == [True]  # the library's close came when the test let it, not on its own
    assert len(scripted.made) == 2 and scripted.made[1].sent == [b"y" * 10]


@pytest.mark.parametrize(
    "action, on_start, on_stop",
    [
        ("stream", "nothing", "completed"),
        ("stop", "started", "nothing"),
        ("change_language", "started", "nothing"),
    ],
)
def test_waits_are_bounded(scripted, make_transcriber, monkeypatch, action, on_start, on_stop):
    t = make_transcriber()
    scripted.on_start = on_start
    if action != "stream":
        t.stream_transcription(b"", 1, 2)
    scripted.on_stop = on_stop
    tr = scripted.made[0] if scripted.made else None
    monkeypatch.setattr(sollerin, "time", FastClock(factor=50))
    began = time.monotonic()
    if action == "stream":
        t.stream_transcription(b"x" * 10, 1, 2)
        tr = scripted.made[0]
        assert tr.sent == []
    elif action == "stop":
        t.stop()
    else:
        t.change_language("en")
        assert t.app_key == "key-en"
    assert time.monotonic() - began < 5
    assert t.transcriber is None and tr.started is False
    assert not t.session_lock.locked()
    assert any("within 10 s" in s for s in lines(t, "error"))
    # the library's stop is still attempted, off the waiting thread
    assert wait_until(lambda: tr.stop_calls >= 1), "the library's stop was not attempted"


# ---------------------------------------------------------------- late callbacks


def open_session(t, scripted):
    t.stream_transcription(b"", 1, 2)
    return t.transcriber


def test_late_callbacks_of_a_dropped_session_spare_the_new_one(scripted, make_transcriber):
    t = make_transcriber()
    listener = Listener()
    t.sentence_listener = listener
    old = open_session(t, scripted)
    old.callback("on_sentence_end", message("SentenceEnd", {"index": 1, "result": "a"}))
    old.callback("on_error", message("TaskFailed"))  # dropped without on_close
    assert t.transcriber is None
    new = open_session(t, scripted)
    assert new is not old and new.started is True
    assert t.sentence_offset == 1  # numbering follows the old session's entry
    for name, *msg in [
        ("on_close",),
        ("on_error", message("TaskFailed")),
        ("on_completed", message("TranscriptionCompleted")),
        ("on_start", message("TranscriptionStarted")),
        ("on_sentence_end", message("SentenceEnd", {"index": 1, "result": "stale"})),
    ]:
        old.callback(name, *msg)
    assert t.transcriber is new and new.started is True
    assert t.sentence_offset == 1 and t.get_sentences() == [["a", 0, True]]
    assert listener.told == [0]
    new.callback("on_sentence_end", message("SentenceEnd", {"index": 1, "result": "b"}))
    assert t.get_sentences() == [["a", 0, True], ["b", 1, True]]


def test_late_close_with_no_newer_session_still_closes_off(scripted, make_transcriber):
    t = make_transcriber()
    listener = Listener()
    t.sentence_listener = listener
    old = open_session(t, scripted)
    old.callback("on_result_changed", message("TranscriptionResultChanged", {"index": 1, "result": "x"}))
    old.callback("on_error", message("TaskFailed"))
    old.callback("on_close")
    assert t.get_sentences() == [["x", 0, True]] and listener.told == [0]
    assert t.sentence_offset == 1


# ---------------------------------------------------------------- sentence list


def test_update_sentences_fills_and_writes_in_place(make_transcriber):
    t = make_transcriber()
    t.update_sentences(2, "t")
    assert t.sentences == [["", None, False], ["", None, False], ["t", 2, False]]
    assert t.sentences[0] is not t.sentences[1]
    entry = t.sentences[2]
    t.update_sentences(2, "t2", True)
    t.update_sentences(index=2, text="t3", final=False)  # finished goes back to False
    assert t.sentences[2] is entry and entry == ["t3", 2, False]
    t.sentence_offset = 3
    t.update_sentences(0, "u")
    t.update_sentences(1, "v", True)
    assert t.sentences[3:] == [["u", 3, False], ["v", 4, True]]


def test_update_sentences_negative_index_writes_nothing(make_transcriber):
    t = make_transcriber()
    t.update_sentences(0, "a")
    t.sentence_offset = 1
    t.update_sentences(-1, "overwrite")
    assert t.sentences == [["a", 0, False]]
    assert len(lines(t, "error")) == 1


def test_update_sentences_bad_index_releases_the_lock(make_transcriber):
    t = make_transcriber()
    with pytest.raises(TypeError):
        t.update_sentences("1", "a")
    assert not t.sentences_lock.locked() and t.sentences == []


def test_get_sentences_is_an_independent_copy(make_transcriber):
    t = make_transcriber()
    assert t.get_sentences() == []
    t.update_sentences(1, "a")
    copy = t.get_sentences()
    assert copy == [["", None, False], ["a", 1, False]]
    t.update_sentences(1, "b", True)
    assert copy[1] == ["a", 1, False] and copy[1] is not t.sentences[1]
    # a value that is not immutable is copied too, like a deep copy does
    t.update_sentences(0, ["x"])
    deep = t.get_sentences()
    assert deep[0][0] == ["x"] and deep[0][0] is not t.sentences[0][0]
    assert not t.sentences_lock.locked()


# ---------------------------------------------------------------- callbacks


def sentence_msg(name, **payload):
    return message(name, payload)


BEGIN, CHANGED, END = "on_sentence_begin", "on_result_chg", "on_sentence_end"


@pytest.mark.parametrize(
    "calls, sentences, told, errors",
    [
        ([(BEGIN, sentence_msg("SentenceBegin", index=1))], [["", 0, False]], [], 0),
        ([(CHANGED, sentence_msg("R", index=1, result="t"))], [["t", 0, False]], [], 0),
        ([(END, sentence_msg("E", index=1, result="u"))], [["u", 0, True]], [0], 0),
        (
            [(END, sentence_msg("E", index=1, result="u", stash_result={"sentenceId": 2, "text": "v"}))],
            [["u", 0, True], ["v", 1, False]],
            [0],
            0,
        ),
        ([(END, sentence_msg("E", index=1, result="u", stash_result={"sentenceId": 2, "text": ""}))], [["u", 0, True]], [0], 0),
        # no sentence number: nothing for that sentence, no error line, the next one still handled
        ([(BEGIN, sentence_msg("B")), (CHANGED, sentence_msg("R", result="x"))], [], [], 0),
        ([(END, sentence_msg("E", result="x", stash_result={"sentenceId": 1, "text": "n"}))], [["n", 0, False]], [], 0),
        ([(END, sentence_msg("E", index=None, result="x"))], [], [], 0),
        # numbers below 1 designate no entry
        ([(BEGIN, sentence_msg("B", index=0))], [], [], 1),
        ([(END, sentence_msg("E", index=1, result="u", stash_result={"text": "n"}))], [["u", 0, True]], [0], 1),
        # bad input ends in the catch line
        ([(BEGIN, "not json")], [], [], 1),
        ([(CHANGED, "[1, 2]")], [], [], 1),
        ([(CHANGED, sentence_msg("R", index="1", result="x"))], [], [], 1),
        ([(END, sentence_msg("E", index=1, result="u", stash_result=[2, "v"]))], [["u", 0, True]], [0], 1),
        ([(END, json.dumps({"payload": "text"}))], [], [], 1),
    ],
)
def test_sentence_callbacks(make_transcriber, calls, sentences, told, errors):
    t = make_transcriber()
    listener = Listener()
    t.sentence_listener = listener
    for name, msg in calls:
        assert getattr(t, name)(msg) is None
    assert t.get_sentences() == sentences
    assert listener.told == told
    assert len(lines(t, "error")) == errors
    if any(name == END for name, _ in calls):
        assert lines(t, "info")[-1] == "Sentence end handled"


def test_sentence_end_logs_the_entry_and_survives_a_failing_listener(make_transcriber):
    t = make_transcriber()
    t.sentence_listener = Listener(fail=True)
    t.on_sentence_end(sentence_msg("E", index=1, result="u", stash_result={"sentenceId": 2, "text": "v"}))
    assert t.get_sentences() == [["u", 0, True]]  # the next sentence is skipped
    assert ("info", ("Sentence %s finished: %s", 0, "['u', 0, True]")) in t.logger.calls
    kind, args = t.logger.calls[-2]
    assert kind == "error" and isinstance(args[1], RuntimeError)
    assert lines(t)[-1] == "Sentence end handled"


class FormattingLog:
    """A log object that makes each line as logging does: the text % the values."""

    def __init__(self):
        self.made = []

    def info(self, text, *values):
        self.made.append(text % values)

    error = info


class CountedText(str):
    """A recognised text that counts how often a line shows it (a list shows its items' repr)."""

    shown = 0

    def __repr__(self):
        CountedText.shown += 1
        return str.__repr__(self)


@pytest.mark.parametrize("said, line", [
    ("plain words", "Sentence 0 finished: ['plain words', 0, True]"),
    ("the token tok-123 said", "Sentence 0 finished: ['the token *** said', 0, True]"),
])
def test_sentence_end_line_shows_the_entry_once(make_transcriber, monkeypatch, said, line):
    t = make_transcriber()
    t.logger = FormattingLog()
    parsed = {"payload": {"index": 1, "result": CountedText(said)}}
    monkeypatch.setattr(sollerin, "json", types.SimpleNamespace(loads=lambda message: parsed))
    CountedText.shown = 0
    t.on_sentence_end("the parsed message")
    assert t.logger.made == [line, "Sentence end handled"]
    assert CountedText.shown == 1  # masking and the logger's %s together make the text once


@pytest.mark.parametrize("change", [
    lambda keys: keys.update(fr="APPKEY-fr-5"),
    lambda keys: keys.__setitem__("zh", "APPKEY-fr-5"),
    lambda keys: (keys.clear(), keys.update(en="APPKEY-fr-5")),
])
def test_keys_the_host_adds_to_the_mapping_later_are_masked(make_transcriber, change):
    keys = {"zh": "APPKEY-zh-9", "en": "APPKEY-en-7"}
    t = make_transcriber(keys, "TOKEN-s3cr3t")
    t.on_sentence_end(message("SentenceEnd", {"index": 1, "result": "APPKEY-zh-9 first"}))
    change(keys)  # the same mapping, changed in place
    t.on_sentence_end(message("SentenceEnd", {"index": 2, "result": "APPKEY-fr-5 second"}))
    text = "\n".join(lines(t))
    assert "*** first" in text and "*** second" in text
    assert "APPKEY-zh-9" not in text and "APPKEY-fr-5" not in text


def test_step_outside_the_guard_reaches_the_library(make_transcriber):
    t = make_transcriber()

    def broken(text, *values):
        raise OSError("log down")

    t.logger.info = broken
    with pytest.raises(OSError):
        t.on_sentence_end(sentence_msg("E"))
    with pytest.raises(OSError):
        t.on_close()


@pytest.mark.parametrize(
    "entries, listener, offset, last_finished, told",
    [
        ([], True, 0, None, []),
        ([["a", 0, True], ["b", 1, True], ["c", 2, False]], True, 3, True, [2]),
        ([["a", 0, True]], True, 1, True, []),
        ([["a", 0, False]], False, 1, False, []),
    ],
)
def test_on_close(scripted, make_transcriber, entries, listener, offset, last_finished, told):
    t = make_transcriber()
    tr = open_session(t, scripted)
    t.sentences.extend([list(e) for e in entries])
    if listener:
        t.sentence_listener = Listener()
    t.trigger_since = t.idle_since = dt.datetime.now()
    assert t.on_close("extra") is None
    assert t.transcriber is None and tr.started is False
    assert t.trigger_since is None and t.idle_since is None
    assert t.sentence_offset == offset
    if entries:
        assert t.sentences[-1][2] is last_finished
    assert (t.sentence_listener.told if listener else []) == told
    assert lines(t, "info")[-1] == "Transcription connection closed"


def test_on_close_failure_logs_the_traceback(make_transcriber):
    t = make_transcriber()
    t.sentences.append(None)  # not an entry
    t.sentence_listener = Listener()
    t.on_close()
    assert lines(t, "error")[-1].startswith("Closing off the session failed")
    assert "TypeError" in lines(t, "info")[-1]  # the traceback text of the failure


def test_state_callbacks(scripted, make_transcriber):
    t = make_transcriber()
    t.on_start(message("TranscriptionStarted"))  # late: no session
    assert [k for k, _ in t.logger.calls] == ["info", "error"]
    t.on_error("boom", "x")  # no session: its line only
    assert lines(t, "error")[-1] == "Transcription error ('x',): boom"
    tr = open_session(t, scripted)
    t.trigger_since = t.idle_since = dt.datetime.now()
    t.on_completed("done", 7)
    assert lines(t, "info")[-1] == "Transcription completed (7,) done"
    assert t.transcriber is None and tr.started is False
    assert t.trigger_since is None and t.idle_since is None


class Refusing:
    """A session object that refuses every new attribute."""

    def __setattr__(self, name, value):
        raise AttributeError("read-only session")


@pytest.mark.parametrize(
    "call, exception_passed",
    [
        (lambda t: t.on_start("m"), True),
        (lambda t: t.on_error("m"), True),
        (lambda t: t.on_completed("m"), False),
        (lambda t: t.on_close(), False),
    ],
)
def test_state_callbacks_catch_lines(make_transcriber, call, exception_passed):
    t = make_transcriber()
    session = Refusing()
    t.transcriber = session
    assert call(t) is None
    errors = [args for kind, args in t.logger.calls if kind == "error"]
    last = errors[-1]
    if exception_passed:
        assert len(last) == 2 and isinstance(last[1], AttributeError)
    else:
        assert len(last) == 1 and "read-only session" in last[0]
    assert t.transcriber is session  # the failing step ended the block


# ---------------------------------------------------------------- workers


def test_trigger_without_session_is_spent_without_sending(make_transcriber):
    t = make_transcriber()
    sollerin.TRIGGER_DELAY_BASE = 0
    t.trigger_since = dt.datetime.now() - dt.timedelta(seconds=1)
    assert wait_until(lambda: t.trigger_since is None, 2), "the trigger was not spent within 2 s"
    assert wait_until(lambda: any(s.startswith("Silence trigger handled") for s in lines(t))), \
        "no line says the trigger was handled"


def test_failed_trigger_stays_armed(scripted, make_transcriber):
    t = make_transcriber()
    open_session(t, scripted)
    t.trigger_since = None

    def refuse(tr, data):
        raise ConnectionError("gone")

    scripted.on_send = refuse
    sollerin.TRIGGER_DELAY_BASE = 0
    t.trigger_since = dt.datetime.now() - dt.timedelta(seconds=1)
    assert wait_until(lambda: any("Sending silence failed" in s for s in lines(t, "error")), 2), \
        "no error line for the failed silence within 2 s"
    assert t.trigger_since is not None
    sollerin.TRIGGER_DELAY_BASE = 1000


def test_idle_close_without_session(make_transcriber):
    t = make_transcriber()
    t.trigger_since = t.idle_since = dt.datetime.now() - dt.timedelta(seconds=7)
    assert wait_until(lambda: t.idle_since is None, 2.5), "the idle close did not come within 2.5 s"
    assert t.trigger_since is None
    assert any("closing" in s for s in lines(t, "info"))


@pytest.mark.parametrize("base", [1, 4])
def test_keep_alive_then_idle_close(scripted, make_transcriber, base):
    """One buffer, then quiet: silence once 2 x base + 0.1 s later (with base
    4 that is after the idle close, so never), and the session closed about
    6 s after the buffer."""
    t = make_transcriber()
    sollerin.TRIGGER_DELAY_BASE = base
    t.stream_transcription(b"a" * 10, 1, 2)
    ended = time.monotonic()
    tr = t.transcriber
    if base == 1:
        assert wait_until(lambda: len(tr.sent) > 1, 4), "no silence within 4 s of the buffer"
        fired = time.monotonic() - ended
        assert 1.9 < fired < 3.5
        assert wait_until(lambda: len(tr.sent) >= 5, 1), "the silence clip was not sent whole within 1 s"
        assert [len(s) for s in tr.sent[1:]] == [3200, 3200, 3200, 400]
        assert b"".join(tr.sent[1:]) == bytes(t.silence_audio)
    assert wait_until(lambda: tr.stop_calls == 1, 9), "the idle close did not stop the session within 9 s"
    closed = time.monotonic() - ended
    assert 5.5 < closed < 8.5
    assert t.transcriber is None and t.idle_since is None and t.trigger_since is None
    time.sleep(0.3)
    assert len(tr.sent) == (5 if base == 1 else 1)  # no further silence


@pytest.mark.parametrize("words", [["a", "b"], [], None])
def test_set_tarnwick_list_only_logs(scripted, make_transcriber, words):
    t = make_transcriber()
    before = dict(vars(t))
    assert t.set_tarnwick_list(words) is None
    assert len(t.logger.calls) == 1 and t.logger.calls[0][0] == "info"
    assert vars(t) == before and scripted.made == []


# ---------------------------------------------------------------- secrets


def test_no_secret_in_any_log_line(scripted, make_transcriber, monkeypatch):
    token, keys = "TOKEN-s3cr3t", {"zh": "APPKEY-zh-9", "en": "APPKEY-en-7"}
    t = make_transcriber(keys, token)
    leak = "bad token %s for appkey %s" % (token, keys["zh"])
    scripted.on_start = lambda tr: tr.callback("on_start", leak)
    t.stream_transcription(b"x", token, keys["en"])
    tr = t.transcriber
    tr.callback("on_sentence_begin", leak)
    tr.callback("on_sentence_end", message("SentenceEnd", {"index": 1, "result": leak}))
    tr.callback("on_completed", leak)
    t.on_error(leak, token)
    t.change_language("en")
    scripted.on_start = "raise"
    monkeypatch.setattr(sollerin.nls, "NlsSpeechTranscriber", lambda **kw: 1 / 0 if False else (_ for _ in ()).throw(ValueError(leak)))
    t.stream_transcription(b"x", 1, 2)
    text = "\n".join(lines(t))
    assert leak.split()[0] in text  # the lines were written ...
    for secret in [token] + list(keys.values()):
        assert secret not in text  # ... without the secrets


class Textless(Exception):
    """An exception whose text cannot be made."""

    def __str__(self):
        raise ValueError("no text")


def _stream_with_failing_library(t, scripted, monkeypatch):
    def refuse(**kwargs):
        raise Textless()

    monkeypatch.setattr(scripted, "NlsSpeechTranscriber", refuse)
    return t.stream_transcription(b"x", 1, 2)


def _stop_with_failing_library(t, scripted, monkeypatch):
    open_session(t, scripted)

    def refuse(tr):
        raise Textless()

    scripted.on_stop = refuse
    return t.stop()


def _sentence_end_with_failing_listener(t, scripted, monkeypatch):
    class Failing:
        def sentence_finished(self, position):
            raise Textless()

    t.sentence_listener = Failing()
    return t.on_sentence_end(sentence_msg("E", index=1, result="u"))


@pytest.mark.parametrize(
    "act, kind",
    [
        (_stream_with_failing_library, "info"),
        (_stop_with_failing_library, "error"),
        (_sentence_end_with_failing_listener, "error"),
    ],
)
def test_catch_lines_take_an_exception_without_text(scripted, make_transcriber, monkeypatch, act, kind):
    """The catch-all still holds when the exception's text cannot be made: the
    exception itself goes to the log call."""
    t = make_transcriber()
    assert act(t, scripted, monkeypatch) is None
    caught = [args for k, args in t.logger.calls if k == kind and len(args) == 2]
    assert caught and isinstance(caught[-1][1], Textless)
    assert not t.session_lock.locked() and not t.sentences_lock.locked()


# ---------------------------------------------------------------- process exit


EXIT_SCRIPT = r"""
import sys, time
from tessaly_lib.voice_dictation import sollerin
sollerin.TRIGGER_DELAY_BASE = 1000
transcribers = [sollerin.NlsStreamTranscriber({}, "t", True) for _ in range(15)]
time.sleep(float(sys.argv[1]))
"""


def test_process_exits_cleanly_while_the_workers_run(resource_dir):
    """The workers are daemon threads in the middle of their sleeps when the
    interpreter ends; the process still exits normally."""
    import subprocess

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    script = "import sys; sys._MEIPASS = %r\n" % resource_dir + EXIT_SCRIPT
    for i in range(6):
        done = subprocess.run([sys.executable, "-c", script, str(0.02 * i)], env=env, capture_output=True, timeout=60)
        assert done.returncode == 0, done.stderr.decode()[-500:]
        assert_no_sanitizer_report(done.stderr.decode())
