"""The role-prompt dialog, driven as the host drives it: prompt_diy over the
host's main window, then events into the real Tk widgets on the virtual
screen, with Tk's callback report recorded."""
import random
import tkinter
import traceback

import pytest

import display_scaling
import tessaly_lib.account.velquist as velquist
from count_rule import python_rule, trimmed_by_the_rule

PREFIX = "tessaly_lib.account.velquist."
ROLE_PLACEHOLDER = velquist.role_placeholder  # the value the module starts with
NORMAL, PLACEHOLDER = "black", "grey"
FAMILY = "Microsoft YaHei"
VARIABLES = ("diy_role", "diy_role_requirement", "resp_language", "role_requirement_limit",
             "role_requirement_placeholder", "role_placeholder", "count_words")


def count_text(count, limit):
    return "Word count: %s (limit %s)" % (count, limit)


# ---------------------------------------------------------------- host side


def inside(widget, window):
    return str(widget).startswith(str(window) + ".")


class Kit:
    """The module's toolkit classes with widgets that record what they are
    made with and the function objects handed to them; `screen` overrides
    the screen size the window reports, `fail_destroy` makes destroy raise,
    `fail_get` makes reading a field raise."""

    def __init__(self):
        self.made = []        # (widget, options)
        self.bindings = []    # (widget, sequence, function)
        self.protocols = []   # (window, name, function)
        self.geometries = []
        self.rewrites = []    # (widget, method) for delete/insert calls
        self.screen = None
        self.fail_destroy = False
        self.fail_get = False
        kit = self

        def recording(base):
            class W(base):
                def __init__(self, master=None, **options):
                    super().__init__(master, **options)
                    kit.made.append((self, options))

                def bind(self, sequence=None, func=None, add=None):
                    kit.bindings.append((self, sequence, func))
                    return super().bind(sequence, func, add)

                def delete(self, *args):
                    kit.rewrites.append((self, "delete"))
                    return super().delete(*args)

                def insert(self, *args):
                    kit.rewrites.append((self, "insert"))
                    return super().insert(*args)

                def get(self, *args):
                    if kit.fail_get:
                        raise RuntimeError("get refused")
                    return super().get(*args)

            W.__name__ = base.__name__
            return W

        class Toplevel(tkinter.Toplevel):
            def protocol(self, name=None, func=None):
                kit.protocols.append((self, name, func))
                return super().protocol(name, func)

            def geometry(self, new=None):
                kit.geometries.append(new)
                return super().geometry(new)

            def winfo_screenwidth(self):
                return kit.screen[0] if kit.screen else super().winfo_screenwidth()

            def winfo_screenheight(self):
                return kit.screen[1] if kit.screen else super().winfo_screenheight()

            def destroy(self):
                if kit.fail_destroy:
                    raise RuntimeError("destroy refused")
                super().destroy()

        self.classes = {"Toplevel": Toplevel}
        for name in ("Entry", "Text", "Label", "Frame", "Button"):
            self.classes[name] = recording(getattr(tkinter, name))

    def of(self, cls_name, window=None):
        return [w for w, _ in self.made if type(w).__name__ == cls_name
                and (window is None or inside(w, window))]

    def options(self, widget):
        return next(o for w, o in self.made if w is widget)


class Dialog:
    """One open dialog: its widgets and the handlers the toolkit was given."""

    def __init__(self, kit, window):
        self.kit, self.window = kit, window
        self.entry, = kit.of("Entry", window)
        self.text, = kit.of("Text", window)
        self.count_label = kit.of("Label", window)[0]
        self.save_button, self.cancel_button = kit.of("Button", window)

    def bound(self, widget, sequence):
        found = [f for w, s, f in self.kit.bindings if w is widget and s == sequence]
        return found[-1]

    def functions(self):
        fs = [f for w, _, f in self.kit.bindings if inside(w, self.window)]
        fs += [f for w, _, f in self.kit.protocols if w is self.window and f.__qualname__.startswith(PREFIX)]
        fs += [self.kit.options(b)["command"] for b in (self.save_button, self.cancel_button)]
        return fs

    def scope(self):
        closure = self.bound(self.entry, "<FocusIn>").__closure__
        return dict(zip(closure[0], (cell.cell_contents for cell in closure[1:])))

    def role(self):
        return self.entry.get()

    def requirement(self):
        return self.text.get("1.0", "end-1c")

    def set_role(self, value):
        self.entry.delete(0, "end")
        self.entry.insert(0, value)

    def set_requirement(self, value):
        self.text.delete("1.0", "end")
        self.text.insert("1.0", value)

    def label(self):
        return self.count_label.cget("text")

    def close_request(self):
        self.window.tk.call(self.window.protocol("WM_DELETE_WINDOW"))

    def alive(self):
        try:
            return bool(self.window.winfo_exists())
        except tkinter.TclError:
            return False


