"""The custom position, word editing and the module's text-input dialog, as
the host sees them: real Tk windows, the message boxes and the toolkit's
text dialog scripted, the module's own dialog driven for real."""
import json
import tkinter
import tkinter.font
import traceback

import pytest

import display_scaling
from tarnwick_support import (  # noqa: F401 - fixtures
    boxes, checked, close_request, host, list_area, module_entries, run_window, settings, store, toolkit)
from waits import DEADLINE

WATCHDOG_MS = int(DEADLINE * 1000)


@pytest.fixture(scope="module")
def tw(tk_root):
    from tessaly_lib.voice_dictation import tarnwick

    return tarnwick


@pytest.fixture
def callback_errors(tk_root, monkeypatch):
    """Exceptions that reach the toolkit's report of failed callbacks."""
    errors = []
    monkeypatch.setattr(tk_root, "report_callback_exception", lambda *exc: errors.append(exc[1]))
    return errors


@pytest.fixture
def parent(tk_root):
    win = tkinter.Toplevel(tk_root)
    win.geometry("300x200+10+10")
    yield win
    try:
        win.destroy()
    except tkinter.TclError:
        pass


def dialog_of(parent):
    tops = [w for w in parent.winfo_children() if isinstance(w, tkinter.Toplevel)]
    assert len(tops) == 1, tops
    return tops[0]


def run_with(widget, action, delay=30):
    """Schedule `action` on the event loop while a blocking call waits, with
    a watchdog that destroys `widget` should the call still wait later.
    Returns a dict that collects what the action saw and any error."""
    seen = {}

    def step():
        try:
            action(seen)
        except Exception as exc:  # reported by the test, not by Tk
            seen["error"] = exc
            widget.destroy()

    def watchdog():
        seen["watchdog"] = True
        try:
            widget.destroy()
        except tkinter.TclError:
            pass

    widget.after(delay, step)
    seen["_watchdog"] = widget.after(WATCHDOG_MS, watchdog)
    return seen


def finish(widget, seen):
    try:
        widget.after_cancel(seen.pop("_watchdog"))
    except tkinter.TclError:
        pass
    assert "error" not in seen, seen["error"]
    assert "watchdog" not in seen, "the dialog call did not return within %g s" % DEADLINE


# ---------------------------------------------------------------- custom_askstring


def widgets_of(dialog):
    kinds = {}
    for w in dialog.winfo_children():
        kinds.setdefault(w.winfo_class(), []).append(w)
    return kinds


def press_button(seen, dialog):
    widgets_of(dialog)["Button"][0].invoke()


def request_close(seen, dialog):
    dialog.tk.call(dialog.protocol("WM_DELETE_WINDOW"))


@pytest.mark.parametrize("initial, typed, answer, expected", [
    ("start", "new text", press_button, "new text"),
    ("start", "", press_button, ""),           # an empty entry answers the empty text, not None
    ("start", "changed", request_close, "start"),
    (None, "changed", request_close, ""),      # no initial value: the close answers ""
    ("start", "changed", "parent", None),      # destroyed with its parent
])
def test_custom_askstring_answers(tw, parent, scaling, callback_errors, initial, typed, answer, expected):
    scaling(True, 1)

    def act(seen):
        dialog = dialog_of(parent)
        entry = widgets_of(dialog)["Entry"][0]
        seen["shown"] = entry.get()
        entry.delete(0, "end")
        entry.insert(0, typed)
        if answer == "parent":
            parent.destroy()
        else:
            answer(seen, dialog)

    seen = run_with(parent, act)
    kwargs = {} if initial is None else {"initialvalue": initial}
    result = tw.custom_askstring("Title", "Prompt", parent=parent, **kwargs)
    finish(parent, seen)
    assert result == expected and (result is None) == (expected is None)
    assert seen["shown"] == (initial or "")
    assert not callback_errors


