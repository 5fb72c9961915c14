"""A loopback WebSocket server that speaks the NLS real-time transcription
protocol to the real `nls` client library.

Each connection is one session. The server records the token header, every
command and every binary audio frame; tests push the service's events
(SentenceBegin, TranscriptionResultChanged, SentenceEnd, ...) into a session
and choose how the next sessions behave:

- "normal": StartTranscription -> TranscriptionStarted; StopTranscription ->
  TranscriptionCompleted, then the server closes the connection;
- "silent": the start command gets no answer at all;
- "fail": the start command is answered with TaskFailed, then closed;
- "fail_open": answered with TaskFailed, the connection left open until the
  test closes it (its close then reaches the client late);
- "drop": the connection is closed as soon as the start command arrives;
- "no_stop": started normally, but StopTranscription gets no answer.
"""
import json
import threading
import uuid

from websockets.sync.server import serve

from waits import DEADLINE, join, wait_until

NAMESPACE = "SpeechTranscriber"


class Session:
    def __init__(self, ws, behaviour):
        self.ws = ws
        self.behaviour = behaviour
        self.token = ws.request.headers.get("X-NLS-Token")
        self.path = ws.request.path
        self.commands = []  # parsed JSON commands, in order
        self.audio = []  # bytes of each binary frame, in order
        self.task_id = None
        self.started = threading.Event()
        self.closed = threading.Event()
        self._send_lock = threading.Lock()

    # -- what the client sent
    def command_names(self):
        return [c["header"]["name"] for c in self.commands]

    def start_command(self):
        return next(c for c in self.commands if c["header"]["name"] == "StartTranscription")

    def audio_bytes(self):
        return b"".join(self.audio)

    # -- what the service says
    def event(self, name, payload=None, status=20000000, status_text="Gateway:SUCCESS:Success."):
        header = {
            "namespace": NAMESPACE,
            "name": name,
            "status": status,
            "status_text": status_text,
            "message_id": uuid.uuid4().hex,
            "task_id": self.task_id or "",
        }
        msg = {"header": header}
        if payload is not None:
            msg["payload"] = payload
        with self._send_lock:
            self.ws.send(json.dumps(msg, ensure_ascii=False))

    def sentence_begin(self, index):
        self.event("SentenceBegin", {"index": index, "time": 0})

    def result_changed(self, index, text):
        self.event("TranscriptionResultChanged", {"index": index, "time": 100, "result": text, "confidence": 0.9})

    def sentence_end(self, index, text, next_index=None, next_text=None):
        payload = {"index": index, "time": 900, "begin_time": 0, "result": text, "confidence": 0.95}
        if next_index is not None or next_text is not None:
            payload["stash_result"] = {
                "sentenceId": next_index,
                "beginTime": 900,
                "text": next_text or "",
                "fixedText": "",
                "unfixedText": next_text or "",
                "currentTime": 950,
            }
        self.event("SentenceEnd", payload)

    def fail(self, text="Gateway:TASK_FAILED:the task failed"):
        self.event("TaskFailed", status=40000000, status_text=text)

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass


class NlsServer:
    def __init__(self):
        self.sessions = []
        self.behaviours = []  # behaviour of the next sessions, first come first served
        self.default_behaviour = "normal"
        self.fail_text = "Gateway:TASK_FAILED:the task failed"
        self._lock = threading.Lock()
        self._server = serve(
            self._handle, "127.0.0.1", 0, process_request=self._first_key_only, close_timeout=0.5
        )
        self.port = self._server.socket.getsockname()[1]
        self.url = "ws://127.0.0.1:%d/ws/v1" % self.port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @staticmethod
    def _first_key_only(connection, request):
        # The client library adds a fixed Sec-WebSocket-Key and version after
        # the ones its WebSocket client sends; like the service, answer the first.
        for name in ("Sec-WebSocket-Key", "Sec-WebSocket-Version"):
            values = request.headers.get_all(name)
            if len(values) > 1:
                del request.headers[name]
                request.headers[name] = values[0]
        return None

    def next_sessions(self, *behaviours):
        with self._lock:
            self.behaviours.extend(behaviours)

    def session(self, i=-1, timeout=DEADLINE):
        """The i-th session (the last one for -1), waiting for the client to open it."""
        count = i + 1 if i >= 0 else 1
        assert wait_until(lambda: len(self.sessions) >= count, timeout), \
            "the client opened %d of %d sessions within %g s" % (len(self.sessions), count, timeout)
        return self.sessions[i]

    def _handle(self, ws):
        with self._lock:
            behaviour = self.behaviours.pop(0) if self.behaviours else self.default_behaviour
            session = Session(ws, behaviour)
            self.sessions.append(session)
        try:
            for message in ws:
                if isinstance(message, bytes):
                    session.audio.append(message)
                    continue
                command = json.loads(message)
                session.commands.append(command)
                name = command["header"]["name"]
                if name == "StartTranscription":
                    session.task_id = command["header"].get("task_id")
                    if behaviour == "silent":
                        continue
                    if behaviour == "drop":
                        return
                    if behaviour in ("fail", "fail_open"):
                        session.fail(self.fail_text)
                        if behaviour == "fail":
                            return
                        continue
                    session.event("TranscriptionStarted", {"session_id": uuid.uuid4().hex})
                    session.started.set()
                elif name == "StopTranscription":
                    if behaviour == "no_stop":
                        continue
                    session.event("TranscriptionCompleted", {})
                    return
        except Exception:
            pass
        finally:
            session.close()
            session.closed.set()

    def shutdown(self):
        for s in list(self.sessions):
            s.close()
        self._server.shutdown()
        join(self._thread, "the NLS loopback server")
