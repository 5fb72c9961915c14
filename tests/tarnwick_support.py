"""The host's side of the vocabulary window in tests.

`run_window` opens the window with `config_tarnwick` and drives it from
`after` callbacks while the call waits; a watchdog destroys the window so a
test never hangs. The fixtures rebind the module's outside parties (message
boxes, the store) and show the host's main window, as the application does.
Import the fixtures into a test module by name.
"""
import copy
import tkinter
import traceback
import types

import pytest

from tessaly_lib.voice_dictation import tarnwick
from waits import DEADLINE

STEP_MS = 15
WATCHDOG_MS = int(DEADLINE * 1000)
PREFIX = "tessaly_lib.voice_dictation.tarnwick."


# ---------------------------------------------------------------- fixtures


class Host:
    """The host's main window and the callback failures Tk reported."""

    def __init__(self, root):
        self.root = root
        self.reports = []

    def report(self, exc_type, exc, tb):
        self.reports.append(exc)

    def tarnwick(self, settings):
        return tarnwick.Tarnwick(settings, self.root)


@pytest.fixture
def host(tk_root):
    """The host's main window, shown, with Tk's callback report recorded."""
    h = Host(tk_root)
    tk_root.deiconify()
    tk_root.report_callback_exception = h.report
    yield h
    del tk_root.report_callback_exception
    tk_root.withdraw()
    tk_root.update()


class Store:
    """Stands in for the host's store_custom_vocabulary."""

    def __init__(self):
        self.calls = []
        self.error = None

    def __call__(self, store_key, custom_position, words_json, map_json):
        self.calls.append((store_key, custom_position, words_json, map_json))
        if self.error is not None:
            raise self.error


@pytest.fixture
def store(monkeypatch):
    s = Store()
    monkeypatch.setattr(tarnwick, "store_custom_vocabulary", s)
    return s


class MessageBoxes:
    """Stands in for tkinter.messagebox: records every box; askyesno answers
    from `answers` (True when it runs out)."""

    def __init__(self):
        self.shown = []
        self.answers = []

    def _box(kind):
        def show(self, title=None, message=None, **options):
            self.shown.append((kind, title, message))
            if kind == "askyesno":
                return self.answers.pop(0) if self.answers else True
            return "ok"

        return show

    showinfo = _box("showinfo")
    showwarning = _box("showwarning")
    showerror = _box("showerror")
    askyesno = _box("askyesno")
    askokcancel = _box("askokcancel")
    askquestion = _box("askquestion")
    del _box


@pytest.fixture
def boxes(monkeypatch):
    b = MessageBoxes()
    monkeypatch.setattr(tarnwick, "messagebox", b)
    return b


class Toolkit:
    """The module's toolkit globals with widgets that record the function
    objects they are handed (commands, bindings, close-request handlers) and
    the geometry texts; `screen` overrides the reported screen size."""

    def __init__(self):
        self.commands = []  # (widget class name, text, command) as made or configured
        self.bindings = []  # (sequence, function)
        self.protocols = []  # (name, function)
        self.geometries = []
        self.screen = None
        kit = self

        def recording(base):
            class W(base):
                def __init__(self, *args, **kw):
                    super().__init__(*args, **kw)
                    if "command" in kw:
                        kit.commands.append((base.__name__, kw.get("text"), kw["command"]))

                def configure(self, cnf=None, **kw):
                    if "command" in kw:
                        kit.commands.append((base.__name__, self.cget("text"), kw["command"]))
                    return super().configure(cnf, **kw)

                config = configure

            W.__name__ = base.__name__
            return W

        class Canvas(tkinter.Canvas):
            def bind(self, sequence=None, func=None, add=None):
                kit.bindings.append((sequence, func))
                return super().bind(sequence, func, add)

        class Toplevel(tkinter.Toplevel):
            def protocol(self, name=None, func=None):
                kit.protocols.append((name, func))
                return super().protocol(name, func)

            def geometry(self, newGeometry=None):
                kit.geometries.append(newGeometry)
                return super().geometry(newGeometry)

            def winfo_screenwidth(self):
                return kit.screen[0] if kit.screen else super().winfo_screenwidth()

            def winfo_screenheight(self):
                return kit.screen[1] if kit.screen else super().winfo_screenheight()

        tk = types.ModuleType("tkinter")
        tk.__dict__.update(vars(tkinter))
        tk.Button = recording(tkinter.Button)
        tk.Checkbutton = recording(tkinter.Checkbutton)
        self.tk = tk
        self.Canvas = Canvas
        self.Toplevel = Toplevel

    def functions(self, qualname_end):
        """The recorded function objects whose qualified name ends so."""
        found = [f for _, _, f in self.commands if getattr(f, "__qualname__", "").endswith(qualname_end)]
        found += [f for _, f in self.bindings + self.protocols if getattr(f, "__qualname__", "").endswith(qualname_end)]
        return found


