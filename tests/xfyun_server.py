"""A loopback stand-in for the Xun Fei real-time dictation service.

It checks each connection's signed query the way the service's published
authentication describes it, records every text frame with its arrival time,
answers with success or error replies, and notes how each connection ended.
"""
import base64
import email.utils
import hashlib
import hmac
import http
import json
import re
import threading
import time
import urllib.parse

from websockets.sync.server import serve

from waits import DEADLINE, join, wait_until

SERVICE_BASE = "wss://ws-api.xfyun.cn/v2/iat"
SERVICE_HOST = "ws-api.xfyun.cn"

AUTH_RE = re.compile(
    r'^api_key="(?P<api_key>[^"]*)", algorithm="(?P<algorithm>[^"]*)", '
    r'headers="(?P<headers>[^"]*)", signature="(?P<signature>[^"]*)"$')


def expected_signature(api_secret, date):
    signed = "host: %s\ndate: %s\nGET /v2/iat HTTP/1.1" % (SERVICE_HOST, date)
    digest = hmac.new(api_secret.encode("utf-8"), signed.encode("utf-8"), hashlib.sha256).digest()
    return base64.b64encode(digest).decode("utf-8")


def check_query(query, api_key, api_secret, max_skew=300):
    """The reason a signed query would be refused, or None when it is sound."""
    if list(query) != ["authorization", "date", "host"]:
        return "query keys %r" % list(query)
    if any(len(v) != 1 for v in query.values()):
        return "repeated query key"
    if query["host"][0] != SERVICE_HOST:
        return "host %r" % query["host"][0]
    date = query["date"][0]
    try:
        when = email.utils.parsedate_to_datetime(date).timestamp()
    except (TypeError, ValueError):
        return "date %r" % date
    if abs(when - time.time()) > max_skew:
        return "stale date %r" % date
    try:
        auth = base64.b64decode(query["authorization"][0], validate=True).decode("utf-8")
    except ValueError:
        return "authorization is not base64"
    m = AUTH_RE.match(auth)
    if not m:
        return "authorization text %r" % auth
    if (m["api_key"], m["algorithm"], m["headers"]) != (api_key, "hmac-sha256", "host date request-line"):
        return "authorization fields %r" % auth
    if not hmac.compare_digest(m["signature"], expected_signature(api_secret, date)):
        return "signature mismatch"
    return None


def success_reply(index, status):
    return {"code": 0, "message": "success", "sid": "iat-loop-%d" % index,
            "data": {"status": status,
                     "result": {"sn": index, "ls": status == 2,
                                "ws": [{"bg": index, "cw": [{"sc": 0, "w": "\u4f60\u597d%d" % index}]}]}}}


class Connection:
    """What one client connection did: its frames and how it ended."""

    def __init__(self, path):
        self.path = path
        self.frames = []          # (arrival time, parsed frame)
        self.ended_at = None      # when the server saw the connection end
        self.client_closed = None  # True when the client sent the close frame
        self.open = True


class XfyunServer:
    """Run with `with XfyunServer(key, secret) as server:`.

    reply(index, frame) gives the replies (objects or raw texts) for one frame;
    close_after=n makes the server close the connection after n frames.
    """

    def __init__(self, api_key, api_secret, reply=None, close_after=None):
        self.api_key = api_key
        self.api_secret = api_secret
        self.reply = reply or self.default_reply
        self.close_after = close_after
        self.connections = []
        self.refusals = []
        self._server = None
        self._thread = None

    @staticmethod
    def default_reply(index, frame):
        return [success_reply(index, frame["data"]["status"])]

    # -------------------------------------------------------------- lifecycle

    def __enter__(self):
        self._server = serve(self._handle, "127.0.0.1", 0, process_request=self._check,
                             ping_interval=None, compression=None, close_timeout=1)
        self.port = self._server.socket.getsockname()[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.shutdown()
        join(self._thread, "the dictation loopback server")

    def local_url(self, signed_url):
        """The signed URL pointed at this server, with the query unchanged."""
        assert signed_url.startswith(SERVICE_BASE + "?"), signed_url
        return "ws://127.0.0.1:%d/v2/iat%s" % (self.port, signed_url[len(SERVICE_BASE):])

    def wait_for(self, predicate, timeout=DEADLINE):
        return wait_until(predicate, timeout)

    # -------------------------------------------------------------- protocol

    def _check(self, connection, request):
        parts = urllib.parse.urlsplit(request.path)
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        reason = "path %r" % parts.path if parts.path != "/v2/iat" else check_query(
            query, self.api_key, self.api_secret)
        if reason:
            self.refusals.append(reason)
            return connection.respond(http.HTTPStatus.UNAUTHORIZED, "HMAC signature does not match\n")
        return None

    def _handle(self, websocket):
        conn = Connection(websocket.request.path)
        self.connections.append(conn)
        try:
            for message in websocket:
                frame = json.loads(message)
                conn.frames.append((time.monotonic(), frame))
                for r in self.reply(len(conn.frames) - 1, frame):
                    websocket.send(r if isinstance(r, str) else json.dumps(r))
                if self.close_after is not None and len(conn.frames) >= self.close_after:
                    websocket.close()
                    break
        finally:
            conn.ended_at = time.monotonic()
            conn.client_closed = websocket.protocol.close_rcvd is not None and \
                websocket.protocol.close_rcvd_then_sent is True
            conn.open = False
