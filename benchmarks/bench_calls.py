"""The call paths a recognition event or a host call runs, native against the
same steps written in Python (calls_reference.py), run as plain Python and,
when Cython and a C compiler are there, compiled with Cython.

    python benchmarks/bench_calls.py [--rounds 8] [--passes 2] [--only update_sentences,on_sentence_end]
    TESSALY_BUILD_DIR=build/dev python benchmarks/bench_calls.py

The three implementations are measured in one process, in alternating rounds,
so that a slower or faster moment of a shared machine falls on all three
alike, and the whole is repeated in fresh processes (--passes); each operation
reports, for each implementation, the minimum over its rounds of all passes,
per call. Times are the measuring thread's CPU time, so that the time the
machine gives other processes meanwhile is not counted (the calls wait for
nothing). The processes also report what the calls produced (return values,
sentence lists, log and listener calls, printed lines), and the run fails
when the three differ. Needs: every operation at least as fast as Cython;
update_sentences and the module's own work in the two callbacks (the `json`
global rebound to hand back the parsed message) at least 2x plain Python.
The header names the interpreter that ran the measurements.

The Cython build is cached under build/bench_calls/; `pip install .[bench]`
brings the pinned Cython.
"""
import argparse
import gc
import hashlib
import importlib.util
import io
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import threading
import types
from datetime import datetime
from itertools import repeat
from time import thread_time_ns as clock_ns

from bench_common import interpreter, mixed_text  # first: puts the host modules and a developer build on the path

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, "calls_reference.py")
CACHE = os.path.join(HERE, "..", "build", "bench_calls")
ROUND_NS = 100_000_000  # each round runs about this long
EVENTS = 100_000

# ---------------------------------------------------------------- inputs, the same for every implementation

TOKEN = "3f9a1c0b7e2d4a6f8b5c9d0e1f2a3b4c"
APP_KEYS = {"zh": "Zk8hQ2mV5xT1nR4d", "en": "Ep3rN7wL0bY6sJ9q"}
MARK = "nls-session-1"
HEADER = {"namespace": "SpeechTranscriber", "status": 20000000, "status_text": "Gateway:SUCCESS:Success.",
          "message_id": "9b1c5e2f7a3d4c8e9f0a1b2c3d4e5f60", "task_id": "5d3f8a1e2b7c4d9e0f1a2b3c4d5e6f70"}


def nls_message(name, payload):
    return json.dumps({"header": dict(HEADER, name=name), "payload": payload}, ensure_ascii=False)


def words(pairs, start):
    out = []
    for text, length in pairs:
        out.append({"text": text, "startTime": start, "endTime": start + length})
        start += length
    return out


RESULT_MESSAGE = nls_message("TranscriptionResultChanged", {
    "index": 1, "time": 1835, "result": "北京今天的天气", "confidence": 0.87,
    "words": words([("北京", 420), ("今天", 380), ("的", 150), ("天气", 495)], 390)})
END_MESSAGE = nls_message("SentenceEnd", {
    "index": 1, "time": 5175, "begin_time": 390, "result": "北京今天的天气怎么样？", "confidence": 0.93,
    "words": words([("北京", 420), ("今天", 380), ("的", 150), ("天气", 495), ("怎么样", 610)], 390),
    "status": 0,
    "stash_result": {"sentenceId": 2, "beginTime": 5175, "text": "会下雨吗", "fixedText": "",
                     "unfixedText": "会下雨吗", "currentTime": 5980,
                     "words": words([("会", 160), ("下雨", 430), ("吗", 215)], 5175)}})
INTERMEDIATE_TEXT = "北京今天的天气"

