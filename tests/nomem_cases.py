"""The entry points of the four modules as the memory-exhaustion test makes
them, and the child process that makes one of them under failing allocations:

    python nomem_cases.py NAME START RUNS

For each allocation point k from START on, the child sets up the entry point's
case, makes the call with the interpreter's allocators failing from the k-th
allocation on, for a run of that many allocations (RUNS: "64,1", the long run
first, so that an error path that has never run before meets it), then makes
the same call again with memory back. It stops after the call's last
allocation point, or at LIMIT, and prints for the test:

    nomem: try K N           the attempt about to be made
    nomem: fault K N TEXT    what went wrong in it (that run length is then dropped)
    nomem: done POINTS HIT   POINTS allocation points swept, HIT attempts met a failing allocation

Faults: an exception chain or a reported text (log lines, printed lines,
unraisable and thread reports, Tk's callback reports) with the SystemError of
a C function that returned NULL without an exception or a result with one; a
wrong result where the case is exact; what must hold of the set-up's objects
right after the call (no lock held, no session that reads as open without
one) not holding; a worker's iteration that neither got its work done nor
reported an error; a next call that fails or leaves something else than the
second of two unhindered calls; a MemoryError that stays alive afterwards.

A crash ends the child, and the last `try` names the attempt; faulthandler
writes every thread's stack to stderr first. A child that hangs is sent
SIGABRT by the test, with the same effect.

A case is a function registered with @case that sets up a call and returns it
(no arguments), and optionally what the call leaves behind (a function of its
result, which may assert). Options: fresh (the call after a hindered one gets a
set-up of its own, since the call uses up or changes its set-up), exact (a
result returned under failing allocations must be the right one), worker (the
call is a worker's loop, run for one iteration on a thread of its own with the
allocations failing from its first sleep on; a third function returned says
whether the iteration got its work done).
"""
import _thread
import copy
import datetime
import faulthandler
import gc
import json
import os
import sys
import tempfile
import threading
import traceback
import types
import wave

try:
    import _testcapi
except ImportError:  # the test skips without it
    _testcapi = None

LIMIT = 300
RUNS = (64, 1)

# What the interpreter says of a C function that returned NULL without an
# exception, or a result with one.
SYSTEM_ERROR_TEXTS = ("returned NULL without setting", "returned a result with an exception set",
                      "error return without exception set")

# CPython 3.10 makes a code object's inline caches once, after the code has
# run some number of times, and when it cannot allocate them it ends the frame
# with NULL and no exception: an attempt that meets that alone is made again.
ONE_TIME_FAULT = "_PyEval_EvalFrameDefault returned NULL without setting an exception"

CASES = {}


class Case:
    def __init__(self, name, make, fresh, exact, worker):
        self.name, self.make, self.fresh, self.exact, self.worker = name, make, fresh, exact, worker

    def setup(self):
        made = self.make()
        made = (made,) if callable(made) else tuple(made)
        call, outcome, finished = made + (None,) * (3 - len(made))
        return call, outcome or (lambda result: result), finished


def case(name, fresh=False, exact=False, worker=False):
    def register(make):
        CASES[name] = Case(name, make, fresh, exact, worker)
        return make
    return register


class StopWorker(BaseException):
    """Ends a worker's loop at a sleep; no guard of the modules catches it."""


# ---------------------------------------------------------------- what the process reports

# Exceptions and texts the hooks and the stand-ins were handed during one
# attempt. Emptied after each: a MemoryError kept alive is one the
# interpreter cannot hand out again when memory runs out.
REPORTS = []

# What must hold of the objects the set-ups made as soon as a hindered call
# is over, before the next call could mend it (functions that assert).
INVARIANTS = []


def record_unraisable(unraisable):
    REPORTS.append(unraisable.exc_value)


def record_thread_end(args):
    if not issubclass(args.exc_type, StopWorker):
        REPORTS.append(args.exc_value)


def chain(exc):
    seen = []
    while exc is not None and exc not in seen:
        seen.append(exc)
        exc = exc.__cause__ or exc.__context__
    return seen


def describe(exc):
    """An exception with the last entries of its traceback."""
    where = " > ".join("%s:%s" % (f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__)[-3:])
    return "%s: %s [%s]" % (type(exc).__name__, str(exc)[:200], where)


def broken(text):
    return any(t in text for t in SYSTEM_ERROR_TEXTS)


def system_error_in(item):
    """The SystemError of a NULL without an exception or a result with one,
    in an exception's chain or in a reported text, described; else None."""
    if isinstance(item, tuple):
        return next(filter(None, map(system_error_in, item)), None)
    if isinstance(item, BaseException):
        if any(isinstance(e, SystemError) and broken(str(e)) for e in chain(item)):
            return " <- ".join(describe(e) for e in chain(item))
        return None
    text = item if isinstance(item, str) else repr(item)
    return text if broken(text) else None


# ---------------------------------------------------------------- making the calls

