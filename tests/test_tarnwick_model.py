"""Tarnwick's data model as the host sees it: construction from the host's
settings, the validation rules, the store call with its JSON texts, and the
pair the host reads back with get_tarnwicks."""
import copy
import json
import logging
import re
import sys
import traceback
import types

import pytest

from sanitizer_support import SANITIZER_SKIP, is_sanitizer_build

SOURCE = "tessaly_lib/voice_dictation/tarnwick.py"
QUAL = "tessaly_lib.voice_dictation.tarnwick."

# First source line of each method, in the class body's order; a method's
# traceback lines lie between its own first line and the next one's.
METHOD_LINES = [
    ("__init__", 12), ("on_close", 50), ("config_tarnwick", 54), ("update_tarnwick_view", 158),
    ("on_canvas_configure", 196), ("position_selected", 203), ("add_custom_checkbox_for_position", 210),
    ("edit_custom_name", 255), ("copy_position", 317), ("toggle_checkboxes", 332), ("get_tarnwicks", 351),
    ("add_new_tarnwick_entry", 363), ("save_new_tarnwick", 381), ("edit_tarnwick", 395),
    ("delete_tarnwick", 420), ("replace_tarnwick", 429), ("show_tarnwick_controls", 455),
    ("save_tarnwicks", 462), ("close_tarnwicks_window", 469), ("is_word_valid", 476),
    ("is_replace_word_valid", 509), ("update_custom_tarnwick_db", 519),
]
FUNCTION_LINES = {"convert_list_to_json_str": (526, 535), "convert_map_to_json_str": (535, 541)}


def line_range(name):
    if name in FUNCTION_LINES:
        return FUNCTION_LINES[name]
    names = [n for n, _ in METHOD_LINES]
    i = names.index(name)
    return METHOD_LINES[i][1], METHOD_LINES[i + 1][1] if i + 1 < len(METHOD_LINES) else 526


def own_entries(exc):
    """The module's traceback entries of an exception: (short name, line)."""
    return [
        (fs.name[len(QUAL):], fs.lineno)
        for fs in traceback.extract_tb(exc.__traceback__)
        if fs.filename == SOURCE
    ]


def assert_fails_in(exc, *names):
    """The module's entries are exactly `names` (outermost first), each on a
    line of its own function."""
    entries = own_entries(exc)
    assert [n.replace("Tarnwick.", "") for n, _ in entries] == list(names), entries
    for (_, line), name in zip(entries, names):
        lo, hi = line_range(name)
        assert lo < line < hi, (name, line)


@pytest.fixture(scope="module")
def tw(tk_root):
    from tessaly_lib.voice_dictation import tarnwick

    return tarnwick


class WarningRecorder:
    """Stands in for the message-box module: only the warning box exists."""

    def __init__(self):
        self.calls = []

    def showwarning(self, title, message):
        self.calls.append((title, message))
        return "ok"


@pytest.fixture
def warnings(tw, monkeypatch):
    rec = WarningRecorder()
    monkeypatch.setattr(tw, "messagebox", rec)
    return rec.calls


@pytest.fixture
def store():
    import vocabulary_store

    vocabulary_store.CALLS.clear()
    yield vocabulary_store.CALLS
    vocabulary_store.CALLS.clear()


DATA_FIELDS = {
    "store_key", "parent_window", "window_open", "position_vars", "active_position", "shown_position",
    "position_words", "positions", "custom_position", "custom_map",
}


# ---------------------------------------------------------------- module body


def test_module_binds_its_names(tw):
    import tkinter
    import tkinter.font
    import tkinter.messagebox
    import tkinter.simpledialog
    import tkinter.ttk

    import display_scaling
    import vocabulary_store

    expected = {
        "tk": tkinter, "simpledialog": tkinter.simpledialog, "messagebox": tkinter.messagebox,
        "ttk": tkinter.ttk, "Toplevel": tkinter.Toplevel, "Canvas": tkinter.Canvas, "Label": tkinter.Label,
        "scaling_enabled": display_scaling.scaling_enabled, "display_scale": display_scaling.display_scale,
        "store_custom_vocabulary": vocabulary_store.store_custom_vocabulary, "re": re, "logging": logging,
        "json": json, "Font": tkinter.font.Font, "Entry": tkinter.Entry, "Button": tkinter.Button,
    }
    for name, obj in expected.items():
        assert getattr(tw, name) is obj, name

    cls = tw.Tarnwick
    assert isinstance(cls, type) and cls.__bases__ == (object,)
    assert (cls.__module__, cls.__qualname__) == ("tessaly_lib.voice_dictation.tarnwick", "Tarnwick")
    methods = [n for n, v in vars(cls).items() if callable(v)]
    assert methods == [n for n, _ in METHOD_LINES]
    for name in methods:
        assert getattr(cls, name).__qualname__ == QUAL + "Tarnwick." + name
    for name in ("convert_list_to_json_str", "convert_map_to_json_str", "custom_askstring"):
        assert getattr(tw, name).__qualname__ == QUAL + name
    assert tw.custom_askstring.__defaults__ == ("",)