APP_ID, API_KEY, API_SECRET = "5f8e2a1b", "a6c1e9f04b7d2e8a3c5f1b9d0e7a4c2f", "ZjE2YzM0YTliN2Q4ZTAxNmNmMmI4NTdh"
FROZEN_NOW = datetime(2026, 5, 9, 7, 35, 25)
REPLY = json.dumps({
    "code": 0, "message": "success", "sid": "iat000704fa@dx18f4c2a9b7e1a2c802",
    "data": {"status": 1, "result": {"sn": 1, "ls": False, "bg": 0, "ed": 0, "pgs": "apd", "ws": [
        {"bg": 0, "cw": [{"sc": 0, "w": "今天"}]}, {"bg": 0, "cw": [{"sc": 0, "w": "的"}]},
        {"bg": 0, "cw": [{"sc": 0, "w": "天气"}]}, {"bg": 0, "cw": [{"sc": 0, "w": "不错"}]},
        {"bg": 0, "cw": [{"sc": 0, "w": "。"}]}]}}}, ensure_ascii=False)

VALID_WORD = "阿里云 NLS"
SHORT_TEXT = "今天天气真好 very good 啊！！"
COUNT_WORDS = ["dictation", "role", "prompt", "语音识别", "你好", "tea茶", "a", "vocabulary", "文字"]
VOCABULARY = ["语音识别", "阿里云", "Tessaly", "听写", "自定义词表", "NLS 服务", "实时转写", "role prompt",
              "热词", "智能客服\u200b", "OpenAPI", "数据中心"]
WORD_LIST = [VOCABULARY[i % len(VOCABULARY)] + ("" if i < len(VOCABULARY) else str(i)) for i in range(108)]
WORD_MAP = {WORD_LIST[i]: ["替换%d" % i, "alt %d" % i, "别名"] for i in range(50)}
assert len(set(WORD_MAP)) == 50 and len(SHORT_TEXT) == 20


# ---------------------------------------------------------------- the host's stand-ins

class Log:
    """The host's log object: records its calls."""

    def __init__(self):
        self.calls = []

    def info(self, text, *values):
        self.calls.append(("info", text) + values)

    def error(self, text, *values):
        self.calls.append(("error", text) + values)


class Listener:
    def __init__(self):
        self.told = []
        self.sentence_finished = self.told.append


class MessageBoxes:
    def __init__(self):
        self.shown = []

    def showwarning(self, title, message):
        self.shown.append((title, message))


def transcriber(m):
    """An NlsStreamTranscriber as its constructor leaves it, with an open
    session, without the constructor's worker threads and log file."""
    cls = m["sollerin"].NlsStreamTranscriber
    t = cls.__new__(cls)
    t.app_keys = dict(APP_KEYS)
    t.app_key = APP_KEYS["zh"]
    t.token = TOKEN
    t.enabled = True
    t.transcriber = types.SimpleNamespace(started=True, session_number=MARK)
    t.sentences = []
    t.sentences_lock = threading.Lock()
    t.sentence_offset = 0
    t.sentence_listener = Listener()
    t.trigger_since = t.idle_since = None
    t.logger = Log()
    return t


def sentence_list(n):
    texts = ["北京今天的天气怎么样？", "会下雨吗", "明天上午九点开会。", "请把这句话记下来。"]
    return [[texts[i % 4], i, i < n - 1] for i in range(n)]


def fingerprint(value):
    return hashlib.sha1(repr(value).encode()).hexdigest()


def drain(log):
    out = [repr(c) for c in log.calls]
    log.calls.clear()
    return out


class rebound:
    """Rebinds module globals for the duration of a with-block."""

    def __init__(self, module, **values):
        self.module, self.values = module, values

    def __enter__(self):
        self.saved = {k: getattr(self.module, k) for k in self.values}
        for k, v in self.values.items():
            setattr(self.module, k, v)

    def __exit__(self, *exc):
        for k, v in self.saved.items():
            setattr(self.module, k, v)


def calls0(f, n):
    t0 = clock_ns()
    for _ in repeat(None, n):
        f()
    return clock_ns() - t0


def calls1(f, a, n):
    t0 = clock_ns()
    for _ in repeat(None, n):
        f(a)
    return clock_ns() - t0


def calls2(f, a, b, n):
    t0 = clock_ns()
    for _ in repeat(None, n):
        f(a, b)
    return clock_ns() - t0


# ---------------------------------------------------------------- operations
#
# Each takes the implementation's modules and returns what it produced (to be
# compared across implementations) and run(n), the time of n calls in ns.