class Host:
    def __init__(self, root, kit):
        self.root, self.kit = root, kit
        self.reports = []
        self.windows = []

    def report(self, exc_type, exc, tb):
        self.reports.append(exc)

    def open(self):
        before = set(self.root.winfo_children())
        assert velquist.prompt_diy(self.root) is None
        new = [w for w in self.root.winfo_children() if w not in before]
        self.windows += new
        window, = new
        window.update()  # the host's event loop shows the dialog
        return Dialog(self.kit, window)


@pytest.fixture(autouse=True)
def module_variables(monkeypatch):
    """Every test starts from, and gives back, the module variables it found."""
    for name in VARIABLES:
        monkeypatch.setattr(velquist, name, getattr(velquist, name))


@pytest.fixture
def kit(monkeypatch):
    k = Kit()
    for name, cls in k.classes.items():
        monkeypatch.setattr(velquist, name, cls)
    return k


@pytest.fixture
def host(tk_root, kit, scaling):
    h = Host(tk_root, kit)
    scaling(False)
    tk_root.deiconify()
    tk_root.report_callback_exception = h.report
    yield h
    kit.fail_destroy = kit.fail_get = False
    for w in h.windows:
        try:
            w.destroy()
        except tkinter.TclError:
            pass
    del tk_root.report_callback_exception
    tk_root.withdraw()
    tk_root.update()


def entries(exc):
    """(qualified name without the module prefix, line) of the module's own
    traceback entries, outermost first."""
    return [(f.name[len(PREFIX):], f.lineno) for f in traceback.extract_tb(exc.__traceback__)
            if f.name.startswith(PREFIX)]


def descendants(widget):
    for child in widget.winfo_children():
        yield child
        yield from descendants(child)


# ---------------------------------------------------------------- window


@pytest.mark.parametrize("enabled, scale, screen, text", [
    (True, 1.25, (1920, 1080), "1025x900+687+225"),
    (True, 1.5, (1920, 1080), "1150x1000+865+310"),
    (True, 1, (1920, 1080), "900x800+510+140"),
    (True, 1, (800, 600), "900x800+-50+-100"),   # larger than the scaled screen
    (False, 1.0, (1920, 1080), "800x600+560+240"),
    (False, 2.0, (1366, 768), "800x600+283+84"),  # the scale plays no part here
])
def test_size_and_position_text(host, scaling, enabled, scale, screen, text):
    scaling(enabled, scale)
    host.kit.screen = screen
    host.open()
    assert host.kit.geometries == [text]
    assert display_scaling.CALLS == ["display_scale"] + ["scaling_enabled"] * 3