# ---------------------------------------------------------------- construction


def _empty():
    return {}, {}


def _position_map_none():
    words = ["w1"]
    return {"vocabulary": {"positions": None},
            "custom_vocabulary": {"position": "Mine", "words": words, "replacements": {"w1": ["x"]}}}, {
        "positions": [], "custom_position": "Mine", "position_words": {"Mine": words}}


def _custom_is_ordinary():
    words = ["c1", "c2"]
    return {"store_key": "K",
            "vocabulary": {"positions": {"b": ["b1"], "Mine": ["old"], "a": ["a1"]}},
            "custom_vocabulary": {"position": "Mine", "words": words, "replacements": {}}}, {
        "store_key": "K", "positions": ["b", "a"], "custom_position": "Mine",
        "position_words": {"b": ["b1"], "Mine": words, "a": ["a1"]}}


def _custom_name_none():
    words = ["n1"]
    return {"vocabulary": {"positions": {"z": [], "a": ["a1"]}},
            "custom_vocabulary": {"position": None, "words": words}}, {
        "positions": ["z", "a"], "custom_position": None, "position_words": {"z": [], "a": ["a1"], None: words}}


def _empty_name_position():
    return {"store_key": None, "vocabulary": {"positions": {"x": ["x1"], "": ["e1"], "y": []}}}, {
        "store_key": None, "positions": ["x", "y"], "custom_position": None,
        "position_words": {"x": ["x1"], "": ["e1"], "y": []}}


@pytest.mark.parametrize("make", [_empty, _position_map_none, _custom_is_ordinary, _custom_name_none,
                                  _empty_name_position])
def test_construction(tw, tk_root, caplog, make):
    import tkinter

    settings, expected = make()
    expected = {"store_key": "store_key", "positions": [], "custom_position": None, "position_words": {},
                **expected}
    host_map = settings.get("vocabulary", {}).get("positions")
    custom = settings.get("custom_vocabulary", {})
    before = copy.deepcopy(settings)

    caplog.set_level(logging.INFO)
    w = tw.Tarnwick(settings, tk_root)

    assert set(vars(w)) == DATA_FIELDS
    assert w.store_key == expected["store_key"]
    assert w.parent_window is tk_root
    assert w.window_open is False
    for var in (w.active_position, w.shown_position):
        assert type(var) is tkinter.StringVar and var.get() == ""
    assert w.active_position is not w.shown_position

    assert w.positions == expected["positions"]
    assert list(w.position_vars) == expected["positions"]
    assert all(type(v) is tkinter.BooleanVar and v.get() is False for v in w.position_vars.values())
    assert len({id(v) for v in w.position_vars.values()}) == len(w.position_vars)

    assert w.custom_position == expected["custom_position"]
    assert w.position_words == expected["position_words"]
    if host_map is not None:
        assert w.position_words is host_map
        assert w.positions is not host_map
    if "replacements" in custom:
        assert w.custom_map is custom["replacements"]
    else:
        assert w.custom_map == {}
    if "words" in custom:
        # the host's custom list itself is filed under the custom name
        assert w.position_words[custom.get("position")] is custom["words"]
        if host_map is not None:
            assert host_map[custom["position"]] is custom["words"]
    else:
        assert settings == before

    # one log line that ends with the custom words as the interpreter prints them
    lines = [r for r in caplog.records if r.name == "root"]
    assert len(lines) == 1 and lines[0].levelno == logging.INFO
    assert lines[0].getMessage().endswith(str(custom.get("words", [])))
    assert len(lines[0].getMessage()) > len(str(custom.get("words", [])))