@pytest.mark.parametrize("scale, geometry, size", [
    (1, "400x180+760+450", 13),
    (1.25, "500x225+950+562", 16),
    (1.15, "459x206+874+517", 14),   # products just below 460 and 207, 13 * 1.15 just below 15
])
def test_custom_askstring_sizes_by_the_scale(tw, parent, scaling, scale, geometry, size):
    if (parent.winfo_screenwidth(), parent.winfo_screenheight()) != (1920, 1080):
        pytest.skip("the examples are for a 1920x1080 screen")
    # The dialog scales whether or not display scaling is in force.
    scaling(False, scale)

    def act(seen):
        dialog = dialog_of(parent)
        dialog.update_idletasks()
        seen["geometry"] = dialog.wm_geometry()
        seen["title"] = dialog.wm_title()
        seen["transient"] = str(dialog.wm_transient())
        kinds = widgets_of(dialog)
        seen["order"] = [w.winfo_class() for w in dialog.pack_slaves()]
        seen["prompt"] = kinds["Label"][0].cget("text")
        seen["fonts"] = {str(kinds[k][0].cget("font")) for k in ("Label", "Entry", "Button")}
        font = tkinter.font.nametofont(seen["fonts"].copy().pop(), root=dialog)
        seen["font"] = (font.cget("family"), font.cget("size"))
        seen["pads"] = [(w.pack_info()["padx"], w.pack_info()["pady"]) for w in dialog.pack_slaves()]
        seen["focus"] = dialog.focus_lastfor()
        seen["entry"] = kinds["Entry"][0]
        request_close(seen, dialog)

    seen = run_with(parent, act)
    assert tw.custom_askstring("Title", "Your name:", parent, "x") == "x"
    finish(parent, seen)
    assert seen["geometry"] == geometry
    assert seen["title"] == "Title" and seen["prompt"] == "Your name:"
    assert seen["transient"] == str(parent)
    assert seen["order"] == ["Label", "Entry", "Button"]
    assert len(seen["fonts"]) == 1 and seen["font"][1] == size and seen["font"][0]
    assert seen["pads"] == [(10, 10), (10, 5), (0, 10)]
    assert seen["focus"] is seen["entry"]
    assert "scaling_enabled" not in display_scaling.CALLS


def test_custom_askstring_failure_leaves_its_window(tw, parent, monkeypatch):
    def broken_scale():
        raise ZeroDivisionError("no scale")

    monkeypatch.setattr(tw, "display_scale", broken_scale)
    with pytest.raises(ZeroDivisionError) as info:
        tw.custom_askstring("Title", "Prompt", parent)
    entries = [(f.name, f.lineno) for f in traceback.extract_tb(info.value.__traceback__)
               if f.filename == "tessaly_lib/voice_dictation/tarnwick.py"]
    assert entries == [("tessaly_lib.voice_dictation.tarnwick.custom_askstring", 556)]
    assert dialog_of(parent).wm_title() == "Title"


# ---------------------------------------------------------------- the window

NAME_OK = "一二三四五 ab cd ef"          # 5 characters and 3 words: 8 units
NAME_LONG = "一二三四五 ab cd ef gh"      # 5 and 4
NAME_WORDS = "a b c d e f g h i"          # 0 and 9: the word rule would take it
NAME_BAD = "x-y"
NAME_BAD_LONG = "一二三四五六七八九!"       # fails both rules


class Asker:
    """Stands in for the toolkit's ask-for-text dialog and for the module's
    own dialog; records each call and answers from `answers`."""

    def __init__(self):
        self.calls = []
        self.answers = []

    def dialog(self, kind):
        def ask(*args, **kwargs):
            self.calls.append((kind, args, list(kwargs.items())))
            return self.answers.pop(0)

        return ask


@pytest.fixture
def ask(tw, monkeypatch):
    a = Asker()

    class SimpleDialog:
        askstring = staticmethod(a.dialog("toolkit"))

    monkeypatch.setattr(tw, "simpledialog", SimpleDialog)
    monkeypatch.setattr(tw, "custom_askstring", a.dialog("custom"))
    return a


@pytest.fixture
def unscaled(scaling):
    scaling(False)


def packed(widget):
    return widget.winfo_manager() == "pack"


def main_buttons(t):
    return [w for w in t.main_frame.pack_slaves() if w.winfo_class() == "Button"]


def stored(store, i=-1):
    key, name, words, mapping = store.calls[i]
    return name, json.loads(words), json.loads(mapping) if mapping else mapping


def rows(t):
    return [w for w in t.inner_frame.winfo_children()
            if w.winfo_class() == "Frame" and w.winfo_children()
            and w.winfo_children()[0].winfo_class() == "Label"]


def press_row(t, index, which):
    """Press the edit (0), delete (1) or replace (2) button of a word row."""
    rows(t)[index].winfo_children()[1 + which].invoke()


def input_row(t):
    frame = t.inner_frame.winfo_children()[0]
    row = frame.winfo_children()[0]
    entry, button = row.winfo_children()
    return entry, button


def add_word(t, text):
    entry, button = input_row(t)
    entry.delete(0, "end")
    entry.insert(0, text)
    button.invoke()


# ---- creating the custom position


