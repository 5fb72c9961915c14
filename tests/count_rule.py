"""The counting and limit rules written in plain Python: the reference the
tests compare the native code with, and the baseline of the benchmarks."""


def python_rule(text):
    """count_words: a piece counts its length when one of its characters lies
    in the counted range, else 1."""
    count = 0
    for word in text.split():
        count += len(word) if any("\u4e00" <= ch <= "\u9fff" for ch in word) else 1
    return count


def trimmed_by_the_rule(text, limit):
    """The limit rule one character at a time."""
    while python_rule(text) > limit:
        text = text[:-1]
    return text