def test_construction_keeps_host_order_and_changes_in_place(tw, tk_root):
    positions = {"p3": ["a"], "p1": ["b"], "Mine": ["gone"], "p2": []}
    words = ["w"]
    replacements = {"w": ["r"]}
    settings = {"vocabulary": {"positions": positions},
                "custom_vocabulary": {"position": "Mine", "words": words, "replacements": replacements}}
    w = tw.Tarnwick(settings=settings, parent_window=tk_root)

    assert w.positions == ["p3", "p1", "p2"]
    assert list(positions) == ["p3", "p1", "Mine", "p2"]  # the entry is replaced, not moved
    assert positions["Mine"] is words
    w.position_words["Mine"].append("new")
    w.custom_map["new"] = ["n"]
    assert settings["custom_vocabulary"] == {"position": "Mine", "words": ["w", "new"],
                                             "replacements": {"w": ["r"], "new": ["n"]}}
    w.positions.remove("p1")
    assert list(positions) == ["p3", "p1", "Mine", "p2"]


def test_construction_reads_only_through_lookups_with_defaults(tw, tk_root):
    class Section:
        """A mapping of the host that offers nothing but get(key, default)."""

        def __init__(self, values):
            self.values, self.lookups = values, []

        def get(self, key, default):
            self.lookups.append((key, copy.copy(default)))
            return self.values.get(key, default)

    vocabulary = Section({"positions": {"a": []}})
    custom = Section({"position": "c"})
    settings = Section({"vocabulary": vocabulary, "custom_vocabulary": custom})
    w = tw.Tarnwick(settings, tk_root)

    assert settings.lookups == [("store_key", "store_key"), ("vocabulary", {}), ("custom_vocabulary", {})]
    assert vocabulary.lookups == [("positions", {})]
    assert custom.lookups == [("position", ""), ("words", []), ("replacements", {})]
    assert (w.store_key, w.positions, w.custom_position, w.position_words) == ("store_key", ["a"], "c",
                                                                                {"a": [], "c": []})


def test_defaults_are_new_objects_per_instance(tw, tk_root):
    a, b = tw.Tarnwick({}, tk_root), tw.Tarnwick({}, tk_root)
    a.position_words["x"] = ["1"]
    a.custom_map["x"] = ["2"]
    a.positions.append("x")
    assert (b.position_words, b.custom_map, b.positions) == ({}, {}, [])
    c = tw.Tarnwick({"custom_vocabulary": {"position": "c"}}, tk_root)
    d = tw.Tarnwick({"custom_vocabulary": {"position": "c"}}, tk_root)
    c.position_words["c"].append("w")
    assert d.position_words == {"c": []}


@pytest.mark.parametrize(
    "settings, exc_type, bound",
    [
        (None, AttributeError, set()),
        ("store_key", AttributeError, set()),
        ({"vocabulary": None}, AttributeError,
         {"store_key", "parent_window", "window_open", "position_vars", "active_position", "shown_position"}),
        ({"vocabulary": {"positions": ["a", "b"]}}, AttributeError,
         {"store_key", "parent_window", "window_open", "position_vars", "active_position", "shown_position",
          "position_words"}),
        ({"vocabulary": {"positions": {"a": []}}, "custom_vocabulary": ["position"]}, AttributeError,
         {"store_key", "parent_window", "window_open", "position_vars", "active_position", "shown_position",
          "position_words", "positions"}),
    ],
    ids=["settings-none", "settings-text", "section-none", "map-is-list", "custom-is-list"],
)
def test_construction_failures(tw, tk_root, caplog, settings, exc_type, bound):
    caplog.set_level(logging.INFO)
    before = copy.deepcopy(settings)
    w = tw.Tarnwick.__new__(tw.Tarnwick)
    with pytest.raises(exc_type) as info:
        w.__init__(settings, tk_root)
    assert_fails_in(info.value, "__init__")
    assert set(vars(w)) == bound
    assert settings == before
    assert not [r for r in caplog.records if r.name == "root"]


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "takes exactly 3 positional arguments (1 given)"),
    (({},), {}, "takes exactly 3 positional arguments (2 given)"),
    (({}, None, None), {}, "takes exactly 3 positional arguments (4 given)"),
    (({}, None), {"window": None}, "got an unexpected keyword argument 'window'"),
    (({}, None), {"settings": {}}, "got multiple values for keyword argument 'settings'"),
])
def test_construction_argument_errors(tw, args, kwargs, message):
    with pytest.raises(TypeError, match=re.escape("__init__() " + message)):
        tw.Tarnwick(*args, **kwargs)