@pytest.mark.parametrize("answer, warned", [
    (None, False),          # the toolkit's dialog cancelled
    ("", False),            # the module's dialog closed while adding
    (NAME_BAD, True),
    (NAME_BAD_LONG, True),  # the pattern is checked first
    (NAME_LONG, True),
    (NAME_WORDS, True),
])
def test_adding_refuses_without_a_change(tw, host, store, boxes, ask, unscaled, answer, warned):
    t = host.tarnwick(settings({"A": ["x"]}))
    ask.answers = [answer]
    seen = {}

    def add(t):
        t.add_custom_button.invoke()
        seen["add shown"] = packed(t.add_custom_button)

    run_window(t, [add, close_request])
    assert t.custom_position is None and not hasattr(t, "custom_checkbox")
    assert seen["add shown"]
    assert store.calls == [] and not host.reports
    assert len(boxes.shown) == (1 if warned else 0)
    assert all(kind == "showwarning" for kind, _, _ in boxes.shown)


def test_adding_warnings_tell_which_rule(tw, host, store, boxes, ask, unscaled):
    t = host.tarnwick(settings({}))
    ask.answers = [NAME_BAD, NAME_BAD_LONG, NAME_LONG, NAME_WORDS]
    press = lambda t: t.add_custom_button.invoke()  # noqa: E731
    run_window(t, [press] * 4 + [close_request])
    (_, t1, pattern), (_, t2, pattern2), (_, t3, length), (_, t4, length2) = boxes.shown
    assert t1 == t2 == t3 == t4
    assert pattern == pattern2 and length == length2 and pattern != length


def test_adding_creates_the_custom_position(tw, host, store, boxes, ask, unscaled):
    t = host.tarnwick(settings({"A": ["x"], "B": ["y"]}))
    t.active_position.set("A")
    ask.answers = [NAME_OK]
    seen = {}

    def add(t):
        add_label = t.add_custom_button.cget("text")
        t.add_custom_button.invoke()
        seen["area"] = list_area(t)
        seen["checked"] = checked(t)
        seen["buttons"] = [b for b in main_buttons(t) if b.cget("text") != add_label]

    def box_twice(t):
        t.custom_checkbox.invoke()          # unticks: nothing shown
        seen["after_untick"] = t.shown_position.get()
        t.custom_checkbox.invoke()          # ticks again: the custom position under its name

    def rename_through_new_button(t):
        box = t.custom_checkbox
        seen["box"] = (box.cget("text"), packed(box), str(box.cget("variable")) == str(t.position_vars[NAME_OK]))
        seen["add shown"] = packed(t.add_custom_button)
        ask.answers = [None]
        edit_buttons = [b for b in seen["buttons"] if b is not t.save_button]
        assert len(edit_buttons) == 1
        info, edit_info = box.pack_info(), edit_buttons[0].pack_info()
        seen["packs"] = ((info["anchor"], info["padx"], info["pady"]), edit_info["pady"])
        edit_buttons[0].invoke()

    run_window(t, [add, box_twice, rename_through_new_button, close_request])
    assert t.custom_position == NAME_OK
    assert seen["box"] == (NAME_OK, True, True)
    assert seen["packs"] == (("w", 0, 0), (20, 10))
    assert not seen["add shown"]
    assert seen["checked"] == {NAME_OK}
    assert seen["area"] == [("input",)]
    assert seen["after_untick"] == "" and t.shown_position.get() == NAME_OK
    assert t.positions == ["A", "B"]
    assert ask.calls[0] == ("toolkit", (ask.calls[0][1][0], ask.calls[0][1][1]), [("parent", t.window)])
    # the new button is the edit-name button: it asks for a new name
    assert ask.calls[1][0] == "toolkit" and ask.calls[1][2] == [("initialvalue", NAME_OK), ("parent", t.window)]
    assert store.calls == [("vocab-test", NAME_OK, "[]", "{}")]
    assert not host.reports


@pytest.mark.parametrize("yes", [False, True])
def test_adding_an_ordinary_positions_name(tw, host, store, boxes, ask, unscaled, yes):
    t = host.tarnwick(settings({"A": ["x", "y"], "B": ["z"]}))
    ask.answers = ["A"]
    boxes.answers = [yes]
    seen = {}

    def add(t):
        box_a = t.position_checkboxes["A"]
        t.add_custom_button.invoke()
        seen["area"] = list_area(t)
        seen["box A"] = (packed(box_a), t.position_checkboxes["A"] is box_a)

    run_window(t, [add, close_request])
    assert [kind for kind, _, _ in boxes.shown] == ["askyesno"]
    if not yes:
        assert t.custom_position is None and t.positions == ["A", "B"] and seen["box A"] == (True, True)
        assert store.calls == []
        return
    assert t.custom_position == "A" and t.positions == ["B"]
    assert seen["box A"] == (False, True)
    assert stored(store) == ("A", ["x", "y"], {})
    assert [r[1] for r in seen["area"] if r[0] == "row"] == ["x", "y"]
    assert checked(t) == {"A"}