@pytest.mark.parametrize("enabled, scale", [(False, 1.0), (True, 1.0), (True, 1.25), (True, 0.25)])
def test_window_takes_its_place_on_the_real_screen(host, scaling, enabled, scale):
    scaling(enabled, scale)
    d = host.open()
    d.window.update_idletasks()
    sw, sh = host.root.winfo_screenwidth(), host.root.winfo_screenheight()
    if enabled:
        w, h = int(400 + 500 * scale), int(400 + 400 * scale)
        x, y = int((sw * scale - w) // 2), int((sh * scale - h) // 2)
    else:
        w, h, x, y = 800, 600, (sw - 800) // 2, (sh - 600) // 2
    assert d.window.wm_geometry() == "%dx%d+%d+%d" % (w, h, x, y)
    assert d.window.title()
    assert str(d.window.transient()) == str(host.root)
    assert d.window.grab_current() is None


def grid_cells(frame):
    cells = {}
    for w in frame.grid_slaves():
        g = w.grid_info()
        cells[(int(g["row"]), int(g["column"]))] = (
            w.winfo_class(), int(g["columnspan"]), int(g["padx"]), int(g["pady"]), g["sticky"])
    return cells


@pytest.mark.parametrize("scaled", [False, True])
def test_layout(host, scaling, scaled):
    scaling(scaled, 1.25)
    d = host.open()
    main, = d.window.winfo_children()
    assert main.pack_info()["expand"] and main.pack_info()["fill"] == "both"
    field_cell = "Frame" if scaled else "Entry"
    assert grid_cells(main) == {
        (0, 0): ("Label", 1, 10, 1, "w"),
        (0, 1): (field_cell, 1, 10, 0, "e"),
        (1, 0): ("Label", 1, 10, 0, "w"),
        (1, 1): ("Text", 1, 10, 0, "e"),
        (3, 0): ("Label", 2, 3, 0, "w"),
        (4, 0): ("Button", 1, 10, 20, "w"),
        (4, 1): ("Button", 1, 10, 20, "e"),
    }
    if scaled:
        assert d.entry.master.master is main
        assert d.entry.pack_info()["padx"] == 4  # Tk reports the pair (4, 4) as one value
        assert str(d.entry.master.cget("background")) == "white"
        assert str(d.entry.cget("relief")) == str(d.text.cget("relief")) == "flat"
    assert d.count_label.cget("text") == "" and d.count_label.cget("anchor") == "w"
    assert (int(d.entry.cget("width")), int(d.text.cget("width")), int(d.text.cget("height"))) == (
        (50, 50, 15) if scaled else (50, 65, 25))
    if scaled:
        assert (int(d.text.cget("padx")), int(d.text.cget("pady"))) == (5, 5)
    assert [(b.cget("text"), int(b.cget("width"))) for b in (d.save_button, d.cancel_button)] == [
        ("Save", 10), ("Cancel", 10)]
    assert [int(lbl.cget("width")) for lbl in host.kit.of("Label")[1:]] == [20, 20]


@pytest.mark.parametrize("scale, size", [(1.0, 11), (1.25, 13), (1.5, 16), (2.0, 21)])
def test_scaled_layout_gives_every_widget_the_dialog_font(host, scaling, scale, size):
    scaling(True, scale)
    d = host.open()
    widgets = [w for w in descendants(d.window) if w.winfo_class() != "Frame"]
    assert len(widgets) == 7
    for w in widgets:
        assert host.root.tk.splitlist(w.cget("font")) == (FAMILY, str(size)), w


def test_unscaled_layout_gives_no_widget_a_font(host, scaling):
    scaling(False, 1.5)
    d = host.open()
    widgets = [w for w in descendants(d.window) if w.winfo_class() != "Frame"]
    assert len(widgets) == 7
    for w in widgets:
        assert "font" not in host.kit.options(w)
        assert str(w.cget("font")) == str(getattr(tkinter, w.winfo_class())(host.root).cget("font"))


@pytest.mark.parametrize("role, requirement", [("", ""), ("A patient teacher", "Explain slowly.\nUse examples.")])
@pytest.mark.parametrize("scaled", [False, True])
def test_fields_start_from_the_module_variables(host, scaling, scaled, role, requirement):
    scaling(scaled, 1.25)
    velquist.diy_role, velquist.diy_role_requirement = role, requirement
    velquist.role_placeholder = "left over from an older dialog"
    velquist.role_requirement_limit = 123
    d = host.open()
    assert velquist.role_placeholder == ROLE_PLACEHOLDER
    assert "123" in velquist.role_requirement_placeholder
    assert (velquist.diy_role, velquist.diy_role_requirement) == (role, requirement)
    assert d.role() == (role or ROLE_PLACEHOLDER)
    assert d.requirement() == (requirement or velquist.role_requirement_placeholder)
    assert str(d.entry.cget("fg")) == (NORMAL if role else PLACEHOLDER)
    assert str(d.text.cget("fg")) == (NORMAL if requirement else PLACEHOLDER)
    assert d.label() == ""


@pytest.mark.parametrize("scaled, lambdas", [(True, range(1, 5)), (False, range(5, 9))])
def test_handler_names_bindings_and_closures(host, scaling, scaled, lambdas):
    scaling(scaled, 1.0)
    d = host.open()
    expected = {
        (d.entry, "<FocusIn>"): "lambda%d" % lambdas[0],
        (d.entry, "<FocusOut>"): "lambda%d" % lambdas[1],
        (d.text, "<FocusIn>"): "lambda%d" % lambdas[2],
        (d.text, "<FocusOut>"): "lambda%d" % lambdas[3],
        (d.entry, "<KeyRelease>"): "limit_role_input",
        (d.text, "<KeyRelease>"): "limit_role_requirement_input",
    }
    assert {(w, s): f.__qualname__ for w, s, f in host.kit.bindings} == {
        k: PREFIX + "prompt_diy." + v for k, v in expected.items()}
    assert [(n, f.__qualname__) for w, n, f in host.kit.protocols if f.__qualname__.startswith(PREFIX)] == [
        ("WM_DELETE_WINDOW", PREFIX + "prompt_diy.close_window")]
    assert [f.__name__ for f in d.functions()[-2:]] == ["save_inputs", "cancel"]
    scope = d.scope()
    inner = ("update_count_label", "on_entry_click", "on_focusout")
    assert sorted(scope) == sorted(("count_label", "diy_window", "role_entry", "role_requirement_text") + inner)
    assert (scope["diy_window"], scope["role_entry"], scope["role_requirement_text"],
            scope["count_label"]) == (d.window, d.entry, d.text, d.count_label)
    assert [scope[n].__qualname__ for n in inner] == [PREFIX + "prompt_diy." + n for n in inner]
    closures = {id(f.__closure__) for f in d.functions()} | {id(scope[n].__closure__) for n in inner}
    assert len(closures) == 1
    # Another dialog has a scope of its own.
    assert host.open().scope()["role_entry"] is not d.entry


def test_argument_rules_of_the_handlers(host):
    d = host.open()
    scope = d.scope()
    fn = {f.__name__: f for f in d.functions()}
    fn.update((n, scope[n]) for n in ("update_count_label", "on_entry_click", "on_focusout"))
    ok = [
        ("limit_role_input", (), {}), ("limit_role_input", (1, 2, 3), {}),
        ("limit_role_requirement_input", ("event",), {}),
        ("lambda5", (), {"event": None}), ("lambda8", (None,), {}),
        ("update_count_label", (), {"widget": d.entry, "limit": 10}),
        ("on_focusout", (None,), {"entry": d.entry, "placeholder": "p"}),
    ]
    for name, args, kwargs in ok:
        assert fn[name](*args, **kwargs) is None
    wrong = [
        ("limit_role_input", (), {"event": 1}, "limit_role_input() got an unexpected keyword argument 'event'"),
        ("limit_role_requirement_input", (1,), {"x": 2},
         "limit_role_requirement_input() got an unexpected keyword argument 'x'"),
        ("lambda6", (), {}, "lambda6() takes exactly 1 positional argument (0 given)"),
        ("lambda7", (1, 2), {}, "lambda7() takes exactly 1 positional argument (2 given)"),
        ("update_count_label", (d.entry,), {}, "update_count_label() takes exactly 2 positional arguments (1 given)"),
        ("on_entry_click", (1, 2, 3, 4), {}, "on_entry_click() takes exactly 3 positional arguments (4 given)"),
        ("on_focusout", (1, d.entry, "p"), {"event": 1}, "on_focusout() got multiple values for keyword argument 'event'"),
        ("save_inputs", (1,), {}, "save_inputs() takes exactly 0 positional arguments (1 given)"),
        ("cancel", (), {"x": 1}, "cancel() got an unexpected keyword argument 'x'"),
        ("close_window", (None,), {}, "close_window() takes exactly 0 positional arguments (1 given)"),
    ]
    for name, args, kwargs, message in wrong:
        with pytest.raises(TypeError) as info:
            fn[name](*args, **kwargs)
        assert str(info.value) == message
    assert d.alive()
    with pytest.raises(TypeError, match=r"prompt_diy\(\) takes exactly 1 positional argument \(2 given\)"):
        velquist.prompt_diy(host.root, host.root)
    assert velquist.prompt_diy(parent=host.root) is None


# ---------------------------------------------------------------- placeholders and the count


def enter(widget):
    widget.event_generate("<FocusIn>")


def leave(widget):
    widget.event_generate("<FocusOut>")


def state(d, widget):
    text = d.role() if widget is d.entry else d.requirement()
    return text, str(widget.cget("fg")), d.label()


@pytest.mark.parametrize("scaled", [False, True])
def test_role_placeholder_on_entering_and_leaving(host, scaling, scaled):
    scaling(scaled, 1.0)
    d = host.open()
    own = count_text(python_rule(ROLE_PLACEHOLDER), 10)
    steps = [
        (enter, None, ("", NORMAL, count_text(0, 10))),
        (leave, None, (ROLE_PLACEHOLDER, PLACEHOLDER, own)),
        (enter, None, ("", NORMAL, count_text(0, 10))),
        (leave, "a patient nurse", ("a patient nurse", NORMAL, count_text(3, 10))),
        (enter, None, ("a patient nurse", NORMAL, count_text(3, 10))),
        (leave, ROLE_PLACEHOLDER + "!", (ROLE_PLACEHOLDER + "!", NORMAL, count_text(python_rule(ROLE_PLACEHOLDER), 10))),
        (enter, None, (ROLE_PLACEHOLDER + "!", NORMAL, count_text(python_rule(ROLE_PLACEHOLDER), 10))),
        # Typed exactly the placeholder: it counts as the placeholder and goes on entering.
        (leave, ROLE_PLACEHOLDER, (ROLE_PLACEHOLDER, NORMAL, own)),
        (enter, None, ("", NORMAL, count_text(0, 10))),
    ]
    for i, (event, typed, expected) in enumerate(steps):
        if typed is not None:
            d.set_role(typed)
        event(d.entry)
        assert state(d, d.entry) == expected, i
    assert host.reports == []


@pytest.mark.parametrize("scaled", [False, True])
def test_requirement_placeholder_on_entering_and_leaving_leaves_the_count_alone(host, scaling, scaled):
    scaling(scaled, 1.0)
    d = host.open()
    placeholder = velquist.role_requirement_placeholder
    steps = [
        (enter, None, ("", NORMAL)),
        (leave, None, (placeholder, PLACEHOLDER)),
        (enter, None, ("", NORMAL)),
        (leave, "   ", ("   ", NORMAL)),  # only spaces: not empty, no placeholder
        (enter, None, ("   ", NORMAL)),
        (leave, placeholder, (placeholder, NORMAL)),
        (enter, None, ("", NORMAL)),
    ]
    for label in ("", count_text(0, 10)):
        if label:
            enter(d.entry)  # the label now shows the role's count
        for i, (event, typed, expected) in enumerate(steps):
            if typed is not None:
                d.set_requirement(typed)
            event(d.text)
            assert state(d, d.text) == expected + (label,), i
    assert host.reports == []


def type_keys(widget, keys):
    widget.focus_force()
    widget.update()
    for k in keys:
        widget.event_generate("<KeyPress>", keysym=k)
        widget.event_generate("<KeyRelease>", keysym=k)


def test_typing_past_the_limits(host):
    velquist.role_requirement_limit = 3
    d = host.open()
    d.set_role(" ".join("w%d" % i for i in range(10)))
    type_keys(d.entry, ["space", "x"])
    assert d.role() == " ".join("w%d" % i for i in range(10)) + " "
    assert d.label() == count_text(10, 10)
    d.set_requirement("one two")
    type_keys(d.text, ["space", "a", "space", "b"])
    assert d.requirement() == "one two a "
    assert d.label() == count_text(3, 3)
    assert host.reports == []


WORDS = " ".join("w%d" % i for i in range(10))


@pytest.mark.parametrize("text, kept", [
    (WORDS + " w10", WORDS + " "),
    (WORDS + "\t\u3000w10 w11", WORDS + "\t\u3000"),
    ("\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341\u767e",
     "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341"),  # one piece of eleven units
    ("a b c d e f g h i \u4e2d\u6587\u5b57", "a b c d e f g h i \u4e2d"),
    ("a b c d e f g h i abc\u4e2d", "a b c d e f g h i abc"),
    ("word " * 100000, "word " * 10),
    (WORDS + "   ", None),  # at the limit: not rewritten
    ("\u4e2d\u6587 a b", None),
    ("", None),
], ids=["eleventh-word", "separators-stay", "eleven-units-one-piece", "partial-piece", "piece-turns-counted",
        "long-paste", "at-limit", "below-limit", "empty"])
def test_role_limit(host, text, kept):
    d = host.open()
    d.set_role(text)
    host.kit.rewrites.clear()
    assert d.bound(d.entry, "<KeyRelease>")(object()) is None
    assert d.role() == (text if kept is None else kept)
    if len(text) < 1000:
        assert d.role() == trimmed_by_the_rule(text, 10)
    assert d.label() == count_text(python_rule(d.role()), 10)
    assert bool(host.kit.rewrites) == (kept is not None)


@pytest.mark.parametrize("limit_at_open, limit, text, kept", [
    (350, 350, "word " * 400, "word " * 350),
    (350, 100, "word " * 400, "word " * 100),      # the host changed the limit meanwhile
    (350, 350, "word " * 350, None),
    (350, 0, "  a b", "  "),
    (350, -1, "a b", ""),                           # nothing can be kept: the text is emptied
    (350, 5.5, "a b c d e f g", "a b c d e "),      # a limit that is not an int
    (350, 10 ** 30, "word " * 400, None),
    (7, 2, "x \u4e2d\u6587\u5b57", "x \u4e2d"),
], ids=["350-of-400", "limit-changed-to-100", "at-limit", "zero", "negative", "float", "huge", "units"])
def test_requirement_limit(host, limit_at_open, limit, text, kept):
    velquist.role_requirement_limit = limit_at_open
    d = host.open()
    placeholder = velquist.role_requirement_placeholder
    velquist.role_requirement_limit = limit
    d.set_requirement(text)
    host.kit.rewrites.clear()
    assert d.bound(d.text, "<KeyRelease>")(object()) is None
    assert d.requirement() == (text if kept is None else kept)
    assert d.label() == count_text(python_rule(d.requirement()), limit)
    assert bool(host.kit.rewrites) == (kept is not None)
    assert velquist.role_requirement_placeholder == placeholder and str(limit_at_open) in placeholder


TRICKY = [
    ("\u4e2d\u6587abc", 3), ("abc\u4e2d", 1), ("abc\u4e2d", 3), ("x \u4e2d\u4e2d\u4e2d y", 3),
    ("a\u00a0b\u2003c\x1cd\x85e\u2028f", 3), ("\U0001f600\u4e2d a", 2), ("\u4dff\ua000 \u4e00\u9fff", 2),
    ("\u4dff\ua000 \u4e00\u9fff", 3), ("   ", 0), ("a", 0), (" \n a b", 1), ("ab cd\u4e2d ef", 2),
    ("\u4e2d" * 20 + " tail", 7), ("a\r\nb\x0b\x0cc\x1d\x1e\x1fd", 2), ("\t\t", 1), ("x" * 50 + "\u4e2d", 10),
]


def test_requirement_trim_matches_the_one_character_rule(host):
    d = host.open()
    handler = d.bound(d.text, "<KeyRelease>")
    rng = random.Random(99)
    alphabet = "ab \t\n\x0b\x1c\x85\u00a0\u3000\u2029\u4e00\u4e2d\u9fff\u4dff\ua000\U0001f600"
    cases = TRICKY + [("".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 16))), rng.randrange(-1, 7))
                      for _ in range(300)]
    for text, limit in cases:
        velquist.role_requirement_limit = limit
        d.set_requirement(text)
        handler()
        # Below the empty text's count nothing can be kept.
        assert d.requirement() == ("" if limit < 0 else trimmed_by_the_rule(text, limit)), (text, limit)