# ---------------------------------------------------------------- validation


def counts(first, second):
    """A word whose first count is `first` and second count is `second`."""
    return " ".join(["\u4e2d" * first] * (first > 0) + ["ab"] * second)


WORD_CASES = [
    # (word, refusal or None); the refusal names the message kind
    (counts(8, 0), None),
    (counts(9, 0), "first"),
    (counts(0, 20), None),
    (counts(0, 21), "second"),
    (counts(1, 7), None),
    (counts(1, 8), "first"),
    (counts(9, 25), "first"),
    (counts(3, 21), "second"),
    ("\u4e00\u9fff 2024 Ab9cD", None),  # range ends, digits are not counted
    ("1234567890 " * 5, None),
    ("A1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6q7r8s9t0u", "second"),  # 21 runs of letters
    ("\u4e2d\u6587" * 4 + "a", "first"),  # 8 + 1 through the sum
    ("hello!", "invalid"),
    ("a_b", "invalid"),
    ("tab\there", "invalid"),
    ("\u4e2d\u6587\uff0cok", "invalid"),
    ("\u3400", "invalid"),
    ("zero\u200bwidth", "invalid"),
    (counts(9, 25) + "?", "invalid"),  # the acceptance test comes before the counts
]

REPLACEMENT_CASES = [
    ("abc", None),
    ("a b,c d,\u4e2d\u6587", None),
    ("\u4e2d" * 40 + "," + " ".join(["ab"] * 40), None),  # no count limits
    (",", "replacement"),  # only separators: the empty text is tested
    (",,,", "replacement"),
    ("a\uff0cb", "replacement"),
    ("a;b", "replacement"),
    ("a,b!", "replacement"),
]


def _instance(tw, tk_root):
    settings = {"vocabulary": {"positions": {"a": ["a1"]}},
                "custom_vocabulary": {"position": "c", "words": ["w"], "replacements": {"w": ["r"]}}}
    return tw.Tarnwick(settings, tk_root), settings


def _snapshot(w, settings):
    return dict(vars(w)), copy.deepcopy(settings)


@pytest.mark.parametrize("method, text, refusal",
                         [("is_word_valid", t, r) for t, r in WORD_CASES]
                         + [("is_replace_word_valid", t, r) for t, r in REPLACEMENT_CASES])
def test_validation_cases(tw, tk_root, warnings, method, text, refusal):
    w, settings = _instance(tw, tk_root)
    before = _snapshot(w, settings)
    result = getattr(w, method)(text)
    assert result is (refusal is None)
    assert len(warnings) == (refusal is not None)
    assert _snapshot(w, settings) == before


def test_each_refusal_has_its_own_message(tw, tk_root, warnings):
    w, _ = _instance(tw, tk_root)
    by_kind = {}
    for method, cases in (("is_word_valid", WORD_CASES), ("is_replace_word_valid", REPLACEMENT_CASES)):
        for text, refusal in cases:
            if refusal:
                warnings.clear()
                getattr(w, method)(text)
                by_kind.setdefault(refusal, set()).update(warnings)
    # one title for every warning; one message per kind, the sum rule sharing the first one
    assert len({title for calls in by_kind.values() for title, _ in calls}) == 1
    assert all(len(calls) == 1 for calls in by_kind.values()), by_kind
    assert len({m for calls in by_kind.values() for _, m in calls}) == 4


@pytest.mark.parametrize("method, keyword", [("is_word_valid", "candidate"),
                                             ("is_replace_word_valid", "replacement_text")])
def test_none_and_empty_text_accepted_silently(tw, tk_root, warnings, monkeypatch, method, keyword):
    w, _ = _instance(tw, tk_root)
    monkeypatch.setattr(tw, "re", None)  # no pattern may be applied
    assert getattr(w, method)(None) is True
    assert getattr(w, method)(**{keyword: ""}) is True
    assert warnings == []


@pytest.mark.parametrize("method, value, exc_type", [
    ("is_word_valid", 5, TypeError),
    ("is_word_valid", b"abc", TypeError),
    ("is_word_valid", ["abc"], TypeError),
    ("is_replace_word_valid", 5, AttributeError),
    ("is_replace_word_valid", b"a,b", TypeError),
])
def test_validation_bad_input(tw, tk_root, warnings, method, value, exc_type):
    w, settings = _instance(tw, tk_root)
    before = _snapshot(w, settings)
    with pytest.raises(exc_type) as info:
        getattr(w, method)(value)
    assert_fails_in(info.value, method)
    assert warnings == []
    assert _snapshot(w, settings) == before