class Clock:
    """The modules' `time`. A sleep of the calling thread takes no time (the
    clock moves on by it, so a bounded wait ends at once). The worker a case
    runs gets its window of failing allocations at its first sleep; its next
    sleep ends the iteration."""

    def __init__(self):
        self.now = 1000.0
        self.main = _thread.get_ident()
        self.worker = self.window = None
        self.armed = False
        self.sleeps = 0
        self.ahead = [False]

    def monotonic(self):
        return self.now

    def sleep(self, seconds):
        if self.armed:
            self.armed = False
            try:
                object()  # is the window still ahead of this allocation?
            except MemoryError:
                self.ahead[0] = True
            _testcapi.remove_mem_hooks()
            raise StopWorker
        ident = _thread.get_ident()
        if ident == self.main:
            self.now += seconds
            return
        self.sleeps += 1
        if ident != self.worker or self.sleeps > 1:
            raise StopWorker
        if self.window is not None:
            self.armed = True
            _testcapi.set_nomemory(*self.window)


CLOCK = Clock()


def armed(call, window):
    """Make the call with the allocations of the window (start, stop) failing.
    Returns (result, error, ahead): ahead when the allocation right after the
    call was the first to fail, so that the call ended before the window."""
    result = error = None
    ahead = False
    _testcapi.set_nomemory(*window)
    try:
        result = call()
    except BaseException as e:  # noqa: B902 - judged by the caller
        error = e
    try:
        object()
    except MemoryError:
        ahead = True
    _testcapi.remove_mem_hooks()
    return result, error, ahead


def on_worker(call, window):
    """One iteration of a worker's loop on a thread of its own, while this
    thread waits without allocating. Returns (result, error, ahead)."""
    CLOCK.window, CLOCK.sleeps, CLOCK.ahead[0] = window, 0, False
    box = [None, None]
    go, done = _thread.allocate_lock(), _thread.allocate_lock()
    go.acquire()
    done.acquire()

    def body():
        CLOCK.worker = _thread.get_ident()
        go.acquire()  # this thread is past the code that starts the worker
        try:
            box[0] = call()
        except BaseException as e:  # noqa: B902 - what ended the iteration
            box[1] = e
        finally:
            CLOCK.armed = False
            _testcapi.remove_mem_hooks()
            done.release()

    worker = threading.Thread(target=body)
    worker.start()
    go.release()
    done.acquire()
    # The allocators are swapped without a lock: no thread may still be
    # freeing memory when the next attempt swaps them.
    worker.join()
    CLOCK.worker = None
    return box[0], box[1], CLOCK.ahead[0]


def run(c, window=None):
    """Set the case up and make its call. Returns the set-up's functions and
    (result, error, ahead)."""
    call, outcome, finished = c.setup()
    if c.worker:
        made = on_worker(call, window)
    elif window is None:
        made = call(), None, False
    else:
        made = armed(call, window)
    return (call, outcome, finished) + made


def again(c, call):
    """The call made next, with memory back, and what it leaves."""
    outcome = None
    if c.fresh:
        call, outcome, _, result, error, _ = run(c)
    elif c.worker:
        result, error, _ = on_worker(call, None)
    else:
        result, error = call(), None
    if error is not None and not isinstance(error, StopWorker):
        raise error
    return result, outcome


def reference(c):
    """The first call's result, and what a second call leaves."""
    call, outcome, _, first, error, _ = run(c)
    if error is not None and not isinstance(error, StopWorker):
        raise error
    second, fresh_outcome = again(c, call)
    state = (fresh_outcome or outcome)(second)
    cleanup()
    return first, state


def stock_free_lists():
    """CPython crashes when it cannot make the pair of a dict item iterator
    (gh-152107: it frees an iterator it has not tracked yet); with pairs on
    the free list no pair is allocated."""
    pairs = [(i, i) for i in range(2000)]
    del pairs


def live_memory_errors():
    """The MemoryErrors alive after a collection. The interpreter keeps a few
    made beforehand to raise when memory is out: each one an error path leaks
    is one fewer, until raising one needs memory and the process aborts."""
    gc.collect()
    return sum(isinstance(o, MemoryError) for o in gc.get_objects())


def attempt(c, k, n, ref):
    """One hindered call and the call after it. Returns (faults, hit, ahead)."""
    faults = []
    stock_free_lists()
    call, outcome, finished, result, error, ahead = run(c, (k, k + n))
    escaped = error is not None and not isinstance(error, StopWorker)
    hit = escaped or not ahead
    reports = REPORTS + background_errors() + ([error] if escaped else [])
    REPORTS.clear()
    for holds in INVARIANTS:
        try:
            holds()
        except AssertionError as e:
            faults.append("right after the call under failing allocations: %s" % e)
    if ref[0] is None:  # a worker's reference, made once the first attempt has been
        ref[0] = reference(c)
    first, state = ref[0]
    found = next(filter(None, map(system_error_in, reports)), None)
    if found:
        faults.append("under failing allocations: " + found)
    if not escaped and c.exact and result != first:
        faults.append("under failing allocations it returned %r, not %r" % (result, first))
    if c.worker and hit and not escaped and not finished():
        if not any(isinstance(r, tuple) and r[0] == "error" for r in reports):
            faults.append("the iteration stopped short without reporting an error")
    error = reports = None
    try:
        result, fresh_outcome = again(c, call)
        left = (fresh_outcome or outcome)(result)
    except BaseException as e:  # noqa: B902 - the fault
        faults.append("the next call failed: " + describe(e))
    else:
        if left != state:
            faults.append("the next call left %s, not %s" % (repr(left)[:400], repr(state)[:400]))
    cleanup()
    return faults, hit, ahead and not escaped