def op_count_words_20(m):
    f = m["velquist"].count_words
    return [f(t) for t in (SHORT_TEXT, "", "  \t ", "tea茶 a 你好")], lambda n: calls1(f, SHORT_TEXT, n)


def op_count_words_1mb(m):
    f = m["velquist"].count_words
    text = mixed_text(1 << 20, COUNT_WORDS, 7)
    return f(text), lambda n: calls1(f, text, n)


def op_update_sentences(m):
    t = transcriber(m)
    t.update_sentences(2, "a")
    t.update_sentences(0, "b")
    t.update_sentences(0, "c", True)
    t.update_sentences(-1, "d")
    t.sentence_offset = 3
    t.update_sentences(1, "e", final=True)
    t.update_sentences(1, "f")
    produced = [repr(t.sentences), drain(t.logger)]

    def run(n):
        t.sentences = []
        t.sentence_offset = 0
        f = t.update_sentences
        t0 = clock_ns()
        for i in range(n):
            f(i, INTERMEDIATE_TEXT)
        return clock_ns() - t0

    run(EVENTS)
    produced.append(fingerprint(t.sentences))
    return produced, run


def get_sentences_op(size):
    def op(m):
        t = transcriber(m)
        t.sentences = sentence_list(size)
        copied = t.get_sentences()
        fresh = all(a is not b for a, b in zip(copied, t.sentences)) and copied is not t.sentences
        return [fingerprint(copied), copied == t.sentences, fresh], lambda n: calls0(t.get_sentences, n)
    return op


def callback_op(name, message, own_work):
    """A recognition callback on its realistic message, with the session's
    mark; with own_work the module's `json` hands back the parsed message."""
    def op(m):
        module = m["sollerin"]
        stub = types.SimpleNamespace(loads={message: json.loads(message)}.__getitem__)
        json_now = stub if own_work else module.json
        produced = []
        t = transcriber(m)
        with rebound(module, json=json_now):
            getattr(t, name)(message, MARK)
            produced.append([repr(t.sentences), drain(t.logger), list(t.sentence_listener.told)])
        if not own_work:
            # What the rarer messages do: no number, number 0, late, not JSON, a secret in the text.
            t.sentence_listener.told.clear()
            payload = json.loads(message)["payload"]
            odd = [nls_message("X", dict(payload, index=None)), nls_message("X", dict(payload, index=0)),
                   nls_message("X", dict(payload, result=payload["result"] + TOKEN)), "not json",
                   json.dumps({"payload": {"index": "1"}}), nls_message("X", dict(payload, stash_result={}))]
            for text, args in [(message, ("nls-session-0",)), (message, ())] + [(o, (MARK,)) for o in odd]:
                getattr(t, name)(text, *args)
                produced.append([repr(t.sentences), drain(t.logger), list(t.sentence_listener.told)])
                t.sentence_listener.told.clear()
            t.sentence_listener = None
            getattr(t, name)(message, MARK)
            produced.append([repr(t.sentences), drain(t.logger)])
            t.sentence_listener = Listener()

        f = getattr(t, name)

        def run(n):
            t.logger.calls.clear()
            t.sentence_listener.told.clear()
            with rebound(module, json=json_now):
                return calls2(f, message, MARK, n)
        return produced, run
    return op


def op_create_url(m):
    module = m["vessamor"]
    clock = types.SimpleNamespace(now=repeat(FROZEN_NOW).__next__)
    cls = module.Ws_Param
    with rebound(module, datetime=clock):
        p = cls(APP_ID, API_KEY, API_SECRET)
        produced = [p.create_url(), cls(APP_ID, 12345, API_SECRET, "a.wav").create_url(),
                    repr(vars(p))]

    def run(n):
        with rebound(module, datetime=clock):
            t0 = clock_ns()
            for _ in repeat(None, n):
                cls(APP_ID, API_KEY, API_SECRET).create_url()
            return clock_ns() - t0
    return produced, run