def test_validation_argument_errors(tw, tk_root):
    w, _ = _instance(tw, tk_root)
    with pytest.raises(TypeError, match=re.escape("is_word_valid() takes exactly 2 positional arguments (1 given)")):
        w.is_word_valid()
    with pytest.raises(TypeError, match=re.escape(
            "is_replace_word_valid() takes exactly 2 positional arguments (3 given)")):
        w.is_replace_word_valid("a", "b")


# ---------------------------------------------------------------- store and JSON texts

ZW = "\u200b"


@pytest.mark.parametrize("settings, expected", [
    ({}, ("store_key", None, "[]", "{}")),
    ({"store_key": "K", "custom_vocabulary": {
        "position": "Mine", "words": ["b", "a", "b", "x" + ZW + "y" + ZW, "", ZW],
        "replacements": {"x" + ZW + "y" + ZW: ["r" + ZW, "r"], "b": []}}},
     ("K", "Mine", '["b", "a", "b", "xy", "", ""]',
      '{"x\\u200by\\u200b": ["r\\u200b", "r"], "b": []}')),
    ({"custom_vocabulary": {"position": None, "words": ["n1", "\u4e2d"]}},
     ("store_key", None, '["n1", "\\u4e2d"]', "{}")),
    ({"custom_vocabulary": {"position": "Mine", "words": None, "replacements": None}},
     ("store_key", "Mine", "[]", "")),
    ({"vocabulary": {"positions": {"Mine": ["old"], "a": ["a1"]}},
      "custom_vocabulary": {"position": "Mine", "words": ["z", "y"], "replacements": {"z": ["1"], "y": ["2"]}}},
     ("store_key", "Mine", '["z", "y"]', '{"z": ["1"], "y": ["2"]}')),
], ids=["empty", "duplicates-and-removed-substring", "name-none", "none-list-and-map", "custom-replaces-entry"])
def test_store_call(tw, tk_root, store, settings, expected):
    w = tw.Tarnwick(settings, tk_root)
    before = _snapshot(w, settings)
    assert w.update_custom_tarnwick_db() is None
    assert w.update_custom_tarnwick_db() is None  # storing again sends the same values again
    assert store == [expected, expected]
    assert _snapshot(w, settings) == before


def test_store_without_entry_for_custom_position(tw, tk_root, store):
    w = tw.Tarnwick({"custom_vocabulary": {"position": "Mine", "words": ["w"]}}, tk_root)
    del w.position_words["Mine"]
    w.update_custom_tarnwick_db()
    assert store == [("store_key", "Mine", "[]", "{}")]
    assert w.position_words == {}


def test_store_passes_the_words_list_itself(tw, tk_root, store, monkeypatch):
    seen = []
    monkeypatch.setattr(tw, "convert_list_to_json_str", lambda word_list: seen.append(word_list) or "W")
    monkeypatch.setattr(tw, "convert_map_to_json_str", lambda word_map: seen.append(word_map) or "M")
    settings = {"store_key": "K", "custom_vocabulary": {"position": "c", "words": ["w"], "replacements": {}}}
    w = tw.Tarnwick(settings, tk_root)
    w.update_custom_tarnwick_db()
    assert seen[0] is settings["custom_vocabulary"]["words"]
    assert seen[1] is settings["custom_vocabulary"]["replacements"]
    assert store == [("K", "c", "W", "M")]


@pytest.mark.parametrize("custom, exc_type, failing", [
    ({"position": "c", "words": ["ok", 1]}, AttributeError, "convert_list_to_json_str"),
    ({"position": "c", "words": 7}, TypeError, "convert_list_to_json_str"),
    ({"position": "c", "words": ["ok"], "replacements": {"ok": {"a set"}}}, TypeError,
     "convert_map_to_json_str"),
    ({"position": "c", "words": ["ok"], "replacements": {("tuple", "key"): []}}, TypeError,
     "convert_map_to_json_str"),
])
def test_store_bad_values_stop_before_the_store(tw, tk_root, store, custom, exc_type, failing):
    settings = {"custom_vocabulary": custom}
    w = tw.Tarnwick(settings, tk_root)
    before = _snapshot(w, settings)
    with pytest.raises(exc_type) as info:
        w.update_custom_tarnwick_db()
    assert_fails_in(info.value, "update_custom_tarnwick_db", failing)
    assert store == []
    assert _snapshot(w, settings) == before