# ---------------------------------------------------------------- Tk

ROOT = None
HANDLERS = {}  # qualified name less the module's -> the last such function a widget was given


def tk_root():
    global ROOT
    if ROOT is None:
        import tkinter

        ROOT = tkinter.Tk()
        ROOT.withdraw()
        ROOT.report_callback_exception = lambda kind, exc, tb: REPORTS.append(exc)
        # A callback whose failure cannot even be reported is a Tcl background
        # error, which Tk shows in a dialog that waits for the user.
        ROOT.tk.eval("proc bgerror {message} {lappend ::background_errors $message}")
    return ROOT


def background_errors():
    if ROOT is None:
        return []
    errors = ROOT.tk.eval("if {[info exists ::background_errors]} {set ::background_errors} {}")
    ROOT.tk.eval("set ::background_errors {}")
    return [errors] if errors else []


def recording(base, module, waits=True):
    """A toolkit class whose widgets note the module's functions they are
    handed; one whose wait_window returns at once unless `waits`."""

    def note(func):
        name = getattr(func, "__qualname__", "")
        if name.startswith(module.__name__ + "."):
            HANDLERS[name[len(module.__name__) + 1:]] = func

    class Recorded(base):
        def __init__(self, *args, **kw):
            super().__init__(*args, **kw)
            note(kw.get("command"))

        def bind(self, sequence=None, func=None, add=None):
            note(func)
            return super().bind(sequence, func, add)

        def protocol(self, name=None, func=None):
            note(func)
            return super().protocol(name, func)

        if not waits:
            def wait_window(self, window=None):
                return None

    Recorded.__name__ = base.__name__
    return Recorded


def scope(func):
    """A function object's closure as {name: value}."""
    names, *cells = func.__closure__
    return {n: c.cell_contents for n, c in zip(names, cells)}


def alive(widget):
    try:
        return bool(widget.winfo_exists())
    except Exception:  # noqa: BLE001 - a widget whose interpreter is gone
        return False


def texts(widget):
    """The texts a widget and its children show."""
    out = []
    for w in [widget] + widget.winfo_children():
        try:
            out.append(str(w.cget("text")))
        except Exception:  # noqa: BLE001 - a widget without a text
            out.append(w.winfo_class())
    return tuple(out)


def cleanup():
    """What one attempt made goes: its windows, the records of the stand-ins."""
    for parent in (globals().get("HOST"), globals().get("DIALOG_PARENT")):
        if parent is not None:
            for w in parent.winfo_children():
                w.destroy()
    REPORTS.clear()
    del INVARIANTS[:]
    del PRINTED[:]
    del STORED[:]
    del UNSTARTED[:]


# ================================================================ velquist

def velquist_env():
    import tkinter

    import display_scaling
    from tessaly_lib.account import velquist

    global VQ, SCALING, DIALOG_PARENT
    VQ, SCALING = velquist, display_scaling
    tk_root()
    for name in ("Toplevel", "Entry", "Text", "Button"):
        setattr(velquist, name, recording(getattr(tkinter, name), velquist))
    DIALOG_PARENT = tkinter.Toplevel(ROOT)
    DIALOG_PARENT.withdraw()


class Dialog:
    """A role-prompt dialog with its widgets and its handlers by name."""

    def __init__(self, parent, scaled=False):
        SCALING.ENABLED, SCALING.SCALE = scaled, 1.25
        VQ.diy_role = VQ.diy_role_requirement = ""
        HANDLERS.clear()
        VQ.prompt_diy(parent)
        inner = scope(HANDLERS["prompt_diy.save_inputs"])  # the dialog's scope
        self.handlers = dict(HANDLERS, **{"prompt_diy." + k: v for k, v in inner.items() if callable(v)})
        self.window, self.entry = inner["diy_window"], inner["role_entry"]
        self.box, self.label = inner["role_requirement_text"], inner["count_label"]

    def fill(self, role=None, requirement=None, role_fg="grey", box_fg="grey"):
        """Put the fields in a state; None is the placeholder."""
        self.entry.delete(0, "end")
        self.entry.insert(0, VQ.role_placeholder if role is None else role)
        self.entry.config(fg=role_fg)
        self.box.delete("1.0", "end")
        self.box.insert("1.0", VQ.role_requirement_placeholder if requirement is None else requirement)
        self.box.config(fg=box_fg)
        self.label.config(text="")
        return self

    def state(self, result):
        return (result, self.entry.get(), str(self.entry.cget("fg")), self.box.get("1.0", "end-1c"),
                str(self.box.cget("fg")), str(self.label.cget("text")))


DIALOGS = {}


def dialog(name, args, scaled=False, **fill):
    """A handler of the child's dialog of that layout, the fields put as
    `fill` says (a handler that gets part of its way leaves them changed)."""
    d = DIALOGS.get(scaled) or DIALOGS.setdefault(scaled, Dialog(tk_root(), scaled))
    d.fill(**fill)
    fn = d.handlers["prompt_diy." + name]
    made = args(d)
    return lambda: fn(*made), d.state


class Words(str):
    """A text that is not an exact str: count_words takes the general path."""


@case("velquist.count_words", exact=True)
def _():
    text = Words("\u4e2d\u6587 words \u56db\u4e94\u516d x y")
    return lambda: VQ.count_words(text)