def test_adding_turns_a_failure_into_an_error_line(tw, host, store, boxes, ask, unscaled, caplog):
    t = host.tarnwick(settings({"A": ["x"]}))
    ask.answers = [NAME_OK]
    store.error = RuntimeError("store is down")
    with caplog.at_level("ERROR"):
        run_window(t, [lambda t: t.add_custom_button.invoke(), close_request])
    errors = [r for r in caplog.records if r.levelname == "ERROR"]
    assert len(errors) == 1 and errors[0].getMessage().endswith("store is down")
    assert errors[0].getMessage() != "store is down"     # with the name error prefix
    assert t.custom_position == NAME_OK                   # what was done stays done
    assert not host.reports


def test_adding_lets_an_interrupt_through(tw, host, store, boxes, ask, unscaled, caplog):
    t = host.tarnwick(settings({"A": ["x"]}))
    ask.answers = [NAME_OK]
    store.error = KeyboardInterrupt()
    with caplog.at_level("ERROR"):
        run_window(t, [lambda t: t.add_custom_button.invoke(), close_request])
    assert not [r for r in caplog.records if r.levelname == "ERROR"]
    (exc,) = host.reports
    assert isinstance(exc, KeyboardInterrupt)
    assert ("Tarnwick.add_custom_checkbox_for_position", 248) in module_entries(exc)


# ---- renaming the custom position


def edit_name_button(t):
    """The edit-name button: the packed button of main_frame that is neither
    the save button nor the copy button."""
    found = [b for b in main_buttons(t) if b is not t.save_button and b is not t.copy_button]
    assert len(found) == 1, found
    return found[0]


def words(prefix, n):
    return ["%s%d" % (prefix, i) for i in range(n)]


@pytest.mark.parametrize("answer, yes, kinds", [
    (None, [], ["showwarning"]),       # the toolkit's dialog cancelled: empty-name warning
    ("", [], ["showwarning"]),
    ("C", [], []),                     # the current name
    ("A", [False], ["askyesno"]),
    (NAME_BAD, [], ["showwarning"]),
    (NAME_BAD_LONG, [], ["showwarning"]),
    (NAME_WORDS, [], ["showwarning"]),
])
def test_renaming_refuses_without_a_change(tw, host, store, boxes, ask, unscaled, answer, yes, kinds):
    t = host.tarnwick(settings({"A": ["a1"]}, custom="C", words=["c1"], replacements={"c1": ["r"]}))
    before = json.dumps(t.position_words)
    ask.answers = [answer]
    boxes.answers = list(yes)
    seen = {}

    def rename(t):
        edit_name_button(t).invoke()
        seen["box"] = t.custom_checkbox.cget("text")
        seen["A shown"] = packed(t.position_checkboxes["A"])

    run_window(t, [rename, close_request])
    assert [k for k, _, _ in boxes.shown] == kinds
    assert t.custom_position == "C" and seen["box"] == "C"
    assert json.dumps(t.position_words) == before and t.positions == ["A"]
    assert set(t.position_vars) == {"A", "C"} and seen["A shown"]
    assert store.calls == [] and not host.reports


def test_renaming_checks_the_length_before_the_pattern(tw, host, store, boxes, ask, unscaled):
    t = host.tarnwick(settings({}, custom="C", words=[]))
    ask.answers = [NAME_BAD_LONG, NAME_LONG, NAME_BAD, None]
    press = lambda t: edit_name_button(t).invoke()  # noqa: E731
    run_window(t, [press] * 4 + [close_request])
    (_, t1, both), (_, t2, length), (_, t3, pattern), (_, t4, empty) = boxes.shown
    assert t1 == t2 == t3 == t4
    assert both == length and len({length, pattern, empty}) == 3


def test_a_refusal_after_the_yes_leaves_the_ordinary_position_given_way(tw, host, store, boxes, ask, unscaled):
    # A host position name that breaks the name rules: agreeing to take it
    # over and then being refused hides that position, as the rename asks
    # before it checks the name.
    t = host.tarnwick(settings({"bad-name": ["q"], "B": ["b"]}, custom="C", words=["c1"]))
    ask.answers = ["bad-name"]
    boxes.answers = [True]
    seen = {}

    def rename(t):
        edit_name_button(t).invoke()
        seen["box shown"] = packed(t.position_checkboxes["bad-name"])

    run_window(t, [rename, close_request])
    assert [k for k, _, _ in boxes.shown] == ["askyesno", "showwarning"]
    assert t.positions == ["B"] and not seen["box shown"]
    assert t.custom_position == "C" and t.position_words["bad-name"] == ["q"]
    assert store.calls == []


