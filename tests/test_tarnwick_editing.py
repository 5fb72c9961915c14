"""The custom position, word editing and the module's text-input dialog, as
the host sees them: real Tk windows, the message boxes and the toolkit's
text dialog scripted, the module's own dialog driven for real."""
import json
import tkinter
import tkinter.font

import pytest

import display_scaling
import vocabulary_store

WATCHDOG_MS = 5000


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
    assert "watchdog" not in seen, "the call did not return in time"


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