def op_on_message(m):
    f = m["vessamor"].on_message
    failed = json.dumps({"code": 10105, "message": "illegal access|illegal client_id", "sid": "iat000b1c2d"})
    replies = [REPLY, failed, REPLY.replace('"code": 0', '"code": 0.0'), REPLY.replace('"code": 0', '"code": "0"'),
               "not json", json.dumps({"code": 0, "sid": "iat1", "data": {}})]
    saved = sys.stdout
    sys.stdout = printed = io.StringIO()
    try:
        for reply in replies:
            f(None, reply)
    finally:
        sys.stdout = saved

    def run(n):
        saved = sys.stdout
        with open(os.devnull, "w") as sink:
            sys.stdout = sink
            try:
                return calls2(f, None, REPLY, n)
            finally:
                sys.stdout = saved
    return printed.getvalue(), run


def op_is_word_valid(m):
    module = m["tarnwick"]
    boxes = MessageBoxes()
    cls = module.Tarnwick
    w = cls.__new__(cls)
    candidates = [VALID_WORD, None, "", "a-b", "字" * 9, " ".join(["w"] * 21), "字 a b c d e f g",
                  "字 a b c d e f g h"]
    with rebound(module, messagebox=boxes):
        produced = [[w.is_word_valid(c) for c in candidates], list(boxes.shown)]

    def run(n):
        with rebound(module, messagebox=boxes):
            return calls1(w.is_word_valid, VALID_WORD, n)
    return produced, run


def op_convert_list(m):
    f = m["tarnwick"].convert_list_to_json_str
    return [f(WORD_LIST), f(None), f([])], lambda n: calls1(f, WORD_LIST, n)


def op_convert_map(m):
    f = m["tarnwick"].convert_map_to_json_str
    return [f(WORD_MAP), f(None), f({})], lambda n: calls1(f, WORD_MAP, n)


# key, label, the factor over plain Python needed (0: none), fixed calls per round (0: calibrated), operation
OPERATIONS = [
    ("count_words_20", "count_words, 20 characters", 0, 0, op_count_words_20),
    ("count_words_1mb", "count_words, 1 MB", 0, 0, op_count_words_1mb),
    ("update_sentences", "update_sentences, one call per event", 2, EVENTS, op_update_sentences),
    ("get_sentences_10", "get_sentences, 10 entries", 0, 0, get_sentences_op(10)),
    ("get_sentences_100k", "get_sentences, 100 000 entries", 0, 0, get_sentences_op(100_000)),
    ("on_result_chg", "on_result_chg", 0, 0, callback_op("on_result_chg", RESULT_MESSAGE, False)),
    ("on_sentence_end", "on_sentence_end", 0, 0, callback_op("on_sentence_end", END_MESSAGE, False)),
    ("on_result_chg_own", "on_result_chg, own work (json rebound)", 2, 0,
     callback_op("on_result_chg", RESULT_MESSAGE, True)),
    ("on_sentence_end_own", "on_sentence_end, own work (json rebound)", 2, 0,
     callback_op("on_sentence_end", END_MESSAGE, True)),
    ("create_url", "Ws_Param(...).create_url()", 0, 0, op_create_url),
    ("on_message", "on_message, success reply", 0, 0, op_on_message),
    ("is_word_valid", "is_word_valid, a valid word", 0, 0, op_is_word_valid),
    ("convert_list_to_json_str", "convert_list_to_json_str, 108 words", 0, 0, op_convert_list),
    ("convert_map_to_json_str", "convert_map_to_json_str, 50 keys", 0, 0, op_convert_map),
]


# ---------------------------------------------------------------- one implementation, in its own process