@pytest.mark.parametrize("custom_n, target, target_n, notice, expected", [
    (100, "A", 20, True, words("c", 100) + words("a", 8)),
    (50, "A", 58, False, words("c", 50) + words("a", 58)),
    (108, "D", None, False, words("c", 108)),
    (0, "A", 5, False, words("a", 5)),      # an empty custom list: the new name keeps its list
])
def test_renaming_moves_the_words(tw, host, store, boxes, ask, unscaled, custom_n, target, target_n, notice, expected):
    positions = {"A": words("a", target_n)} if target_n is not None else {"A": ["x"]}
    t = host.tarnwick(settings(positions, custom="C", words=words("c", custom_n)))
    t.active_position.set("C")
    custom_list = t.position_words["C"]
    ask.answers = [target]
    seen = {}

    def rename(t):
        edit_name_button(t).invoke()
        seen["area"] = [r[1] for r in list_area(t) if r[0] == "row"]
        seen["box"] = t.custom_checkbox.cget("text")
        seen["checked"] = checked(t)

    def box_twice(t):
        t.custom_checkbox.invoke()
        seen["after untick"] = t.shown_position.get()
        t.custom_checkbox.invoke()

    run_window(t, [rename, box_twice, close_request])
    kinds = [k for k, _, _ in boxes.shown]
    assert kinds == (["askyesno"] if target == "A" else []) + (["showinfo"] if notice else [])
    assert t.custom_position == target and seen["box"] == target
    assert t.position_words[target] == expected
    if custom_n:
        assert "C" not in t.position_words and t.position_words[target] is not custom_list
    else:
        assert t.position_words["C"] == []
    assert "C" not in t.position_vars and seen["checked"] == {target}
    assert t.shown_position.get() == target and t.active_position.get() == target
    assert seen["area"] == expected
    assert seen["after untick"] == ""
    assert t.positions == ([] if target == "A" else ["A"])
    assert stored(store) == (target, expected, {}) and len(store.calls) == 1


def test_renaming_a_position_that_is_not_shown(tw, host, store, boxes, ask, unscaled, caplog):
    t = host.tarnwick(settings({"A": ["a1", "a2"]}, custom="C", words=["c1"]))
    t.active_position.set("A")
    ask.answers = ["D"]
    seen = {}

    def rename(t):
        before = t.inner_frame.winfo_children()
        caplog.clear()
        edit_name_button(t).invoke()
        seen["same widgets"] = t.inner_frame.winfo_children() == before
        seen["logs"] = [r.getMessage() for r in caplog.records]

    with caplog.at_level("INFO"):
        run_window(t, [rename, close_request])
    # the new name, then the active and the shown position
    new_name, active, shown = seen["logs"]
    assert new_name.endswith("D") and active.endswith("A") and shown.endswith("A") and active != shown
    assert t.custom_position == "D" and t.position_words["D"] == ["c1"]
    assert t.shown_position.get() == "A" and t.active_position.get() == "A"
    assert seen["same widgets"]
    assert stored(store) == ("D", ["c1"], {})


# ---- word editing


def custom_settings(custom_words, replacements=None):
    return settings({"A": ["a1"]}, custom="C", words=custom_words, replacements=replacements or {})


def open_custom(t):
    t.active_position.set("C")


def warning_of(t, boxes, text, method="is_word_valid"):
    """The warning that a validation rule shows for `text`."""
    n = len(boxes.shown)
    assert getattr(t, method)(text) is False
    shown = boxes.shown.pop()
    assert len(boxes.shown) == n
    return shown


W107, W108 = words("w", 107), words("w", 108)


@pytest.mark.parametrize("start, typed, expected, refusal, entry_after", [
    (["a"], "b", ["a", "b"], None, ""),
    (["a"], "a", ["a"], None, "a"),              # listed already: unchanged, still stored
    (["a"], "", ["a"], None, ""),
    (["a"], "bad!", ["a"], "invalid", "bad!"),
    (W107, "new", W107 + ["new"], None, ""),     # the 108th word is taken
    (W108, "new", W108, "full", "new"),
    (W108, "", W108, "full", ""),
    (W108, "w1", W108, "full", "w1"),
    (W108, "bad!", W108, "invalid", "bad!"),     # validation comes first
])
def test_adding_words(tw, host, store, boxes, unscaled, start, typed, expected, refusal, entry_after):
    t = host.tarnwick(custom_settings(list(start)))
    open_custom(t)
    seen = {}

    def add(t):
        add_word(t, typed)
        seen["entry"] = input_row(t)[0].get()
        seen["rows"] = [r[1] for r in list_area(t) if r[0] == "row"]

    run_window(t, [add, close_request])
    assert t.position_words["C"] == expected
    assert seen["rows"] == expected and seen["entry"] == entry_after
    invalid = warning_of(t, boxes, "bad!")
    if refusal is None:
        assert boxes.shown == []
        assert stored(store) == ("C", expected, {}) and len(store.calls) == 1
    else:
        (shown,) = boxes.shown
        assert store.calls == []
        assert shown == invalid if refusal == "invalid" else (shown[1] == invalid[1] and shown[2] != invalid[2])