def test_a_count_words_of_the_host_is_used_by_the_label_and_the_limits(host):
    calls = []

    def by_characters(text):
        calls.append(text)
        return len(text)

    velquist.count_words = by_characters
    velquist.role_requirement_limit = 4
    d = host.open()
    d.set_requirement("abcdefg")
    d.bound(d.text, "<KeyRelease>")(None)
    assert d.requirement() == "abcd" and d.label() == count_text(4, 4)
    # One count at the first test, one per character dropped, one for the label.
    assert calls == ["abcdefg", "abcdefg", "abcdef", "abcde", "abcd", "abcd"]
    velquist.role_requirement_limit = -1
    d.bound(d.text, "<KeyRelease>")(None)
    assert d.requirement() == ""  # the rule stops with the text emptied
    assert host.reports == []


@pytest.mark.parametrize("moves, kept", [
    ([8], None),             # the first count lifts the limit above it: nothing is trimmed
    ([6, 5, 6], "abcdef"),   # every test compares with the limit its own count left
], ids=["lifted-at-the-first-test", "moved-at-every-test"])
def test_each_test_counts_before_it_reads_the_limit(host, moves, kept):
    velquist.role_requirement_limit = 4
    d = host.open()
    moves = iter(moves)

    def by_characters_moving_the_limit(text):
        velquist.role_requirement_limit = next(moves, velquist.role_requirement_limit)
        return len(text)

    velquist.count_words = by_characters_moving_the_limit
    d.set_requirement("abcdefg")
    host.kit.rewrites.clear()
    d.bound(d.text, "<KeyRelease>")(None)
    assert d.requirement() == (kept or "abcdefg")
    assert bool(host.kit.rewrites) == (kept is not None)
    assert d.label() == count_text(len(d.requirement()), velquist.role_requirement_limit)
    assert host.reports == []