@case("velquist.change_resp_language")
def _():
    VQ.resp_language = "Chinese"
    return lambda: VQ.change_resp_language("English"), lambda r: (r, VQ.resp_language)


@case("velquist.prompt_diy")
def _():
    SCALING.ENABLED = False
    VQ.diy_role = VQ.diy_role_requirement = ""
    HANDLERS.clear()

    def outcome(result):
        window = DIALOG_PARENT.winfo_children()[-1]
        return result, sorted(HANDLERS), window.title(), len(window.winfo_children()[0].winfo_children())

    return lambda: VQ.prompt_diy(DIALOG_PARENT), outcome


for _name, _args, _fill in [
    ("update_count_label", lambda d: (d.entry, 10), dict(role="two words")),
    ("on_entry_click", lambda d: (None, d.entry, VQ.role_placeholder), {}),
    ("on_focusout", lambda d: (None, d.entry, VQ.role_placeholder), dict(role="")),
    ("limit_role_input", lambda d: (), dict(role=" ".join("w%d" % i for i in range(14)), role_fg="black")),
    ("limit_role_requirement_input", lambda d: (), dict(requirement="\u4e2d" * 360, box_fg="black")),
    # The placeholders' handlers: 1 to 4 in the scaled layout, 5 to 8 in the other.
] + [("lambda%d" % (i + 1), lambda d: (None,), dict(f, scaled=i < 4))
     for i, f in enumerate([{}, dict(role=""), {}, dict(requirement="")] * 2)]:
    case("velquist.prompt_diy." + _name, fresh=True)(
        lambda name=_name, args=_args, fill=_fill: dialog(name, args, **fill))


def closing(name):
    """save_inputs, cancel, close_window: each ends a dialog of its own."""
    d = Dialog(DIALOG_PARENT).fill("Teacher", "Explain it twice", "black", "black")
    return d.handlers["prompt_diy." + name], lambda r: (r, alive(d.window), VQ.diy_role, VQ.diy_role_requirement)


case("velquist.prompt_diy.save_inputs", fresh=True)(lambda: closing("save_inputs"))
case("velquist.prompt_diy.cancel")(lambda: closing("cancel"))
case("velquist.prompt_diy.close_window")(lambda: closing("close_window"))


# ================================================================ tarnwick

STORED = []


class Boxes:
    """tkinter.messagebox: every box is shown and every question answered yes."""

    def askyesno(self, title=None, message=None, **options):
        return True

    showinfo = showwarning = askyesno


class Asked:
    """tkinter.simpledialog: askstring answers `answer`."""

    answer = None

    def askstring(self, title, prompt, **kw):
        return self.answer


def tarnwick_env():
    import logging
    import tkinter

    from tessaly_lib.voice_dictation import tarnwick

    global TW, HOST, SHARED_HOST, ASKED

    class Host(tkinter.Toplevel):
        """The host's window: the wait for the vocabulary window ends at once."""

        def wait_window(self, window=None):
            return None

    class Lines(logging.Handler):
        def emit(self, record):
            REPORTS.append(record.getMessage())

    TW, ASKED = tarnwick, Asked()
    HOST, SHARED_HOST = Host(tk_root()), Host(tk_root())
    HOST.withdraw()
    SHARED_HOST.withdraw()
    tarnwick.messagebox = Boxes()
    tarnwick.simpledialog = ASKED
    tarnwick.store_custom_vocabulary = lambda *args: STORED.append(args)
    tarnwick.Toplevel = recording(tkinter.Toplevel, tarnwick, waits=False)
    tarnwick.Button = recording(tkinter.Button, tarnwick)
    logging.getLogger().addHandler(Lines())
    logging.getLogger().setLevel(logging.INFO)
    # No caller lookup: frame.f_back returns None with a MemoryError set when
    # it cannot make the caller's frame object (CPython 3.11 to 3.13).
    logging._srcfile = None


def vocabulary_settings(custom=True):
    s = {"store_key": "vocab", "vocabulary": {"positions": {"A": ["a1"], "B": []}}}
    if custom:
        s["custom_vocabulary"] = {"position": "Mine", "words": ["x"], "replacements": {"x": ["ex"]}}
    return s


class Vocabulary:
    """A vocabulary window built once per child; `reset` puts its model and
    its widgets back as they were built."""

    def __init__(self, custom):
        self.t = t = TW.Tarnwick(vocabulary_settings(custom), SHARED_HOST)
        t.config_tarnwick()
        self.fields = dict(vars(t))
        self.containers = {k: copy.copy(getattr(t, k)) for k in ("positions", "position_vars", "position_checkboxes")}
        self.words = copy.deepcopy((t.position_words, t.custom_map))
        self.values = {p: v.get() for p, v in t.position_vars.items()}
        self.children = {f: set(f.winfo_children()) for f in (t.main_frame, t.inner_frame)}

    def reset(self, shown):
        t = self.t
        vars(t).clear()
        vars(t).update(self.fields, **{k: copy.copy(v) for k, v in self.containers.items()})
        t.position_words, t.custom_map = copy.deepcopy(self.words)
        for p, v in t.position_vars.items():
            v.set(self.values[p])
        t.shown_position.set(shown)
        t.active_position.set("")
        for frame, kids in self.children.items():
            for w in frame.winfo_children():
                if w not in kids:
                    w.destroy()
        return t