def test_the_input_row(tw, host, store, boxes, unscaled):
    t = host.tarnwick(custom_settings(["a"]))
    open_custom(t)
    seen = {}

    def look(t):
        t.window.update_idletasks()
        frame = t.inner_frame.winfo_children()[0]
        row = frame.winfo_children()[0]
        entry, button = input_row(t)
        seen["classes"] = [w.winfo_class() for w in (frame, row, entry, button)]
        seen["packs"] = [{k: w.pack_info()[k] for k in keys} for w, keys in (
            (frame, ("pady", "fill", "anchor")),
            (row, ("pady", "anchor")),
            (entry, ("side", "fill", "expand", "padx")),
            (button, ("side", "padx")))]
        seen["colours"] = {w.cget(o) for w in (frame, row, entry) for o in ("bg", "highlightbackground")}
        seen["list colour"] = rows(t)[0].cget("bg")
        seen["entry"] = (entry.cget("width"), entry.get())
        seen["heights"] = (entry.winfo_height(), button.winfo_height())

    run_window(t, [look, close_request])
    assert seen["classes"] == ["Frame", "Frame", "Entry", "Button"]
    assert seen["packs"] == [
        {"pady": 0, "fill": "x", "anchor": "w"},
        {"pady": 15, "anchor": "w"},
        {"side": "left", "fill": "x", "expand": 0, "padx": (0, 5)},
        {"side": "left", "padx": (5, 0)},
    ]
    assert seen["colours"] == {seen["list colour"]}
    assert seen["entry"] == (13, "")                       # about 120 pixels of the default font
    assert all(30 <= h <= 40 for h in seen["heights"])     # both stand about 35 pixels high


def test_adding_the_first_word_of_a_position_without_a_list(tw, host, store, boxes, unscaled):
    t = host.tarnwick(custom_settings([]))
    open_custom(t)
    del t.position_words["C"]
    run_window(t, [lambda t: add_word(t, "w"), close_request])
    assert t.position_words["C"] == ["w"]
    assert stored(store) == ("C", ["w"], {})


MAP = {"a": ["x"], "zz": ["q"]}


@pytest.mark.parametrize("row, answer, expected_words, expected_map", [
    (0, "c", ["c", "b"], {"c": ["x"]}),           # texts move; unlisted entries go
    (0, "b", ["b", "b"], {"b": ["x"]}),           # into a listed word: twice, no warning
    (1, "a", ["a", "a"], {"a": ["x"]}),           # a word without texts leaves the other's entry
    (0, None, ["a", "b"], MAP),                   # cancelled
    (0, "a", ["a", "b"], MAP),                    # the old word
    (0, "", ["a", "b"], MAP),
    (0, "bad!", ["a", "b"], MAP),                 # refused: nothing stored
])
def test_editing_words(tw, host, store, boxes, ask, unscaled, caplog, row, answer, expected_words, expected_map):
    host_settings = custom_settings(["a", "b"], MAP)
    host_map = host_settings["custom_vocabulary"]["replacements"]
    t = host.tarnwick(host_settings)
    open_custom(t)
    ask.answers = [answer]
    seen = {}

    def edit(t):
        caplog.clear()
        press_row(t, row, 0)
        seen["rows"] = [r[1] for r in list_area(t) if r[0] == "row"]
        seen["logs"] = [r.getMessage() for r in caplog.records]

    with caplog.at_level("INFO"):
        run_window(t, [edit, close_request])
    assert ask.calls[0][2] == [("initialvalue", ["a", "b"][row]), ("parent", t.window)]
    assert t.position_words["C"] == expected_words and seen["rows"] == expected_words
    assert t.custom_map == expected_map
    assert all(host_map[k] == v for k, v in MAP.items())   # the filter leaves the host's object alone
    assert (t.custom_map is host_map) == (expected_map is MAP)
    if answer == "bad!":
        assert [k for k, _, _ in boxes.shown] == ["showwarning"] and store.calls == []
    else:
        assert boxes.shown == [] and len(store.calls) == 1
        assert stored(store) == ("C", expected_words, expected_map)
    if expected_map is MAP:
        assert seen["logs"] == []
    else:
        # the mapping after the move and the word list, then the mapping kept
        old = ["a", "b"][row]
        moved = {**MAP, **({answer: MAP[old]} if MAP.get(old) else {})}
        before, after = seen["logs"][:2]
        assert str(moved) in before and before.endswith(str(expected_words))
        assert after.endswith(str(expected_map)) and after != str(expected_map)