# ---------------------------------------------------------------- closing


def type_in(d, role=None, requirement=None):
    if role is not None:
        enter(d.entry)
        d.set_role(role)
    if requirement is not None:
        enter(d.text)
        d.set_requirement(requirement)


@pytest.mark.parametrize("fill, end, role, requirement", [
    (lambda d: None, "save", ROLE_PLACEHOLDER, ""),
    (lambda d: type_in(d, "Tutor", "Be brief.\nUse lists."), "save", "Tutor", "Be brief.\nUse lists."),
    (lambda d: type_in(d, "", "   "), "save", "", "   "),  # emptied and not left: stored as it is
    (lambda d: (type_in(d, "Tutor"), leave(d.entry), type_in(d, requirement="x"), leave(d.text)), "save",
     "Tutor", "x"),
    (lambda d: type_in(d, "Tutor", "Be brief."), "cancel", "old role", "old requirement"),
    (lambda d: type_in(d, "Tutor", "Be brief."), "close", "old role", "old requirement"),
], ids=["placeholders", "typed", "empty", "typed-and-left", "cancel", "close-request"])
def test_closing_paths(host, fill, end, role, requirement):
    placeholders_shown = end == "save" and role == ROLE_PLACEHOLDER
    if not placeholders_shown:
        velquist.diy_role, velquist.diy_role_requirement = "old role", "old requirement"
    d = host.open()
    fill(d)
    {"save": d.save_button.invoke, "cancel": d.cancel_button.invoke, "close": d.close_request}[end]()
    assert not d.alive()
    assert (velquist.diy_role, velquist.diy_role_requirement) == (role, requirement)
    assert host.reports == []


