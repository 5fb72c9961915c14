"""vessamor's audio-file helpers on real WAV files, through pydub and ffmpeg."""
import array
import math
import os
import traceback
import wave

import pytest

import tessaly_lib.voice_dictation.vessamor as vessamor

QUAL = "tessaly_lib.voice_dictation.vessamor."


def write_wav(path, rate, channels=1, width=2, seconds=0.5):
    """A sine tone, so that resampling has real content to work on."""
    frames = int(rate * seconds)
    peak = (1 << (8 * width - 1)) - 1
    samples = array.array("h" if width == 2 else "B")
    for i in range(frames):
        v = math.sin(2 * math.pi * 440 * i / rate)
        for _ in range(channels):
            samples.append(int(v * peak) if width == 2 else int(128 + v * 127))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())
    return path


def wav_params(path):
    with wave.open(str(path), "rb") as w:
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()


@pytest.mark.parametrize("rate", [8000, 16000, 44100])
def test_check_sample_rate_prints_the_rate(tmp_path, capsys, rate):
    path = write_wav(tmp_path / "tone.wav", rate)
    assert vessamor.check_sample_rate(str(path)) is None
    assert vessamor.check_sample_rate(audio_path=str(path)) is None
    assert capsys.readouterr().out == ("The audio file's sample rate is %d Hz\n" % rate) * 2


@pytest.mark.parametrize("rate, channels, width", [(8000, 1, 2), (44100, 2, 2), (16000, 1, 2), (22050, 1, 1)])
def test_convert_sample_rate_rewrites_the_file_in_place(tmp_path, capsys, rate, channels, width):
    path = write_wav(tmp_path / "tone.wav", rate, channels, width)
    os.utime(path, (0, 0))  # so that a rewrite shows even when the rate is already right
    assert vessamor.convert_sample_rate(audio_path=str(path)) is None
    assert list(tmp_path.iterdir()) == [path]
    assert path.stat().st_mtime > 0 and path.read_bytes()[:4] == b"RIFF"
    new_rate, new_channels, new_width, frames = wav_params(path)
    assert (new_rate, new_channels, new_width) == (16000, channels, width)
    assert abs(frames - 8000) <= 16  # the same half second
    vessamor.check_sample_rate(str(path))
    assert capsys.readouterr().out == "The audio file's sample rate is 16000 Hz\n"


def failing_line(exc, name):
    lines = [f.lineno for f in traceback.extract_tb(exc.__traceback__) if f.name == QUAL + name]
    assert lines, traceback.format_exception(exc)
    return lines[-1]


def test_a_missing_file_fails_both(tmp_path, capsys):
    missing = str(tmp_path / "absent.wav")
    with pytest.raises(FileNotFoundError) as info:
        vessamor.convert_sample_rate(missing)
    assert failing_line(info.value, "convert_sample_rate") == 181
    # pydub's information function reports nothing for a missing file, so
    # the sample-rate lookup is the step that fails.
    with pytest.raises(KeyError) as info:
        vessamor.check_sample_rate(missing)
    assert failing_line(info.value, "check_sample_rate") == 178
    assert capsys.readouterr().out == ""
    assert not (tmp_path / "absent.wav").exists()


class Segment:
    """Stand-in for the audio-segment class; records what is asked of it."""
    calls = []
    fail = None

    @classmethod
    def from_file(cls, *args, **kwargs):
        cls.calls.append(("from_file", args, kwargs))
        if cls.fail == "from_file":
            raise OSError("unreadable")
        return cls()

    def set_frame_rate(self, *args, **kwargs):
        self.calls.append(("set_frame_rate", args, kwargs))
        if self.fail == "set_frame_rate":
            raise ValueError("bad rate")
        return Segment()

    def export(self, *args, **kwargs):
        self.calls.append(("export", args, kwargs))
        if self.fail == "export":
            raise PermissionError("read-only")
        return "ignored"


@pytest.mark.parametrize("fail, exc, line, calls", [
    (None, None, None, 3),
    ("from_file", OSError, 181, 1),
    ("set_frame_rate", ValueError, 182, 2),
    ("export", PermissionError, 183, 3),
])
def test_convert_sample_rate_steps(monkeypatch, fail, exc, line, calls):
    monkeypatch.setattr(Segment, "calls", [])
    monkeypatch.setattr(Segment, "fail", fail)
    monkeypatch.setattr(vessamor, "AudioSegment", Segment)
    if exc is None:
        assert vessamor.convert_sample_rate("in.wav") is None
    else:
        with pytest.raises(exc) as info:
            vessamor.convert_sample_rate("in.wav")
        assert failing_line(info.value, "convert_sample_rate") == line
    assert Segment.calls == [
        ("from_file", ("in.wav",), {}),
        ("set_frame_rate", (16000,), {}),
        ("export", ("in.wav",), {"format": "wav"}),
    ][:calls]


def _no_info(path):
    raise OSError("ffprobe missing")


@pytest.mark.parametrize("info, printed, exc, line", [
    (lambda path: {"sample_rate": 12345}, "The audio file's sample rate is 12345 Hz\n", None, None),
    (lambda path: {"codec_name": "pcm_s16le"}, "", KeyError, 178),
    (_no_info, "", OSError, 177),
])
def test_check_sample_rate_steps(monkeypatch, capsys, info, printed, exc, line):
    monkeypatch.setattr(vessamor, "mediainfo", info)
    if exc is None:
        assert vessamor.check_sample_rate("x.wav") is None
    else:
        with pytest.raises(exc) as caught:
            vessamor.check_sample_rate("x.wav")
        assert failing_line(caught.value, "check_sample_rate") == line
    assert capsys.readouterr().out == printed