@pytest.mark.parametrize("yes", [True, False])
def test_deleting_words(tw, host, store, boxes, unscaled, yes):
    t = host.tarnwick(custom_settings(["a", "b", "a"], {"a": ["x"], "b": ["y"]}))
    open_custom(t)
    boxes.answers = [yes]
    seen = {}

    def delete(t):
        press_row(t, 2, 1)
        seen["rows"] = [r[1] for r in list_area(t) if r[0] == "row"]

    run_window(t, [delete, close_request])
    expected_words = ["b", "a"] if yes else ["a", "b", "a"]
    expected_map = {"b": ["y"]} if yes else {"a": ["x"], "b": ["y"]}
    assert [k for k, _, _ in boxes.shown] == ["askyesno"]
    assert t.position_words["C"] == expected_words and seen["rows"] == expected_words
    assert t.custom_map == expected_map
    assert stored(store) == ("C", expected_words, expected_map) and len(store.calls) == 1


@pytest.mark.parametrize("answer, expected", [
    (" x , y ", ["x", "y"]),
    (" x \uff0c y ", ["x", "y"]),                                        # the alternative separator
    ("abcdefghij,klmnopqrst,uvwxyzABCDEFGH", ["abcdefghij", "klmnopqrst", "uvwxyzAB"]),  # 30 characters
    (" , ,   ", []),                                                   # every piece dropped
    ("None, z", ["z"]),                                                # the refused text
    ("z,z", ["z", "z"]),
    ("", []),
    (None, "unchanged"),                                               # cancelled: nothing stored
    ("x!y", "refused"),
])
def test_replacement_texts(tw, host, store, boxes, ask, unscaled, answer, expected):
    t = host.tarnwick(custom_settings(["a", "b"], {"a": ["p", "q"]}))
    open_custom(t)
    ask.answers = [answer]
    seen = {}

    def replace(t):
        before = t.inner_frame.winfo_children()
        press_row(t, 0, 2)
        seen["same widgets"] = t.inner_frame.winfo_children() == before

    run_window(t, [replace, close_request])
    assert ask.calls[0][2] == [("initialvalue", "p,q"), ("parent", t.window)]
    assert seen["same widgets"]
    if expected in ("unchanged", "refused"):
        assert t.custom_map == {"a": ["p", "q"]} and store.calls == []
        assert [k for k, _, _ in boxes.shown] == (["showwarning"] if expected == "refused" else [])
        return
    assert t.custom_map == {"a": expected} and boxes.shown == []
    assert stored(store) == ("C", ["a", "b"], {"a": expected}) and len(store.calls) == 1


def word_gone_then(which):
    def act(t):
        t.position_words["C"].remove("a")     # the row still shows it
        press_row(t, 0, which)

    return act


def rename_without_a_name(t):
    del t.custom_position
    edit_name_button(t).invoke()


@pytest.mark.parametrize("act, error, entry, scaling_asked", [
    (word_gone_then(0), ValueError, ("Tarnwick.edit_tarnwick", 406), True),
    (word_gone_then(1), ValueError, ("Tarnwick.delete_tarnwick", 422), False),
    # the initial value is read with the question's arguments, after the scaling test
    (rename_without_a_name, AttributeError, ("Tarnwick.edit_custom_name", 259), True),
])
def test_a_failing_step_reaches_the_callback_report(
        tw, host, store, boxes, ask, unscaled, act, error, entry, scaling_asked):
    t = host.tarnwick(custom_settings(["a", "b"]))
    open_custom(t)
    ask.answers = ["c"]
    calls = []

    def step(t):
        display_scaling.CALLS.clear()
        act(t)
        calls.extend(display_scaling.CALLS)

    run_window(t, [step, close_request])
    (exc,) = host.reports
    assert isinstance(exc, error)
    assert module_entries(exc)[-1] == entry
    assert calls == (["scaling_enabled"] if scaling_asked else [])
    assert store.calls == []


# ---- the text questions


def ask_everything(t):
    """Every text question of the window, in turn: add the custom position,
    rename it, edit a word, edit its replacement texts."""
    t.add_custom_button.invoke()
    edit_name_button(t).invoke()
    add_word(t, "w")
    press_row(t, 0, 0)
    press_row(t, 0, 2)