def test_a_saved_placeholder_comes_back_as_real_text(host):
    host.open().save_button.invoke()
    d = host.open()
    assert state(d, d.entry)[:2] == (ROLE_PLACEHOLDER, NORMAL)
    assert state(d, d.text)[:2] == (velquist.role_requirement_placeholder, PLACEHOLDER)


def test_two_dialogs_share_the_module_variables(host):
    first, second = host.open(), host.open()
    type_in(first, "first")
    type_in(second, "second")
    second.save_button.invoke()
    assert first.alive() and velquist.diy_role == "second"
    first.save_button.invoke()
    assert velquist.diy_role == "first"


# ---------------------------------------------------------------- failures


def refuse(*args):
    raise ValueError("refused")


class BadFormat:
    def __format__(self, spec):
        raise ValueError("no format")

    def __gt__(self, other):
        return False


class FailsAfter:
    """Stands for a count_words, made anew for each test, that counts n times
    (always far over any limit) and then raises."""

    def __init__(self, n):
        self.n = n

    def make(self):
        seen = []

        def count(text):
            seen.append(text)
            if len(seen) > self.n:
                raise ValueError("refused")
            return python_rule(text) + 1000
        return count


DELETED = object()


def focus(widget):
    widget.focus_force()
    widget.update()


def key(widget):
    widget.event_generate("<KeyRelease>", keysym="a")