def load(kind, cython_dir):
    if kind == "native":
        from tessaly_lib.account import velquist
        from tessaly_lib.voice_dictation import sollerin, tarnwick, vessamor
        return {"sollerin": sollerin, "vessamor": vessamor, "tarnwick": tarnwick, "velquist": velquist}
    # The plain and the compiled baseline side by side: the plain one under a
    # name of its own (the compiled one answers to its file's name only).
    if kind == "cython":
        spec = importlib.util.spec_from_file_location(
            "calls_reference", os.path.join(cython_dir, "calls_reference" + sysconfig.get_config_var("EXT_SUFFIX")))
    else:
        spec = importlib.util.spec_from_file_location("calls_reference_plain", REFERENCE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    compiled = not module.__file__.endswith(".py")
    if compiled != (kind == "cython"):
        raise SystemExit("%s: loaded the wrong calls_reference: %s" % (kind, module.__file__))
    return dict.fromkeys(("sollerin", "vessamor", "tarnwick", "velquist"), module)


def calls_per_round(run, fixed):
    if fixed:
        return fixed
    # Double the calls until a run is long enough to scale from.
    n = 1
    while True:
        gc.collect()
        t = run(n)
        if t >= ROUND_NS // 10:
            break
        n *= 2
    return max(1, n * ROUND_NS // t)


def measure(runs, fixed, rounds):
    """{kind: (ns per call, calls per round)}, the kinds taking turns in each round."""
    n = {kind: calls_per_round(run, fixed) for kind, run in runs.items()}
    best = dict.fromkeys(runs)
    order = list(runs)
    for r in range(rounds):
        for kind in order[r % len(order):] + order[:r % len(order)]:
            gc.collect()
            t = runs[kind](n[kind])
            best[kind] = t if best[kind] is None else min(best[kind], t)
    return {kind: (best[kind] / n[kind], n[kind]) for kind in runs}


def child(kinds, keys, rounds, cython_dir):
    modules = {kind: load(kind, cython_dir) for kind in kinds}
    out = {kind: {"origin": m["sollerin"].__file__, "ops": {}} for kind, m in modules.items()}
    for key, _label, _need, fixed, op in OPERATIONS:
        if key in keys:
            made = {kind: op(m) for kind, m in modules.items()}
            timed = measure({kind: run for kind, (_produced, run) in made.items()}, fixed, rounds)
            for kind, (produced, _run) in made.items():
                ns, n = timed[kind]
                out[kind]["ops"][key] = {"ns": ns, "calls": n, "produced": produced}
            del made
    json.dump({"interpreter": interpreter(), "kinds": out}, sys.stdout, ensure_ascii=False)


# ---------------------------------------------------------------- the Cython build

def cython_build():
    """The directory of the compiled calls_reference, built when missing; None
    (with the reason) when Cython or a C compiler is missing."""
    try:
        import Cython
    except ImportError:
        return None, "Cython is not installed (pip install .[bench])"
    cc = (sysconfig.get_config_var("CC") or "cc").split()[0]
    if shutil.which(cc) is None:
        return None, "no C compiler (%s)" % cc
    with open(REFERENCE, "rb") as f:
        tag = hashlib.sha1(f.read() + Cython.__version__.encode() + sys.version.encode()).hexdigest()[:12]
    out = os.path.abspath(os.path.join(CACHE, tag))
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if not os.path.exists(os.path.join(out, "calls_reference" + suffix)):
        r = subprocess.run([sys.executable, os.path.abspath(__file__), "--compile", out],
                           capture_output=True, text=True)
        if r.returncode != 0:
            sys.stderr.write(r.stdout + r.stderr)
            raise SystemExit("compiling calls_reference.py with Cython failed")
    return out, None


def compile_reference(out):
    from Cython.Build import cythonize
    from setuptools import Distribution, Extension

    work = os.path.join(out, "work")
    os.makedirs(work, exist_ok=True)
    shutil.copy(REFERENCE, work)
    exts = cythonize([Extension("calls_reference", [os.path.join(work, "calls_reference.py")])],
                     compiler_directives={"language_level": 3}, quiet=True)
    dist = Distribution({"ext_modules": exts})
    cmd = dist.get_command_obj("build_ext")
    cmd.build_lib, cmd.build_temp = out, work
    dist.run_command("build_ext")


# ---------------------------------------------------------------- the report

def shown(ns):
    if ns is None:
        return "-"
    if ns < 1e3:
        return "%.0f ns" % ns
    if ns < 1e6:
        return "%.2f µs" % (ns / 1e3)
    return "%.2f ms" % (ns / 1e6)


def ratio(theirs, ours):
    return "-" if theirs is None else "%.2fx" % (theirs / ours)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--passes", type=int, default=2)
    parser.add_argument("--only", default="", help="comma-separated operations (a prefix selects a group): "
                        + ", ".join(k for k, *_ in OPERATIONS))
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--cython-dir", help=argparse.SUPPRESS)
    parser.add_argument("--compile", help=argparse.SUPPRESS)
    a = parser.parse_args()
    if a.rounds < 1 or a.passes < 1:
        parser.error("--rounds and --passes must be at least 1")
    if a.compile:
        return compile_reference(a.compile)

    keys = [k for k, *_ in OPERATIONS]
    if a.only:
        wanted = [w.strip() for w in a.only.split(",") if w.strip()]
        unknown = [w for w in wanted if not any(k == w or k.startswith(w + "_") for k in keys)]
        if unknown:
            parser.error("unknown operation %s; known: %s" % (", ".join(unknown), ", ".join(keys)))
        keys = [k for k in keys if any(k == w or k.startswith(w + "_") for w in wanted)]
    if a.child:
        return child(a.child.split(","), keys, a.rounds, a.cython_dir)

    cython_dir, why_not = cython_build()
    kinds = ["python"] + (["cython"] if cython_dir else []) + ["native"]
    results = {}
    for _ in range(a.passes):
        cmd = [sys.executable, os.path.abspath(__file__), "--child", ",".join(kinds), "--rounds", str(a.rounds),
               "--only", ",".join(keys)] + (["--cython-dir", cython_dir] if cython_dir else [])
        r = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise SystemExit("the measurement failed")
        got = json.loads(r.stdout)
        if got["interpreter"] != interpreter():
            raise SystemExit("the measurement ran on %s" % got["interpreter"])
        for kind, measured in got["kinds"].items():
            if kind not in results:
                results[kind] = measured
                continue
            for key, op in measured["ops"].items():
                best = results[kind]["ops"][key]
                if op["produced"] != best["produced"]:
                    raise SystemExit("%s gave different results in two passes of %s" % (kind, key))
                best["ns"] = min(best["ns"], op["ns"])

    print("interpreter: %s" % interpreter())
    print("calls per operation: minimum of %d rounds in each of %d passes, the implementations taking turns "
          "in each round; CPU time of the measuring thread" % (a.rounds, a.passes))
    print("native: %s" % results["native"]["origin"])
    print("cython: %s" % (results["cython"]["origin"] if cython_dir else "not measured: " + why_not))
    head = "%-42s %10s %10s %10s %8s %8s  %-24s %s"
    print(head % ("operation", "python", "cython", "ours", "py/ours", "cy/ours", "need", "verdict"))
    differ = []
    for key, label, need, _fixed, _op in OPERATIONS:
        if key not in keys:
            continue
        got = {k: results[k]["ops"][key] for k in kinds}
        py, ours = got["python"]["ns"], got["native"]["ns"]
        cy = got["cython"]["ns"] if cython_dir else None
        wanted = ">= Cython" + (", >= %gx Python" % need if need else "")
        slow = (cy is not None and ours > cy) or (need and py < need * ours)
        verdict = "TOO SLOW" if slow else "ok" if cy is not None else "no Cython to judge by"
        if any(got[k]["produced"] != got["python"]["produced"] for k in kinds):
            differ.append(key)
            verdict = "RESULTS DIFFER"
        print(head % (label, shown(py), shown(cy), shown(ours), ratio(py, ours), ratio(cy, ours), wanted, verdict))
    if differ:
        for key in differ:
            print("\n%s produced different results:" % key, file=sys.stderr)
            for k in kinds:
                print("  %s: %s" % (k, json.dumps(results[k]["ops"][key]["produced"], ensure_ascii=False)[:2000]),
                      file=sys.stderr)
        sys.exit(1)
    print("results equal across %s" % ", ".join(kinds))


if __name__ == "__main__":
    main()