@pytest.mark.parametrize("enabled", [True, False])
def test_the_questions_go_to_the_dialog_of_the_scaling(tw, host, store, boxes, ask, scaling, enabled):
    scaling(enabled, 1.5)
    t = host.tarnwick(settings({"A": ["a1"]}))
    ask.answers = ["C", None, None, None]
    run_window(t, [ask_everything, close_request])
    assert {kind for kind, _, _ in ask.calls} == {"custom" if enabled else "toolkit"}
    (_, add_args, add_kw), (_, rename_args, rename_kw), (_, edit_args, edit_kw), (_, repl_args, repl_kw) = ask.calls
    assert add_kw == [("parent", t.window)]
    assert rename_kw == [("initialvalue", "C"), ("parent", t.window)]
    assert edit_kw == [("initialvalue", "w"), ("parent", t.window)]
    assert repl_kw == [("initialvalue", ""), ("parent", t.window)]
    for args in (add_args, rename_args, edit_args, repl_args):
        assert len(args) == 2 and all(isinstance(a, str) and a for a in args)
    assert add_args[1] == rename_args[1] and add_args[0] != rename_args[0]   # one prompt, two titles
    assert len({add_args, edit_args, repl_args}) == 3


def on_dialog(t, action, text=None):
    """Answer the module's own dialog, once it is open over the window."""
    def act():
        dialogs = [w for w in t.window.winfo_children() if isinstance(w, tkinter.Toplevel)]
        if not dialogs:
            t.window.after(20, act)
            return
        (dialog,) = dialogs
        entry = [w for w in dialog.winfo_children() if w.winfo_class() == "Entry"][0]
        if action == "submit":
            entry.delete(0, "end")
            entry.insert(0, text)
            [w for w in dialog.winfo_children() if w.winfo_class() == "Button"][0].invoke()
        elif action == "close":
            dialog.tk.call(dialog.protocol("WM_DELETE_WINDOW"))
        else:
            t.window.destroy()       # the dialog goes with its parent

    t.window.after(30, act)


@pytest.mark.parametrize("question, action, text, check", [
    ("add", "close", None, lambda t, s: t.custom_position is None and s == []),
    ("rename", "close", None, lambda t, s: t.custom_position == "C" and s == []),
    ("rename", "submit", "D", lambda t, s: t.custom_position == "D" and s[-1][1] == "D"),
    ("edit", "submit", "v", lambda t, s: t.position_words["C"] == ["v", "b"] and len(s) == 1),
    ("edit", "close", None, lambda t, s: t.position_words["C"] == ["a", "b"] and len(s) == 1),
    ("replace", "close", None, lambda t, s: t.custom_map == {"a": ["p", "q"]} and len(s) == 1),
    ("replace", "submit", "", lambda t, s: t.custom_map == {"a": []} and len(s) == 1),
    # the window went while the dialog asked: no answer, nothing wiped or stored
    ("replace", "parent", None, lambda t, s: t.custom_map == {"a": ["p", "q"]} and s == []),
])
def test_the_module_dialog_answers_the_window(tw, host, store, boxes, scaling, question, action, text, check):
    scaling(True, 1)
    custom = question != "add"
    t = host.tarnwick(custom_settings(["a", "b"], {"a": ["p", "q"]}) if custom else settings({"A": ["a1"]}))
    open_custom(t)

    def ask_it(t):
        on_dialog(t, action, text)
        if question == "add":
            t.add_custom_button.invoke()
        elif question == "rename":
            edit_name_button(t).invoke()
        else:
            press_row(t, 0, 0 if question == "edit" else 2)

    run_window(t, [ask_it] if action == "parent" else [ask_it, close_request])
    assert check(t, store.calls)
    assert boxes.shown == [] and not host.reports


def test_the_handlers_the_window_is_given(tw, host, store, boxes, ask, unscaled, toolkit):
    t = host.tarnwick(settings({"A": ["a1"]}))
    ask.answers = ["C", "D", "v", "x"]
    seen = {}

    def break_the_box(t):
        seen["checked"] = checked(t)
        del t.position_vars["D"]
        t.custom_checkbox.invoke()

    run_window(t, [ask_everything, break_the_box, close_request])
    qual = "tessaly_lib.voice_dictation.tarnwick."
    (made,) = toolkit.functions(".add_custom_checkbox_for_position.lambda6")
    (renamed,) = toolkit.functions(".edit_custom_name.lambda7")
    adders = toolkit.functions(".add_new_tarnwick_entry.lambda9")
    assert made.__qualname__ == qual + "Tarnwick.add_custom_checkbox_for_position.lambda6"
    assert made.__defaults__ == ("C",) and renamed.__defaults__ == ("D",)
    assert adders and all(f.__defaults__ is None for f in adders)
    # the custom box's command reads the name from its closure when clicked
    (exc,) = host.reports
    assert isinstance(exc, KeyError)
    assert module_entries(exc)[-1] == ("Tarnwick.edit_custom_name.lambda7", 303)
    assert t.position_words["D"] == ["v"] and t.custom_map == {"v": ["x"]}