# name: (what the user did before, the event that fails)
ACTIONS = {
    "enter-role": (None, lambda d: enter(d.entry)),
    "leave-role": (None, lambda d: leave(d.entry)),
    "enter-text": (None, lambda d: enter(d.text)),
    "leave-empty-text": (lambda d: d.set_requirement(""), lambda d: leave(d.text)),
    "type-role": (lambda d: focus(d.entry), lambda d: key(d.entry)),
    "type-text": (lambda d: (d.set_requirement("a b c"), focus(d.text)), lambda d: key(d.text)),
    "save": (None, lambda d: d.save_button.invoke()),
    "cancel": (None, lambda d: d.cancel_button.invoke()),
    "close": (None, lambda d: d.close_request()),
}

FAILURES = [
    # (scaled, what the host changed, action, error, the module's traceback entries)
    (True, {"count_words": refuse}, "enter-role", ValueError,
     [("lambda1", 110), ("on_entry_click", 39), ("update_count_label", 31)]),
    (False, {"count_words": refuse}, "leave-role", ValueError,
     [("lambda6", 148), ("on_focusout", 45), ("update_count_label", 31)]),
    (True, {"count_words": lambda t: BadFormat()}, "leave-role", ValueError,
     [("lambda2", 111), ("on_focusout", 45), ("update_count_label", 32)]),
    (False, {"role_placeholder": DELETED}, "enter-role", NameError, [("lambda5", 147)]),
    (True, {"role_requirement_placeholder": DELETED}, "enter-text", NameError, [("lambda3", 132)]),
    # The content is read before the placeholder.
    (True, {"fail_get": True, "role_requirement_placeholder": DELETED}, "enter-text", RuntimeError,
     [("lambda3", 132)]),
    (False, {"role_requirement_placeholder": DELETED}, "enter-text", NameError, [("lambda7", 169)]),
    (True, {"role_requirement_placeholder": DELETED}, "leave-empty-text", NameError, [("lambda4", 133)]),
    (False, {"count_words": refuse}, "type-role", ValueError, [("limit_role_input", 175)]),
    (False, {"count_words": FailsAfter(1)}, "type-role", ValueError, [("limit_role_input", 176)]),
    (True, {"role_requirement_limit": None}, "type-text", TypeError, [("limit_role_requirement_input", 185)]),
    (False, {"role_requirement_limit": DELETED}, "type-text", NameError, [("limit_role_requirement_input", 185)]),
    # The count comes before the limit is read.
    (False, {"count_words": refuse, "role_requirement_limit": DELETED}, "type-text", ValueError,
     [("limit_role_requirement_input", 185)]),
    (False, {"count_words": FailsAfter(2)}, "type-text", ValueError, [("limit_role_requirement_input", 186)]),
    (True, {"role_requirement_placeholder": DELETED}, "save", NameError, [("save_inputs", 57)]),
    (True, {"fail_destroy": True}, "save", RuntimeError, [("save_inputs", 59)]),
    (False, {"fail_destroy": True}, "cancel", RuntimeError, [("cancel", 62)]),
    (False, {"fail_destroy": True}, "close", RuntimeError, [("close_window", 74)]),
]