def test_store_failure_reaches_the_caller(tw, tk_root, monkeypatch):
    calls = []

    def failing_store(*args):
        calls.append(args)
        raise OSError("disk full")

    monkeypatch.setattr(tw, "store_custom_vocabulary", failing_store)
    w = tw.Tarnwick({"custom_vocabulary": {"position": "c", "words": ["w"]}}, tk_root)
    with pytest.raises(OSError, match="disk full") as info:
        w.update_custom_tarnwick_db()
    assert_fails_in(info.value, "update_custom_tarnwick_db")
    assert calls == [("store_key", "c", '["w"]', "{}")]


@pytest.mark.parametrize("word_list, text", [
    (None, "[]"),
    ([], "[]"),
    (["b", "a", "b", ""], '["b", "a", "b", ""]'),
    ([ZW, "a" + ZW + "b" + ZW + ZW, "c"], '["", "ab", "c"]'),
    (("x", "y"), '["x", "y"]'),
    (iter(["q"]), '["q"]'),
    ({"k1": 1, "k2": 2}, '["k1", "k2"]'),
    (["\u4e2d\u6587", 'quote"'], '["\\u4e2d\\u6587", "quote\\""]'),
])
def test_words_json(tw, word_list, text):
    kept = copy.copy(word_list) if isinstance(word_list, list) else None
    assert tw.convert_list_to_json_str(word_list) == text
    if kept is not None:
        assert word_list == kept
    assert tw.convert_list_to_json_str(word_list=["a" + ZW]) == '["a"]'


@pytest.mark.parametrize("word_map, text", [
    (None, ""),
    ({}, "{}"),
    ({"b": ["2", "2"], "a": []}, '{"b": ["2", "2"], "a": []}'),
    ({"w" + ZW: ["r" + ZW]}, '{"w\\u200b": ["r\\u200b"]}'),
    ({"\u4e2d": ["x"]}, '{"\\u4e2d": ["x"]}'),
])
def test_map_json(tw, word_map, text):
    kept = copy.deepcopy(word_map)
    assert tw.convert_map_to_json_str(word_map) == text
    assert tw.convert_map_to_json_str(word_map=word_map) == text
    assert word_map == kept


@pytest.mark.parametrize("func, value, exc_type", [
    ("convert_list_to_json_str", ["a", None], AttributeError),
    ("convert_list_to_json_str", 3, TypeError),
    ("convert_map_to_json_str", {"a": object()}, TypeError),
    ("convert_map_to_json_str", {"a": float("nan"), "b": {1}}, TypeError),
])
def test_json_bad_values(tw, func, value, exc_type):
    with pytest.raises(exc_type) as info:
        getattr(tw, func)(value)
    assert_fails_in(info.value, func)


def test_json_argument_errors(tw):
    with pytest.raises(TypeError, match=re.escape(
            "convert_list_to_json_str() takes exactly 1 positional argument (0 given)")):
        tw.convert_list_to_json_str()
    with pytest.raises(TypeError, match=re.escape(
            "convert_map_to_json_str() got an unexpected keyword argument 'word_list'")):
        tw.convert_map_to_json_str({}, word_list={})


# ---------------------------------------------------------------- get_tarnwicks


def _host_settings():
    return {"vocabulary": {"positions": {"a": ["a1", "a2"], "b": []}},
            "custom_vocabulary": {"position": "Mine", "words": ["m1"], "replacements": {"m1": ["x"]}}}


@pytest.mark.parametrize("active, words_key, custom", [
    ("Mine", "Mine", True),
    ("a", "a", False),
    ("b", "b", False),
    ("", None, False),
    ("nowhere", None, False),
])
def test_get_tarnwicks(tw, tk_root, active, words_key, custom):
    settings = _host_settings()
    w = tw.Tarnwick(settings, tk_root)
    w.active_position.set(active)
    result = w.get_tarnwicks()
    assert type(result) is tuple and len(result) == 2
    words, mapping = result
    if words_key is None:
        assert words is None
    else:
        assert words is settings["vocabulary"]["positions"][words_key]
    if custom:
        assert mapping is settings["custom_vocabulary"]["replacements"]
    else:
        assert mapping == {} and mapping is not w.custom_map
        assert w.get_tarnwicks()[1] is not mapping


