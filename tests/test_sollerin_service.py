"""sollerin with the real `nls` client library against a loopback server that
speaks the service's protocol."""
import pytest

from nls_server import NlsServer
from sollerin_support import *  # noqa: F401,F403
from sollerin_support import sollerin


@pytest.fixture
def server(monkeypatch):
    srv = NlsServer()
    monkeypatch.setattr(sollerin, "SERVICE_URL", srv.url)
    yield srv
    srv.shutdown()


def closed_lines(t):
    return sum(s == "Transcription connection closed" for s in lines(t, "info"))


def test_one_dictation_end_to_end(server, make_transcriber):
    t = make_transcriber()
    listener = Listener()
    t.sentence_listener = listener
    data = bytes(range(256)) * 25 + b"\x01"  # 6401 bytes
    t.stream_transcription(data, "mic", 1)
    s = server.session(0)
    assert (s.token, s.path) == ("tok-123", "/ws/v1")
    start = s.start_command()
    assert start["header"]["appkey"] == "key-zh"
    p = start["payload"]
    assert p["format"] == "pcm" and p["enable_intermediate_result"] is True
    assert p["enable_punctuation_prediction"] is True
    assert p["max_sentence_silence"] == 1000 and p["disfluency"] is True
    assert wait_until(lambda: len(s.audio) == 3), "the server got %d of 3 audio frames" % len(s.audio)
    assert [len(a) for a in s.audio] == [3200, 3200, 1] and s.audio_bytes() == data

    s.sentence_begin(1)
    assert wait_until(lambda: t.get_sentences() == [["", 0, False]]), \
        "the sentence begin did not reach the list: %r" % t.get_sentences()
    s.result_changed(1, "你")
    assert wait_until(lambda: t.get_sentences() == [["你", 0, False]]), \
        "the changed result did not reach the list: %r" % t.get_sentences()
    s.sentence_end(1, "你好。", next_index=2, next_text="世")
    assert wait_until(lambda: listener.told == [0]), "the listener was not told of the sentence end: %r" % listener.told
    assert wait_until(lambda: t.get_sentences() == [["你好。", 0, True], ["世", 1, False]]), \
        "the sentence end did not reach the list: %r" % t.get_sentences()

    t.stop()
    assert t.transcriber is None and "StopTranscription" in s.command_names()
    # the connection's end closes off the unfinished last sentence
    assert wait_until(lambda: listener.told == [0, 1]), "the listener was not told of the close: %r" % listener.told
    assert t.sentence_offset == 2 and t.get_sentences()[1] == ["世", 1, True]

    t.stream_transcription(b"x" * 10, "mic", 2)
    s2 = server.session(1)
    assert s2.started.wait(DEADLINE), "the second session did not start"
    s2.sentence_end(1, "下一句")
    assert wait_until(lambda: len(t.get_sentences()) == 3), \
        "the second session's sentence did not reach the list: %r" % t.get_sentences()
    assert t.get_sentences()[2] == ["下一句", 2, True] and listener.told == [0, 1, 2]
    t.stop()
    assert lines(t, "error") == []


@pytest.mark.parametrize("behaviour", ["fail", "drop"])
def test_failed_session_sends_nothing_and_keeps_secrets(server, make_transcriber, behaviour):
    token, keys = "TOKEN-live-42", {"zh": "APPKEY-live-zh"}
    server.fail_text = "Gateway:ACCESS_DENIED:The token '%s' for appkey '%s' is invalid!" % (token, keys["zh"])
    server.next_sessions(behaviour)
    t = make_transcriber(keys, token)
    t.stream_transcription(b"x" * 5000, 1, 2)
    assert t.transcriber is None
    assert server.session(0).audio == []
    assert lines(t, "error")[-1].startswith("No transcription session is started")
    if behaviour == "fail":
        assert any("ACCESS_DENIED" in s for s in lines(t, "error"))
    # the library may report a close twice
    assert wait_until(lambda: closed_lines(t) >= 1), "the failed session's close was not logged"
    # the next buffer opens a working session
    t.stream_transcription(b"y" * 100, 1, 2)
    assert wait_until(lambda: server.session(1).audio_bytes() == b"y" * 100), \
        "the next session did not receive the buffer"
    t.stop()
    text = "\n".join(lines(t))
    assert token not in text and keys["zh"] not in text


def test_late_close_of_a_failed_session_spares_the_new_one(server, make_transcriber):
    server.next_sessions("fail_open")
    t = make_transcriber()
    t.stream_transcription(b"a" * 10, 1, 2)
    assert t.transcriber is None  # dropped by on_error; its connection is still open
    t.stream_transcription(b"b" * 10, 1, 2)
    new = t.transcriber
    assert new is not None and new.started is True
    before = closed_lines(t)
    server.sessions[0].close()
    assert wait_until(lambda: closed_lines(t) > before), "the failed session's late close was not logged"
    assert wait_until(lambda: any("Ignored a late on_close" in s for s in lines(t, "info"))), \
        "no line says the late close was ignored"
    assert t.transcriber is new and new.started is True
    t.stream_transcription(b"c" * 10, 1, 2)
    assert wait_until(lambda: server.session(1).audio_bytes() == b"b" * 10 + b"c" * 10), \
        "the new session did not receive both buffers"
    t.stop()


def test_change_language_reopens_with_the_new_key(server, make_transcriber):
    t = make_transcriber()
    t.stream_transcription(b"a", 1, 2)
    assert server.session(0).started.wait(DEADLINE), "the first session did not start"
    t.change_language("en")
    assert t.transcriber is None and t.app_key == "key-en"
    assert "StopTranscription" in server.sessions[0].command_names()
    t.stream_transcription(b"b", 1, 2)
    assert server.session(1).start_command()["header"]["appkey"] == "key-en"
    t.stop()


def test_service_that_never_answers(server, make_transcriber):
    """The library gives up on the start after its own 10 s; stop then gives
    up waiting after 10 s and drops the session, and the next buffer gets a
    working session."""
    server.next_sessions("silent")
    t = make_transcriber()
    t.stream_transcription(b"a" * 10, 1, 2)
    assert t.logger.calls[-1][0] == "info" and isinstance(t.logger.calls[-1][1][1], Exception)
    assert t.transcriber is not None and t.transcriber.started is False
    t.stop()
    assert t.transcriber is None and not t.session_lock.locked()
    assert any("within 10 s" in s for s in lines(t, "error"))
    t.stream_transcription(b"b" * 10, 1, 2)
    assert wait_until(lambda: server.session(1).audio_bytes() == b"b" * 10), \
        "the next session did not receive the buffer"
    t.stop()


def test_service_that_never_completes_a_stop(server, make_transcriber):
    """The library's stop gives up after its own 10 s and raises: the failure
    is logged, the lock released and the session left as it was."""
    server.next_sessions("no_stop")
    t = make_transcriber()
    t.stream_transcription(b"a" * 10, 1, 2)
    tr = t.transcriber
    assert tr is not None and tr.started is True
    t.stop()
    kind, args = t.logger.calls[-1]
    assert kind == "error" and len(args) == 2 and isinstance(args[1], Exception)
    assert not t.session_lock.locked() and t.transcriber is tr
    server.sessions[0].close()  # the connection's end drops the session
    assert wait_until(lambda: t.transcriber is None), "the connection's end did not drop the session"