def change_host(monkeypatch, host, setup):
    for name, value in setup.items():
        if name in ("fail_destroy", "fail_get"):
            setattr(host.kit, name, True)
        elif value is DELETED:
            monkeypatch.delattr(velquist, name)
        elif isinstance(value, FailsAfter):
            monkeypatch.setattr(velquist, name, value.make())
        else:
            monkeypatch.setattr(velquist, name, value)


@pytest.mark.parametrize("scaled, setup, action, error, expected", FAILURES,
                         ids=["%s-%s" % (f[2], f[4][-1][0]) for f in FAILURES])
def test_a_failing_step_reaches_the_toolkits_report(host, scaling, monkeypatch, scaled, setup, action, error,
                                                    expected):
    scaling(scaled, 1.0)
    d = host.open()
    d.set_role("Tutor")
    before, act = ACTIONS[action]
    if before:
        before(d)
    assert host.reports == []
    change_host(monkeypatch, host, setup)
    act(d)
    exc, = host.reports
    assert isinstance(exc, error)
    assert entries(exc) == [("prompt_diy." + name, line) for name, line in expected]
    assert d.alive()
    if action == "save":
        assert velquist.diy_role == "Tutor"  # what the steps before the failure wrote stays


@pytest.mark.parametrize("scaled, setup, line", [
    (False, {"Toplevel": refuse}, 65),
    (False, {"display_scale": refuse}, 80),
    (True, {"scaling_enabled": refuse}, 81),
    (True, {"display_scale": lambda: "1.5"}, 82),
    (True, {"diy_role": DELETED}, 108),
    (False, {"diy_role": DELETED}, 144),
    (True, {"role_requirement_limit": DELETED}, 116),
    (False, {"diy_role_requirement": DELETED}, 166),
    (True, {"Button": refuse}, 196),
    (False, {"Button": refuse}, 201),
])
def test_a_failing_step_ends_prompt_diy_with_its_line(host, scaling, monkeypatch, scaled, setup, line):
    scaling(scaled, 1.0)
    change_host(monkeypatch, host, setup)
    before = set(host.root.winfo_children())
    with pytest.raises(Exception) as info:
        velquist.prompt_diy(host.root)
    made = [w for w in host.root.winfo_children() if w not in before]
    host.windows += made
    assert entries(info.value) == [("prompt_diy", line)]
    assert len(made) == (0 if line == 65 else 1)  # the window made before the failure stays