@pytest.fixture
def toolkit(monkeypatch):
    kit = Toolkit()
    monkeypatch.setattr(tarnwick, "tk", kit.tk)
    monkeypatch.setattr(tarnwick, "Canvas", kit.Canvas)
    monkeypatch.setattr(tarnwick, "Toplevel", kit.Toplevel)
    return kit


# ---------------------------------------------------------------- driving


def alive(widget):
    try:
        return bool(widget.winfo_exists())
    except tkinter.TclError:
        return False


class Run:
    def __init__(self):
        self.steps_done = 0
        self.error = None
        self.watchdog = False
        self.left_open = False


def run_window(t, steps, watchdog_ms=WATCHDOG_MS):
    """Call t.config_tarnwick() and run `steps` (callables taking t) one after
    another while it waits. The last step must end the window. A step that
    raises ends the window and the error is raised here; so is a window left
    open after the last step. Returns the Run."""
    root = t.parent_window
    run = Run()
    pending = []

    def end():
        window = getattr(t, "window", None)
        if window is not None and alive(window):
            window.destroy()

    def watchdog():
        run.watchdog = True
        end()

    def check_closed():
        if alive(t.window):
            run.left_open = True
            end()

    def step(i):
        if not alive(t.window):
            return
        if i == len(steps):
            pending.append(root.after(300, check_closed))
            return
        try:
            t.window.update_idletasks()
            steps[i](t)
            run.steps_done = i + 1
        except BaseException as e:  # noqa: B902 - handed to the test below
            run.error = e
            end()
            return
        pending.append(root.after(STEP_MS, step, i + 1))

    pending.append(root.after(watchdog_ms, watchdog))
    pending.append(root.after(STEP_MS, step, 0))
    try:
        t.config_tarnwick()
    finally:
        for a in pending:
            root.after_cancel(a)
        end()
    if run.error is not None:
        raise run.error
    if run.watchdog:
        pytest.fail("the vocabulary window was still open after %g s, when the watchdog fired" % (watchdog_ms / 1000))
    if run.left_open:
        pytest.fail("the vocabulary window stayed open after the last step")
    return run


def close_request(t):
    """The window manager's close button: the window's WM_DELETE_WINDOW handler."""
    t.window.tk.call(t.window.protocol("WM_DELETE_WINDOW"))


def save(t):
    t.save_button.invoke()


def module_entries(exc):
    """(qualified name without the module prefix, line) of the module's
    traceback entries of exc, outermost first."""
    return [
        (f.name[len(PREFIX):], f.lineno)
        for f in traceback.extract_tb(exc.__traceback__)
        if f.name.startswith(PREFIX)
    ]


def list_area(t):
    """What the list area shows, child by child of inner_frame:
    ("label", text), ("row", word, button texts), ("separator",), ("input",)
    or ("other", class)."""
    out = []
    for w in t.inner_frame.winfo_children():
        cls = w.winfo_class()
        kids = w.winfo_children()
        if cls == "Label":
            out.append(("label", w.cget("text")))
        elif cls == "TSeparator":
            out.append(("separator",))
        elif any(k.winfo_class() == "Entry" for k in _descendants(w)):
            out.append(("input",))
        elif cls == "Frame" and kids and kids[0].winfo_class() == "Label":
            out.append(("row", kids[0].cget("text"), [k.cget("text") for k in kids[1:]]))
        else:
            out.append(("other", cls))
    return out


def _descendants(w):
    for k in w.winfo_children():
        yield k
        yield from _descendants(k)


def checked(t):
    """The positions whose variable in position_vars is true."""
    return {p for p, v in t.position_vars.items() if v.get()}


def settings(positions, custom=None, words=None, replacements=None):
    """A host settings mapping made of fresh copies of the given values (the
    constructor writes the custom entry into the position map)."""
    positions = copy.deepcopy(positions)
    words, replacements = copy.deepcopy(words), copy.deepcopy(replacements)
    s = {"store_key": "vocab-test", "vocabulary": {"positions": positions}}
    if custom is not None or words is not None:
        s["custom_vocabulary"] = {
            "position": custom if custom is not None else "",
            "words": words if words is not None else [],
            "replacements": replacements if replacements is not None else {},
        }
    return s
