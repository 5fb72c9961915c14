"""velquist's module variables, the reply language and the counting rule."""
import pytest

import tessaly_lib.account.velquist as velquist
from count_rule import python_rule
from str_support import legacy_str, legacy_strs


def test_initial_module_variables():
    assert velquist.role_requirement_limit == 350
    assert velquist.diy_role == "" and velquist.diy_role_requirement == ""
    assert velquist.resp_language == "Chinese"
    assert velquist.role_requirement_placeholder == ""
    assert isinstance(velquist.role_placeholder, str) and velquist.role_placeholder


def test_change_resp_language_stores_any_value_unchanged():
    saved = velquist.resp_language
    try:
        marker = object()
        assert velquist.change_resp_language(marker) is None
        assert velquist.resp_language is marker
        velquist.change_resp_language(language="en")
        assert velquist.resp_language == "en"
    finally:
        velquist.resp_language = saved


@pytest.mark.parametrize("text, expected", [
    ("", 0),
    (" \t\n  \u3000 ", 0),                      # separators only, an ideographic space too
    ("hello", 1),
    ("supercalifragilistic", 1),                # an ordinary piece counts once, however long
    ("hello world again", 3),
    ("\u4f60\u597d", 2),                         # two range characters in one piece
    ("\u4f60 \u597d", 2),
    ("ab\u4e2dcd", 5),                           # one range character: every character counts
    ("\u4e00x \u9fff", 3),                       # both bounds are inside the range
    ("\u4dff \ua000", 2),                        # just outside the range on both sides
    ("one\u00a0two\u2003three\u2028four\x1cfive\x85six", 6),  # str.split() whitespace kinds
    ("mixed \u6587\u5b57 text\t\u4e2d\u6587abc", 1 + 2 + 1 + 5),
    ("\U0001f600 \U0001f600\u4e2d", 1 + 2),        # astral characters
])
def test_count_words(text, expected):
    assert velquist.count_words(text) == expected == python_rule(text)


def test_count_words_uses_the_values_own_split():
    class Custom:
        def split(self):
            return ["ab", "c\u4e2d"]

    class Text(str):
        def split(self):
            return ["x"] * 4

    assert velquist.count_words(Custom()) == 3
    assert velquist.count_words(Text("ignored entirely")) == 4


@legacy_strs
@pytest.mark.parametrize("text", ["ab cd", "x \u4e2d\u6587 y", "\U0001f600\u4e2d"])
def test_count_words_of_a_str_not_yet_readied(text):
    assert velquist.count_words(legacy_str(text)) == python_rule(text)

    class Pieces:  # a split of the host's that hands out such pieces
        def split(self):
            return [legacy_str(piece) for piece in text.split()]

    assert velquist.count_words(Pieces()) == python_rule(text)


@pytest.mark.parametrize("value, error", [(5, AttributeError), (None, AttributeError), (b"a b", TypeError)])
def test_count_words_without_text_split_raises_what_the_interpreter_raises(value, error):
    with pytest.raises(error):
        velquist.count_words(value)


def test_count_words_agrees_with_the_rule_on_random_texts():
    import random

    rng = random.Random(1234)
    alphabet = "ab Z9\t\n\x0b\x1c\x85\u00a0\u2000\u3000\u4e00\u4e2d\u9fff\u4dff\ua000\U0001f600"
    for _ in range(2000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 24)))
        assert velquist.count_words(text) == python_rule(text), repr(text)
