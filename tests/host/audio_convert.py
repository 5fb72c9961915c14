"""The host's audio converter, as the tests provide it: it records its calls
and returns the frames as bytes (or RESULT when a test sets it)."""
CALLS = []
RESULT = None


def convert_audio(frames, sample_width, frame_rate, channels):
    CALLS.append((frames, sample_width, frame_rate, channels))
    if RESULT is not None:
        return RESULT
    return bytes(frames)