WINDOWS = {}


def window(custom=True, shown="", answer=None):
    """The child's vocabulary window (with the custom position "Mine", or
    without one) as built, `shown` shown, text questions answered `answer`."""
    v = WINDOWS.get(custom) or WINDOWS.setdefault(custom, Vocabulary(custom))
    ASKED.answer = answer
    return v.reset(shown)


def area(t):
    """What the list area shows, child by child."""
    return tuple(texts(w) for w in t.inner_frame.winfo_children())


def shown(t):
    """What a call leaves in the model, the store and the list area."""
    return lambda r: (r, t.custom_position, t.position_words, t.custom_map, t.positions, t.shown_position.get(),
                      {p: v.get() for p, v in t.position_vars.items()}, STORED[-1:], area(t))


def bare(active=""):
    """A Tarnwick whose window is a plain one of its own, for the calls that end it."""
    t = TW.Tarnwick(vocabulary_settings(), HOST)
    t.window = TW.Toplevel(HOST)
    t.shown_position.set(active)
    return t


@case("tarnwick.Tarnwick.__init__")
def _():
    return (lambda: TW.Tarnwick(vocabulary_settings(), HOST),
            lambda t: (t.store_key, t.positions, t.custom_position, sorted(t.position_vars), t.position_words))


@case("tarnwick.Tarnwick.config_tarnwick")
def _():
    t = TW.Tarnwick(vocabulary_settings(), HOST)
    return t.config_tarnwick, lambda r: (r, t.window_open, alive(t.window), texts(t.main_frame), area(t))


@case("tarnwick.Tarnwick.config_tarnwick.close_window")
def _():
    t = TW.Tarnwick(vocabulary_settings(), HOST)
    HANDLERS.clear()
    t.config_tarnwick()
    return HANDLERS["Tarnwick.config_tarnwick.close_window"], lambda r: (r, alive(t.window))


@case("tarnwick.Tarnwick.on_close")
def _():
    t = bare()
    return t.on_close, lambda r: (r, alive(t.window))


@case("tarnwick.Tarnwick.save_tarnwicks")
def _():
    t = bare(active="A")
    return t.save_tarnwicks, lambda r: (r, t.active_position.get(), STORED[-1:], alive(t.window))


@case("tarnwick.Tarnwick.close_tarnwicks_window")
def _():
    t = bare(active="A")
    return t.close_tarnwicks_window, lambda r: (r, STORED[-1:], alive(t.window))


@case("tarnwick.Tarnwick.update_tarnwick_view")
def _():
    t = window()
    return lambda: t.update_tarnwick_view("Mine", True), shown(t)


@case("tarnwick.Tarnwick.on_canvas_configure")
def _():
    t = window()
    event = types.SimpleNamespace(width=321)
    return (lambda: t.on_canvas_configure(event),
            lambda r: (r, t.canvas.itemcget(t.inner_window_item, "width"), t.canvas.cget("scrollregion")))


@case("tarnwick.Tarnwick.position_selected")
def _():
    t = window(shown="A")
    return t.position_selected, shown(t)


@case("tarnwick.Tarnwick.toggle_checkboxes")
def _():
    t = window()
    var = t.position_vars["A"]
    var.set(True)
    return lambda: t.toggle_checkboxes(var, "A"), shown(t)


@case("tarnwick.Tarnwick.add_custom_checkbox_for_position", fresh=True)
def _():
    t = window(custom=False, answer="Ours")
    return t.add_custom_checkbox_for_position, shown(t)


@case("tarnwick.Tarnwick.edit_custom_name", fresh=True)
def _():
    t = window(shown="Mine", answer="Ours")
    return t.edit_custom_name, shown(t)


@case("tarnwick.Tarnwick.copy_position", fresh=True)
def _():
    t = window(shown="A")
    return lambda: t.copy_position("A"), shown(t)


@case("tarnwick.Tarnwick.add_new_tarnwick_entry")
def _():
    t = window()
    return t.add_new_tarnwick_entry, lambda r: (r, area(t)[-1:])


@case("tarnwick.Tarnwick.save_new_tarnwick", fresh=True)
def _():
    import tkinter

    t = window(shown="Mine")
    entry = tkinter.Entry(HOST)
    entry.insert(0, "new word")
    outcome = shown(t)
    return lambda: t.save_new_tarnwick("new word", entry), lambda r: (outcome(r), entry.get())


@case("tarnwick.Tarnwick.edit_tarnwick", fresh=True)
def _():
    import tkinter

    t = window(shown="Mine", answer="y")
    label = tkinter.Label(HOST, text="x")
    return lambda: t.edit_tarnwick(None, label), shown(t)


@case("tarnwick.Tarnwick.delete_tarnwick", fresh=True)
def _():
    t = window(shown="Mine")
    return lambda: t.delete_tarnwick("x"), shown(t)


@case("tarnwick.Tarnwick.replace_tarnwick", fresh=True)
def _():
    t = window(shown="Mine", answer="one\uff0c two, ")
    return lambda: t.replace_tarnwick("x"), shown(t)


@case("tarnwick.Tarnwick.show_tarnwick_controls")
def _():
    t = window()
    return t.show_tarnwick_controls, lambda r: (r, texts(t.save_button), t.save_button.winfo_manager())


