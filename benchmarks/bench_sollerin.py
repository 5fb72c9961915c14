"""Hot paths of sollerin against the plain-Python way of doing the same work,
each pair measured in one run.

    TESSALY_BUILD_DIR=build/sollerin python benchmarks/bench_sollerin.py

1. get_sentences on 100 000 entries vs copy.deepcopy of the same list (>= 10x).
2. update_sentences appending 100 000 entries (one write 100 000 positions past
   the end) vs the same steps in Python (>= 5x).
3. Streaming a 1 MB buffer: time spent beyond its 0.006 s pauses (<= 5 %).
"""
import copy
import os
import sys
import tempfile
import threading
import time
import types
import wave

import bench_common  # noqa: F401  (puts the host modules and a developer build on the path)

from tessaly_lib.voice_dictation import sollerin  # noqa: E402

N = 100_000


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


class PlainPython:
    """update_sentences and its fields, written in Python."""

    def __init__(self):
        self.sentences = []
        self.sentences_lock = threading.Lock()
        self.sentence_offset = 0

    def update_sentences(self, index, text, final=False):
        with self.sentences_lock:
            position = index + self.sentence_offset
            while len(self.sentences) <= position:
                self.sentences.append(["", None, False])
            entry = self.sentences[position]
            entry[0] = text
            entry[1] = position
            entry[2] = final


class Sink:
    started = True

    def __init__(self):
        self.count = 0

    def send_audio(self, data):
        self.count += 1


def report(name, ours, theirs, need):
    ratio = theirs / ours
    verdict = "ok" if ratio >= need else "TOO SLOW"
    print("%-40s native %.4f s   python %.4f s   ratio %.1fx (need %gx) %s" % (name, ours, theirs, ratio, need, verdict))


def main():
    base = tempfile.mkdtemp()
    os.makedirs(os.path.join(base, "resources"))
    with wave.open(os.path.join(base, "resources", "silence.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0" * 3200)
    sys._MEIPASS = base
    sollerin.TRIGGER_DELAY_BASE = 10**6
    t = sollerin.NlsStreamTranscriber({"zh": "k"}, "t", True)

    # 1. copying the sentence list
    t.update_sentences(N - 1, "last", True)
    for i in range(0, N, 2):
        t.update_sentences(i, "sentence %d" % i, True)
    ours = best(t.get_sentences)
    theirs = best(lambda: copy.deepcopy(t.sentences), repeat=3)
    assert t.get_sentences() == copy.deepcopy(t.sentences)
    report("get_sentences, %d entries" % N, ours, theirs, 10)

    # 2. appending filler entries up to a far position (only the call is timed)
    plain = PlainPython()

    def timed_update(obj):
        times = []
        for _ in range(5):
            obj.sentences = []
            t0 = time.perf_counter()
            obj.update_sentences(N - 1, "x")
            times.append(time.perf_counter() - t0)
        return min(times)

    ours, theirs = timed_update(t), timed_update(plain)
    assert t.sentences == plain.sentences
    report("update_sentences, %d appended" % N, ours, theirs, 5)

    # 3. streaming 1 MB in slices of 3200 bytes with a 0.006 s pause after each
    size = 1 << 20
    slices = -(-size // 3200)
    sink = Sink()
    t.transcriber = sink
    pauses = slices * 0.006
    data = os.urandom(size)
    t0 = time.perf_counter()
    t._stream_transcription_(data, "bench", 1)
    spent = time.perf_counter() - t0
    t.transcriber = None
    assert sink.count == slices
    beyond = (spent - pauses) / pauses * 100
    verdict = "ok" if beyond <= 5 else "TOO SLOW"
    print("%-40s %.4f s for %d slices, pauses %.4f s, beyond pauses %.2f %% (need <= 5 %%) %s"
          % ("streaming 1 MB", spent, slices, pauses, beyond, verdict))


if __name__ == "__main__":
    main()