def test_get_tarnwicks_shares_the_custom_objects(tw, tk_root):
    settings = _host_settings()
    w = tw.Tarnwick(settings, tk_root)
    w.active_position.set("Mine")
    words, mapping = w.get_tarnwicks()
    words.append("host")
    mapping["host"] = ["h"]
    w.custom_map["mine"] = ["m"]
    assert w.position_words["Mine"] == ["m1", "host"]
    assert mapping == {"m1": ["x"], "host": ["h"], "mine": ["m"]}


def test_get_tarnwicks_without_active_variable(tw, tk_root):
    w = tw.Tarnwick(_host_settings(), tk_root)
    w.active_position = None
    assert w.get_tarnwicks() == (None, {})
    w.active_position = "Mine"
    with pytest.raises(AttributeError) as info:
        w.get_tarnwicks()
    assert_fails_in(info.value, "get_tarnwicks")


# ---------------------------------------------------------------- library calls

# The module's patterns, as the Python hands them to re.match and re.findall.
ACCEPTED = "^[\u4e00-\u9fffA-Za-z0-9 ]+$"
FIRST_COUNTED = "[\u4e00-\u9fff]"
SECOND_COUNTED = "[A-Za-z]+"


def recording(name, fn, calls):
    def stand_in(*args, **kwargs):
        calls.append((name, args, kwargs))
        return fn(*args, **kwargs)

    return stand_in


# Code put in a library function's place: it runs with the library module's
# globals, where the test leaves its list of calls.
def _dumps_code(obj, *, skipkeys=False, ensure_ascii=True, check_circular=True, allow_nan=True, cls=None,
                indent=None, separators=None, default=None, sort_keys=False, **kw):
    _stand_in_calls.append(("dumps", (obj,), {}))  # noqa: F821
    return _default_encoder.encode(obj)  # noqa: F821


def _match_code(pattern, string, flags=0):
    _stand_in_calls.append(("match", (pattern, string), {}))  # noqa: F821
    return _compile(pattern, flags).match(string)  # noqa: F821


def _findall_code(pattern, string, flags=0):
    _stand_in_calls.append(("findall", (pattern, string), {}))  # noqa: F821
    return _compile(pattern, flags).findall(string)  # noqa: F821


def code_replaced(fn, code):
    def setup(mp, calls, tw):
        mp.setattr(sys.modules[fn.__module__], "_stand_in_calls", calls, raising=False)
        mp.setattr(fn, "__code__", code.__code__)

    return pytest.param(setup, {fn.__name__}, id=fn.__module__ + "." + fn.__name__ + "-code")


def patched(module, name):
    def setup(mp, calls, tw):
        mp.setattr(module, name, recording(name, getattr(module, name), calls))

    return pytest.param(setup, {name}, id=module.__name__ + "." + name)


def global_rebound(name, **fns):
    """The module's global `name` rebound to a namespace of stand-ins."""
    def setup(mp, calls, tw):
        mp.setattr(tw, name, types.SimpleNamespace(**{n: recording(n, fn, calls) for n, fn in fns.items()}))

    return pytest.param(setup, set(fns), id="module-" + name)


STAND_INS = [
    global_rebound("json", dumps=json.dumps), patched(json, "dumps"), code_replaced(json.dumps, _dumps_code),
    global_rebound("re", match=re.match, findall=re.findall), patched(re, "match"), patched(re, "findall"),
    code_replaced(re.match, _match_code), code_replaced(re.findall, _findall_code),
]


def _all_counted(text):
    return [("match", (ACCEPTED, text), {}), ("findall", (FIRST_COUNTED, text), {}),
            ("findall", (SECOND_COUNTED, text), {})]