@case("tarnwick.Tarnwick.get_tarnwicks", exact=True)
def _():
    t = window(shown="Mine")
    t.active_position.set("Mine")
    return t.get_tarnwicks


@case("tarnwick.Tarnwick.is_word_valid", exact=True)
def _():
    t = window()
    return lambda: t.is_word_valid("hello \u4e16\u754c 42")


@case("tarnwick.Tarnwick.is_replace_word_valid", exact=True)
def _():
    t = window()
    return lambda: t.is_replace_word_valid("one,two")


@case("tarnwick.Tarnwick.update_custom_tarnwick_db")
def _():
    t = window()
    return t.update_custom_tarnwick_db, lambda r: (r, STORED[-1:])


@case("tarnwick.convert_list_to_json_str", exact=True)
def _():
    return lambda: TW.convert_list_to_json_str(["a", "\u4e2d", "b c"])


@case("tarnwick.convert_map_to_json_str", exact=True)
def _():
    return lambda: TW.convert_map_to_json_str({"a": ["b", "\u4e2d"], "c": []})


def asking():
    """custom_askstring, whose dialog is left open: its wait ends at once."""
    return TW.custom_askstring("Title", "Prompt", HOST, "initial")


@case("tarnwick.custom_askstring")
def _():
    HANDLERS.clear()
    return asking, lambda r: (r, sorted(HANDLERS))


def asking_handler(name):
    HANDLERS.clear()
    asking()
    fn = HANDLERS["custom_askstring." + name]
    inner = scope(fn)
    return fn, lambda r: (r, inner["result"], alive(inner["dialog"]))


case("tarnwick.custom_askstring.submit", fresh=True)(lambda: asking_handler("submit"))
case("tarnwick.custom_askstring.on_close")(lambda: asking_handler("on_close"))


# ================================================================ sollerin

class Log:
    """The host's log object: keeps its lines."""

    def __init__(self, name, file_name):
        self.calls = []

    def info(self, text, *values):
        self.calls.append(("info", text) + values)

    def error(self, text, *exc):
        self.calls.append(("error", text) + exc)
        REPORTS.append(("error", text) + exc)


UNSTARTED = []


class Unstarted:
    """threading.Thread for sollerin: the cases run the threads' targets themselves."""

    def __init__(self, target=None, args=(), daemon=None):
        self.target, self.args = target, args
        UNSTARTED.append(self)

    def start(self):
        return None


def message(name, payload=None):
    msg = {"header": {"name": name, "status": 20000000}}
    if payload is not None:
        msg["payload"] = payload
    return json.dumps(msg)


class Session:
    """What the scripted client library hands out: it starts and stops at
    once, calling back on the caller's thread."""

    def __init__(self, kw):
        self.kw = kw
        self.open = False
        self.sent = []

    def callback(self, name, *msg):
        return self.kw[name](*msg, *self.kw["callback_args"])

    answers = True  # whether a start is answered

    def start(self, **kw):
        self.open = True
        if Session.answers:
            self.callback("on_start", message("TranscriptionStarted", {}))

    def send_audio(self, data):
        self.sent.append(bytes(data))

    def stop(self):
        self.callback("on_completed", message("TranscriptionCompleted", {}))
        self.callback("on_close")
        self.open = False  # not when the stop failed on its way


SILENCE = b"\x01\x00" * 2000
AUDIO = bytes(range(256)) * 30  # three slices