# (function, argument, the library calls the Python makes)
LIBRARY_CASES = [
    ("convert_list_to_json_str", ["a", "b" + ZW, "\u4e2d\u6587", 'q"\\\x7f\n', "\U0001f600"],
     [("dumps", (["a", "b", "\u4e2d\u6587", 'q"\\\x7f\n', "\U0001f600"],), {})]),
    ("convert_list_to_json_str", (), [("dumps", ([],), {})]),
    ("convert_map_to_json_str", {"w" + ZW: ["r", "\xe9"], "\ud800": []},
     [("dumps", ({"w" + ZW: ["r", "\xe9"], "\ud800": []},), {})]),
    # data the native text leaves to the library
    ("convert_map_to_json_str", {"n": [1.5, 2**64]}, [("dumps", ({"n": [1.5, 2**64]},), {})]),
    ("is_word_valid", "hello!", [("match", (ACCEPTED, "hello!"), {})]),
    ("is_word_valid", "\u4e2d\u6587 ab 12", _all_counted("\u4e2d\u6587 ab 12")),
    ("is_word_valid", counts(9, 0), _all_counted(counts(9, 0))),
    ("is_word_valid", counts(0, 21), _all_counted(counts(0, 21))),
    ("is_replace_word_valid", "a b,\u4e2d", [("match", (ACCEPTED, "a b\u4e2d"), {})]),
    ("is_replace_word_valid", "a,b!", [("match", (ACCEPTED, "ab!"), {})]),
]


def call(tw, tk_root, func, arg):
    owner = tw if func.startswith("convert_") else _instance(tw, tk_root)[0]
    return getattr(owner, func)(arg)


@pytest.mark.parametrize("func, arg, library_calls, setup, names", [
    pytest.param(func, arg, library_calls, *stand_in.values, id=func + "-" + stand_in.id)
    for func, arg, library_calls in LIBRARY_CASES
    for stand_in in STAND_INS
    if stand_in.values[1] & {name for name, _, _ in library_calls}
])
def test_stand_ins_are_called_as_the_python_calls_them(tw, tk_root, warnings, monkeypatch, func, arg,
                                                       library_calls, setup, names):
    def run():
        warnings.clear()
        return call(tw, tk_root, func, arg), list(warnings)

    answer = run()  # the module's own way
    calls = []
    setup(monkeypatch, calls, tw)
    got = run()
    assert (got, calls) == (answer, [c for c in library_calls if c[0] in names])


def _text(*args):
    return "stand-in text"


@pytest.mark.parametrize("where, fns, func, arg, answer", [
    ("json", {"dumps": _text}, "convert_list_to_json_str", ["a"], "stand-in text"),
    (json, {"dumps": _text}, "convert_map_to_json_str", {"a": ["b"]}, "stand-in text"),
    (re, {"match": lambda pattern, text: None}, "is_word_valid", "abc", False),
    (re, {"findall": lambda pattern, text: ["x"] * 9}, "is_word_valid", "abc", False),
    ("re", {"match": lambda pattern, text: True, "findall": lambda pattern, text: []}, "is_word_valid",
     "hello!", True),
    (re, {"match": lambda pattern, text: "a match"}, "is_replace_word_valid", "a!", True),
], ids=["module-json", "json.dumps", "re.match", "re.findall", "module-re", "re.match-replacement"])
def test_a_stand_ins_answer_is_the_modules(tw, tk_root, warnings, monkeypatch, where, fns, func, arg, answer):
    if isinstance(where, str):
        monkeypatch.setattr(tw, where, types.SimpleNamespace(**fns))
    else:
        for name, fn in fns.items():
            monkeypatch.setattr(where, name, fn)
    result = call(tw, tk_root, func, arg)
    assert (type(result), result) == (type(answer), answer)
    assert len(warnings) == (answer is False)


# ---------------------------------------------------------------- the built library


def test_module_texts_are_not_in_the_library(tw, tk_root, warnings, caplog):
    if is_sanitizer_build(tw.__file__):
        pytest.skip(SANITIZER_SKIP)
    caplog.set_level(logging.INFO)
    w, _ = _instance(tw, tk_root)
    for word in ("hello!", counts(9, 0), counts(0, 21)):
        w.is_word_valid(word)
    w.is_replace_word_valid(",")
    texts = {m for pair in warnings for m in pair}
    texts |= {r.getMessage()[:-len(str(["w"]))] for r in caplog.records if r.name == "root"}
    assert len(texts) == 6
    texts |= {"store_custom_vocabulary", "custom_vocabulary", "replacements", "store_key", "vocabulary_store",
              "display_scaling", "showwarning", "StringVar", "BooleanVar", "findall",
              "^[\u4e00-\u9fffA-Za-z0-9 ]+$", "[A-Za-z]+"}
    with open(tw.__file__, "rb") as f:
        data = f.read()
    assert QUAL.encode() + b"convert_list_to_json_str" in data  # qualified names stay plain
    found = [t for t in texts if t.encode("utf-8") in data]
    assert found == []