def sollerin_env():
    # The client library is scripted here: its own start-up is not wanted.
    sys.modules.setdefault("nls", types.ModuleType("nls"))
    from tessaly_lib.voice_dictation import sollerin

    global SL
    SL = sollerin
    base = tempfile.mkdtemp(prefix="nomem-")
    os.makedirs(os.path.join(base, "resources"))
    with wave.open(os.path.join(base, "resources", "silence.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(SILENCE)
    # The fallback base is the same directory: a failed read of the base gives the same path.
    sys._MEIPASS = base
    os.chdir(base)
    sollerin.nls = types.SimpleNamespace(NlsSpeechTranscriber=lambda **kw: Session(kw))
    sollerin.time = CLOCK
    sollerin.threading = types.SimpleNamespace(Lock=threading.Lock, Thread=Unstarted)
    sollerin.create_logger = Log
    sollerin.TRIGGER_DELAY_BASE = 1


def transcriber(opened=False):
    t = SL.NlsStreamTranscriber({"zh": "key-zh", "en": "key-en"}, "tok-1", True)
    if opened:
        t.start()
    INVARIANTS.append(lambda: sound(t))
    return t


def sound(t):
    """What holds whatever a call left behind: no lock held, and no session
    that reads as open while the library's is not. True when one is open."""
    assert not t.session_lock.locked(), "session_lock is still held"
    assert not t.sentences_lock.locked(), "sentences_lock is still held"
    tr = t.transcriber
    if tr is not None and tr.started is True:
        assert tr.open, "the session reads as open, the library's is not"
        return True
    return False


def streamed(t, data):
    """After a stream: sound, and when a session is open the whole buffer went to it."""

    def outcome(result):
        if sound(t):
            assert b"".join(t.transcriber.sent).endswith(data), "the buffer did not reach the open session"
        return result

    return outcome


def due(t):
    """Both workers' times long run out."""
    t.trigger_since = t.idle_since = datetime.datetime(2000, 1, 1)


@case("sollerin.get_resource_path", exact=True)
def _():
    return lambda: SL.get_resource_path("resources/silence.wav")


@case("sollerin.generate_silence", exact=True)
def _():
    return SL.generate_silence


@case("sollerin.NlsStreamTranscriber.__init__")
def _():
    return (lambda: SL.NlsStreamTranscriber({"zh": "key-zh"}, "tok-1", True),
            lambda t: (sound(t), t.app_key, t.token, t.enabled, t.transcriber, t.sentences, t.sentence_offset,
                       bytes(t.silence_audio), t.logger.calls))


@case("sollerin.NlsStreamTranscriber.stream_transcription")
def _():
    t = transcriber()
    return lambda: t.stream_transcription(AUDIO, "a", "b"), streamed(t, AUDIO)


@case("sollerin.NlsStreamTranscriber._stream_transcription_")
def _():
    t = transcriber()
    return lambda: t._stream_transcription_(AUDIO, "a", "b"), streamed(t, AUDIO)


@case("sollerin.NlsStreamTranscriber.try_start")
def _():
    t = transcriber()
    # Open, or still starting when the library's start failed.
    return t.try_start, lambda r: (r, sound(t) or t.transcriber is not None)


@case("sollerin.NlsStreamTranscriber.start")
def _():
    t = transcriber()
    return t.start, lambda r: (r, sound(t))


@case("sollerin.NlsStreamTranscriber.stop")
def _():
    t = transcriber(opened=True)
    return t.stop, lambda r: (r, sound(t), t.transcriber)


@case("sollerin.NlsStreamTranscriber.change_language")
def _():
    t = transcriber(opened=True)
    return lambda: t.change_language("en"), lambda r: (r, sound(t), t.transcriber, t.app_key)


def session_callback(name, *msg):
    """A callback of the open session, as the library makes it."""
    t = transcriber(opened=True)
    t.sentence_listener = types.SimpleNamespace(sentence_finished=lambda position: None)
    tr = t.transcriber
    if name == "on_start":
        tr.started = False
    if name == "on_close":
        t.update_sentences(0, "last")
    name = {"on_result_chg": "on_result_changed"}.get(name, name)  # the library's keyword
    return (lambda: tr.callback(name, *msg),
            lambda r: (r, sound(t), t.transcriber is tr, t.get_sentences(), t.sentence_offset))


for _name, _msg in [
    ("on_start", (message("TranscriptionStarted", {}),)),
    ("on_error", (message("TaskFailed"),)),
    ("on_sentence_begin", (message("SentenceBegin", {"index": 1}),)),
    ("on_result_chg", (message("TranscriptionResultChanged", {"index": 1, "result": "partial"}),)),
    ("on_sentence_end", (message("SentenceEnd", {"index": 1, "result": "whole",
                                                 "stash_result": {"sentenceId": 2, "text": "next"}}),)),
    ("on_completed", (message("TranscriptionCompleted", {}),)),
    ("on_close", ()),
]:
    case("sollerin.NlsStreamTranscriber." + _name)(lambda name=_name, msg=_msg: session_callback(name, *msg))


@case("sollerin.NlsStreamTranscriber.update_sentences")
def _():
    t = transcriber()
    return lambda: t.update_sentences(2, "third", True), lambda r: (r, sound(t), t.get_sentences())


@case("sollerin.NlsStreamTranscriber.get_sentences", exact=True)
def _():
    t = transcriber()
    for i in range(3):
        t.update_sentences(i, "s%d" % i, i < 2)
    return t.get_sentences, lambda r: (r, sound(t))


@case("sollerin.NlsStreamTranscriber.set_tarnwick_list")
def _():
    t = transcriber()
    return lambda: t.set_tarnwick_list(["a", "b"]), lambda r: (r, sound(t), t.logger.calls[-1:])


@case("sollerin.NlsStreamTranscriber.stop_abandoned")
def _():
    # A start the service never answers: the wait gives up and hands the
    # session to a thread that stops it.
    t = transcriber()
    Session.answers = False
    t.try_start()
    Session.answers = True
    stopper = UNSTARTED.pop()
    tr = stopper.args[1]
    return (lambda: stopper.target(*stopper.args),
            lambda r: (stopper.target.__qualname__, r, sound(t), t.transcriber, tr.open))


@case("sollerin.NlsStreamTranscriber.send_trigger", worker=True)
def _():
    t = transcriber(opened=True)

    def iteration():
        due(t)
        return t.send_trigger()

    def outcome(result):
        sound(t)
        return result, t.trigger_since, b"".join(t.transcriber.sent).endswith(SILENCE)

    return iteration, outcome, lambda: t.trigger_since is None


@case("sollerin.NlsStreamTranscriber.actively_close", worker=True)
def _():
    t = transcriber(opened=True)

    def iteration():
        due(t)
        return t.actively_close()

    return iteration, lambda r: (r, sound(t), t.transcriber, t.idle_since), lambda: t.idle_since is None


# ================================================================ vessamor

PRINTED = []


def printed(*args, **kw):
    PRINTED.append(args)
    REPORTS.append(" ".join(map(str, args)))


class Connection:
    """The host's WebSocket connection: keeps the frames."""

    def __init__(self):
        self.sent = []
        self.closed = False

    def send(self, text):
        self.sent.append(json.loads(text))

    def close(self):
        self.closed = True


class Threads:
    """vessamor's `thread`: keeps what on_open starts."""

    def __init__(self):
        self.started = []

    def start_new_thread(self, fn, args):
        self.started.append((fn, args))
        return 1


class Segment:
    """pydub's AudioSegment, as far as convert_sample_rate uses it."""

    exported = []

    @classmethod
    def from_file(cls, path):
        return cls()

    def set_frame_rate(self, rate):
        self.rate = rate
        return self

    def export(self, path, format=None):
        Segment.exported.append((path, self.rate, format))


class FixedClock:
    """vessamor's `datetime`: one moment, so that the signed URL is the same every time."""

    @staticmethod
    def now():
        return datetime.datetime(2024, 5, 6, 7, 8, 9)


def vessamor_env():
    from tessaly_lib.voice_dictation import vessamor

    global VS, AUDIO_FILE
    VS = vessamor
    vessamor.print = printed
    vessamor.time = CLOCK
    vessamor.datetime = FixedClock
    vessamor.mediainfo = lambda path: {"sample_rate": "16000"}
    vessamor.AudioSegment = Segment
    fd, AUDIO_FILE = tempfile.mkstemp(prefix="nomem-", suffix=".pcm")
    os.write(fd, bytes(range(256)) * 50 + b"tail")  # one whole frame and a short one
    os.close(fd)


def ws_param():
    return VS.Ws_Param("app-1", "key-1", "secret-1", AUDIO_FILE)


@case("vessamor.Ws_Param.__init__")
def _():
    return ws_param, lambda p: (p.app_id, p.api_key, p.api_secret, p.audio_file, p.common_args, p.business_args)


@case("vessamor.Ws_Param.create_url", exact=True)
def _():
    return ws_param().create_url


def reply(name, *args):
    return lambda: (lambda: getattr(VS, name)(Connection(), *args), lambda r: (r, PRINTED[-1:]))


case("vessamor.on_message")(reply("on_message", json.dumps(
    {"code": 0, "sid": "s-1", "message": "success",
     "data": {"status": 1, "result": {"ws": [{"cw": [{"w": "\u4f60\u597d"}]}]}}})))
case("vessamor.on_message:error_reply")(
    reply("on_message", json.dumps({"code": 10105, "sid": "s-2", "message": "illegal access"})))
case("vessamor.on_error")(reply("on_error", ValueError("gone")))
case("vessamor.on_close")(reply("on_close", 1000, "bye"))


@case("vessamor.check_sample_rate")
def _():
    return lambda: VS.check_sample_rate(AUDIO_FILE), lambda r: (r, PRINTED[-1:])


@case("vessamor.convert_sample_rate")
def _():
    del Segment.exported[:]
    return lambda: VS.convert_sample_rate(AUDIO_FILE), lambda r: (r, Segment.exported[-1:])


@case("vessamor.on_open")
def _():
    VS.thread = threads = Threads()
    return (lambda: VS.on_open(Connection()),
            lambda r: (r, [(fn.__qualname__, args) for fn, args in threads.started[-1:]]))


@case("vessamor.on_open.run", worker=True)
def _():
    VS.thread = threads = Threads()
    VS.ws_param = ws_param()
    ws = Connection()
    VS.on_open(ws)
    (worker, args), = threads.started
    marks = []

    def iteration():
        marks.append(len(ws.sent))
        return worker(*args)

    # One iteration: the first frame goes before the first sleep, the second before the next.
    return (iteration, lambda r: (r, ws.sent[marks[-1]:], ws.closed),
            lambda: len(ws.sent) - marks[-1] == 2)


# ---------------------------------------------------------------- the child

ENVIRONMENTS = {"velquist": velquist_env, "tarnwick": tarnwick_env, "sollerin": sollerin_env,
                "vessamor": vessamor_env}


def emit(*words):
    print("nomem:", *words, flush=True)


def main(name, start, runs):
    c = CASES[name]
    faulthandler.enable()
    sys.unraisablehook = record_unraisable
    threading.excepthook = record_thread_end
    ENVIRONMENTS[name.split(".")[0]]()
    # A worker's iteration ends with an exception through the module: its
    # reference waits for the first attempt, which must meet an error path that never ran.
    ref = [None if c.worker else reference(c)]
    gc.collect()
    gc.freeze()  # what is made once per child is collected no more
    alive = live_memory_errors()
    points = hit = 0
    for k in range(start, LIMIT):
        points += 1
        end = False
        for n in list(runs):
            emit("try", k, n)
            faults, reached, ahead = attempt(c, k, n, ref)
            if sys.version_info[:2] == (3, 10) and faults and all(ONE_TIME_FAULT in f for f in faults):
                faults, reached, ahead = attempt(c, k, n, ref)
            hit += reached
            now = live_memory_errors()  # the attempt's objects are gone
            if now > alive:
                faults.append("%d more MemoryError(s) stay alive after the calls: an error path leaks them"
                              % (now - alive))
                alive = now
            for f in faults:
                emit("fault", k, n, f.replace("\n", " "))
            if faults:
                runs = [r for r in runs if r != n]
            # One failing allocation right after the call: the call has no more allocation points.
            end = end or (n == 1 and ahead)
        if end or not runs:
            break
    emit("done", points, hit)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), [int(r) for r in sys.argv[3].split(",")])
