"""The vocabulary window as the host drives it: building, the list area,
selection and copying, saving and closing, and failing handlers."""
import json
import logging
import tkinter
import types

import pytest
from tessaly_lib.voice_dictation import tarnwick

from tarnwick_support import (  # noqa: F401 - fixtures
    PREFIX,
    alive,
    boxes,
    checked,
    close_request,
    host,
    list_area,
    module_entries,
    run_window,
    save,
    settings,
    store,
    toolkit,
)

NOTICE = ("label", "No words in this position yet.")
ROW_BUTTONS = ["Edit", "Delete", "Replacements"]


def click(p):
    def act(t):
        box = t.custom_checkbox if p == t.custom_position else t.position_checkboxes[p]
        box.invoke()

    act.__name__ = "click_" + str(p)
    return act


def press_copy(t):
    t.copy_button.invoke()


def rows(words):
    out = []
    for w in words:
        out += [("row", w, ROW_BUTTONS), ("separator",)]
    return out


def labels(words):
    return [("label", w) for w in words]


# ---------------------------------------------------------------- geometry


@pytest.mark.parametrize("enabled,scale", [(True, 1.5), (True, 1.25), (True, 1), (False, 1.5)])
def test_window_size_and_place_follow_the_real_screen(host, store, scaling, enabled, scale):
    scaling(enabled, scale)
    t = host.tarnwick(settings({"A": ["a"]}))
    seen = {}

    def look(t):
        t.window.update()
        seen["geometry"] = t.window.geometry()
        seen["screen"] = (t.window.winfo_screenwidth(), t.window.winfo_screenheight())

    run_window(t, [look, close_request])
    sw, sh = seen["screen"]
    if enabled:
        w, h = int(800 * scale), int(550 * scale)
        x, y = int((sw * scale - w) // 2), int((sh * scale - h) // 2)
    else:
        w, h, x, y = 800, 500, (sw - 800) // 2, (sh - 500) // 2
    assert seen["geometry"] == "%dx%d+%d+%d" % (w, h, x, y)
    if (sw, sh) == (1920, 1080):
        expected = {1.5: "1200x825+840+397", 1.25: "1000x687+700+331", 1: "800x550+560+265"}
        assert seen["geometry"] == (expected[scale] if enabled else "800x500+560+290")


@pytest.mark.parametrize(
    "enabled,scale,screen,text",
    [
        (False, 1, (640, 1080), "800x500+-80+290"),
        # floor division of a negative non-integral value: -43.5 gives -44
        (True, 1.25, (640, 480), "1000x687+-100+-44"),
    ],
)
def test_geometry_text_on_a_small_screen(host, store, scaling, toolkit, enabled, scale, screen, text):
    scaling(enabled, scale)
    toolkit.screen = screen
    t = host.tarnwick(settings({}))
    run_window(t, [close_request])
    assert toolkit.geometries == [text]


# ---------------------------------------------------------------- widget tree


@pytest.mark.parametrize(
    "positions,custom",
    [
        ({"Zeta": ["z"], "Alpha": [], "Mid": ["m1", "m2"]}, None),
        ({"Zeta": ["z"], "Alpha": [], "Mid": ["m1", "m2"]}, "Mine"),
        ({}, None),
        ({}, "Mine"),
    ],
)
def test_widget_tree(host, store, positions, custom):
    t = host.tarnwick(settings(positions, custom=custom, words=["c1"] if custom else None))
    calls = []
    t.add_custom_checkbox_for_position = lambda: calls.append("add")
    t.edit_custom_name = lambda: calls.append("rename")
    seen = {}

    def look(t):
        slaves = t.main_frame.pack_slaves()
        seen["header"] = slaves[0] is t.header_label
        seen["boxes"] = [(w.winfo_class(), w.cget("text")) for w in slaves[1 : 1 + len(positions)]]
        seen["box_map"] = [(p, w.cget("text")) for p, w in t.position_checkboxes.items()]
        seen["box_vars"] = all(str(w.cget("variable")) == str(t.position_vars[p]) for p, w in t.position_checkboxes.items())
        rest = slaves[1 + len(positions) :]
        seen["save_last"] = rest[-1] is t.save_button
        seen["rest"] = [w.winfo_class() for w in rest[:-1]]
        if custom is None:
            seen["add_button"] = rest[0] is t.add_custom_button
            seen["custom_box"] = hasattr(t, "custom_checkbox")
            rest[0].invoke()
        else:
            seen["custom_box"] = (rest[0] is t.custom_checkbox, t.custom_checkbox.cget("text"))
            seen["custom_var"] = str(t.custom_checkbox.cget("variable")) == str(t.position_vars[custom])
            seen["add_button"] = hasattr(t, "add_custom_button")
            rest[1].invoke()
        seen["copy_laid_out"] = t.copy_button.winfo_manager()
        seen["copy_in_main"] = t.copy_button.master is t.main_frame
        seen["window_open"] = t.window_open
        seen["canvas"] = (
            t.canvas.find_all() == (t.inner_window_item,),
            t.canvas.itemcget(t.inner_window_item, "window") == str(t.inner_frame),
            t.canvas.coords(t.inner_window_item),
        )
        seen["scroll"] = (str(t.scrollbar.cget("orient")), t.canvas.cget("yscrollcommand") != "")
        seen["colours"] = {t.list_frame.cget("bg"), t.canvas.cget("bg"), t.list_label.cget("bg")}

    run_window(t, [look, close_request])
    assert seen["header"]
    assert seen["boxes"] == [("Checkbutton", p) for p in positions]
    assert seen["box_map"] == [(p, p) for p in positions]
    assert seen["box_vars"] and seen["save_last"]
    if custom is None:
        assert seen["rest"] == ["Button"]
        assert seen["add_button"] is True and seen["custom_box"] is False
        assert calls == ["add"]
    else:
        assert seen["rest"] == ["Checkbutton", "Button"]
        assert seen["custom_box"] == (True, custom) and seen["custom_var"]
        assert seen["add_button"] is False
        assert calls == ["rename"]
    assert seen["copy_laid_out"] == "" and seen["copy_in_main"]
    assert seen["window_open"] is True
    assert seen["canvas"] == (True, True, [0.0, 0.0])
    assert seen["scroll"] == ("vertical", True)
    assert seen["colours"] == {"white"}


PACK_KEYS = ("side", "fill", "expand", "padx", "pady", "anchor")


def packed(widget):
    info = widget.pack_info()
    return {k: info[k] for k in PACK_KEYS}


def pk(side="top", fill="none", expand=0, padx=0, pady=0, anchor="center"):
    return dict(side=side, fill=fill, expand=expand, padx=padx, pady=pady, anchor=anchor)


@pytest.mark.parametrize("custom", [None, "Mine"])
def test_layout_and_widget_options(host, store, custom):
    t = host.tarnwick(settings({"A": ["a1"], "B": []}, custom=custom, words=["m1"] if custom else None))
    seen = {}

    def look_window(t):
        seen["notice"] = packed(t.inner_frame.winfo_children()[0])
        seen["window"] = {
            name: packed(getattr(t, name))
            for name in ("main_frame", "header_label", "list_frame", "list_label", "canvas", "scrollbar",
                         "save_button")
        }
        seen["window"]["box"] = packed(t.position_checkboxes["A"])
        if custom:
            seen["window"]["custom_box"] = packed(t.custom_checkbox)
            slaves = t.main_frame.pack_slaves()
            seen["window"]["edit_name"] = packed(slaves[slaves.index(t.custom_checkbox) + 1])
        else:
            seen["window"]["add_custom"] = packed(t.add_custom_button)
        seen["frames"] = [(int(str(f.cget("padx"))), int(str(f.cget("pady")))) for f in (t.main_frame, t.list_frame)]
        seen["canvas_border"] = int(str(t.canvas.cget("highlightthickness")))
        seen["fonts"] = {str(t.header_label.cget("font")), str(t.list_label.cget("font"))}

    def look_plain(t):
        (label,) = t.inner_frame.winfo_children()
        seen["plain"] = packed(label)
        seen["fonts"].add(str(label.cget("font")))
        seen["copy"] = packed(t.copy_button) if custom else t.copy_button.winfo_manager()

    def look_custom(t):
        _input_row, row, separator = t.inner_frame.winfo_children()
        label, *buttons = row.winfo_children()
        seen["row"] = (packed(row), packed(label), [packed(b) for b in buttons], packed(separator))
        seen["row_options"] = (row.cget("bg"), int(str(row.cget("padx"))), int(str(row.cget("pady"))),
                               label.cget("highlightbackground"))
        seen["fonts"].add(str(label.cget("font")))

    steps = [look_window, click("A"), look_plain] + ([click("Mine"), look_custom] if custom else [])
    run_window(t, steps + [close_request])

    expected = {
        "main_frame": pk("left", "y", padx=1, pady=1),
        "header_label": pk(),
        "list_frame": pk("right", "both", 1),
        "list_label": pk(),
        "canvas": pk("left", "both", 1),
        "scrollbar": pk("right", "y"),
        "save_button": pk("bottom", padx=10, pady=(10, 20)),
        "box": pk(anchor="w", pady=4),
    }
    if custom:
        expected.update(custom_box=pk(anchor="w"), edit_name=pk(pady=(20, 10)))
    else:
        expected.update(add_custom=pk(pady=(20, 5)))
    assert seen["window"] == expected
    assert seen["frames"] == [(10, 10), (10, 10)] and seen["canvas_border"] == 0
    assert seen["notice"] == pk(fill="x", expand=1, anchor="w")
    assert seen["plain"] == pk(fill="x", expand=1, anchor="w", pady=(1, 0))
    if custom:
        assert seen["copy"] == pk(pady=(10, 5))
        assert seen["row"] == (pk(fill="x"), pk("left", "x", 1), [pk("left")] * 3, pk(fill="x"))
        assert seen["row_options"] == ("white", 10, 10, "white")
    else:
        assert seen["copy"] == ""
    assert len(seen["fonts"]) == 1


# ---------------------------------------------------------------- list area


def view(position, is_custom=False):
    def act(t):
        t.update_tarnwick_view(position, is_custom)

    return act


@pytest.mark.parametrize(
    "custom_words,actions,expected",
    [
        pytest.param(None, [], [NOTICE], id="nothing-checked"),
        pytest.param(None, [click("A")], labels(["a1", "a2"]), id="plain"),
        pytest.param(None, [click("B")], [NOTICE], id="empty-list"),
        pytest.param(None, [view("Ghost")], [NOTICE], id="no-entry"),
        pytest.param(None, [view(None)], [NOTICE], id="none-position"),
        pytest.param(None, [view("")], [NOTICE], id="empty-text"),
        pytest.param(None, [view("A"), view("A")], labels(["a1", "a2"]), id="same-twice"),
        pytest.param(None, [click("A"), click("C")], labels(["c1"]), id="switch"),
        pytest.param(["w1", "w1", "w2"], [click("Mine")], [("input",)] + rows(["w1", "w1", "w2"]), id="custom"),
        pytest.param([], [click("Mine")], [("input",)], id="custom-empty"),
        pytest.param(["w1"], [click("Mine"), click("A")], labels(["a1", "a2"]), id="custom-then-plain"),
        pytest.param(["w1"], [click("A"), click("Mine")], [("input",)] + rows(["w1"]), id="plain-then-custom"),
    ],
)
def test_list_area(host, store, custom_words, actions, expected):
    positions = {"A": ["a1", "a2"], "B": [], "C": ["c1"]}
    custom = "Mine" if custom_words is not None else None
    t = host.tarnwick(settings(positions, custom=custom, words=custom_words))
    seen = {}

    def look(t):
        seen["area"] = list_area(t)
        seen["list_label"] = t.list_label.winfo_exists() and t.list_label.winfo_manager() == "pack"

    run_window(t, actions + [look, close_request])
    assert seen["area"] == expected
    assert seen["list_label"]


def test_list_area_labels_are_made_through_the_toolkit_module(host, store, toolkit, monkeypatch):
    # The list area makes its labels through the toolkit's main module, not
    # through the module's imported Label class.
    class ToolkitLabel(tkinter.Label):
        pass

    class ImportedLabel(tkinter.Label):
        pass

    toolkit.tk.Label = ToolkitLabel
    monkeypatch.setattr(tarnwick, "Label", ImportedLabel)
    t = host.tarnwick(settings({"A": ["a1", "a2"], "B": []}, custom="Mine", words=["m1"]))
    seen = []

    def look(t):
        found = [w for w in t.inner_frame.winfo_children() if isinstance(w, tkinter.Label)]
        found += [k for w in t.inner_frame.winfo_children() if w.winfo_class() == "Frame"
                  for k in w.winfo_children() if isinstance(k, tkinter.Label)]
        seen.append(sorted((type(w).__name__, w.cget("text")) for w in found))

    run_window(t, [click("A"), look, click("B"), look, click("Mine"), look, close_request])
    assert seen == [
        [("ToolkitLabel", "a1"), ("ToolkitLabel", "a2")],
        [("ToolkitLabel", NOTICE[1])],
        [("ToolkitLabel", "m1")],
    ]


def test_scroll_region_and_inner_width_after_resize(host, store):
    t = host.tarnwick(settings({"A": ["word %d" % i for i in range(60)]}))
    seen = {}

    def fill(t):
        click("A")(t)
        t.window.update()
        seen["first"] = (t.canvas.winfo_width(), t.inner_frame.winfo_width())
        seen["first_region"] = t.canvas.cget("scrollregion")

    def resize(t):
        t.window.geometry("1000x640")
        t.window.update()

    def look(t):
        t.window.update()
        seen["canvas_width"] = t.canvas.winfo_width()
        seen["inner_width"] = t.inner_frame.winfo_width()
        seen["region"] = tuple(int(float(v)) for v in str(t.canvas.cget("scrollregion")).split())
        seen["inner_height"] = t.inner_frame.winfo_height()
        t.on_canvas_configure(types.SimpleNamespace(width=333))
        seen["item_width"] = t.canvas.itemcget(t.inner_window_item, "width")

    run_window(t, [fill, resize, look, close_request])
    assert seen["first"][0] == seen["first"][1]
    assert seen["canvas_width"] > seen["first"][0]
    assert seen["inner_width"] == seen["canvas_width"]
    assert seen["region"] == (0, 0, seen["canvas_width"], seen["inner_height"])
    assert seen["inner_height"] > seen["first"][0]  # 60 rows: taller than the canvas is wide
    assert seen["item_width"] == "333"


def test_row_buttons_carry_their_own_label_and_word(host, store, toolkit):
    words = ["w1", "w1", "w2"]
    t = host.tarnwick(settings({"A": []}, custom="Mine", words=words))
    calls = []
    t.edit_tarnwick = lambda event, label: calls.append(("edit", event, label.cget("text"), label))
    t.delete_tarnwick = lambda word: calls.append(("delete", word))
    t.replace_tarnwick = lambda word: calls.append(("replace", word))
    seen = {}

    def press(t):
        row_frames = [w for w in t.inner_frame.winfo_children() if w.winfo_class() == "Frame"][1:]
        seen["labels"] = []
        for row in row_frames:
            label, *buttons = row.winfo_children()
            seen["labels"].append(label)
            for b in buttons:
                b.invoke()

    run_window(t, [click("Mine"), press, close_request])
    expected = []
    for w, label in zip(words, seen["labels"]):
        expected += [("edit", None, w, label), ("delete", w), ("replace", w)]
    assert calls == expected

    for n, default_of in (("lambda3", lambda i: seen["labels"][i]), ("lambda4", lambda i: words[i]), ("lambda5", lambda i: words[i])):
        fs = toolkit.functions("Tarnwick.update_tarnwick_view." + n)
        assert len(fs) == 3
        for i, f in enumerate(fs):
            assert f.__qualname__ == PREFIX + "Tarnwick.update_tarnwick_view." + n
            assert f.__name__ == n
            assert f.__defaults__ == (default_of(i),) and f.__kwdefaults__ is None
        with pytest.raises(TypeError, match=r"^%s\(\) takes at most 1 positional argument \(2 given\)$" % n):
            fs[0](1, 2)
    calls.clear()
    toolkit.functions("lambda4")[0]("other")
    assert calls == [("delete", "other")]


# ---------------------------------------------------------------- handlers of config_tarnwick


def test_window_handlers_and_their_defaults(host, store, toolkit):
    t = host.tarnwick(settings({"A": ["a1"], "B": []}, custom="Mine", words=["m"]))
    given = []
    seen = {}

    def look(t):
        seen["protocols"] = list(toolkit.protocols)
        seen["bindings"] = list(toolkit.bindings)
        t.toggle_checkboxes = lambda var, position: given.append((var, position))
        click("B")(t)
        seen["b_var"] = t.position_vars["B"]
        # the custom box hands over the variable of the current custom_position
        t.custom_position = "Other"
        t.position_vars["Other"] = seen["other_var"] = object()
        t.custom_checkbox.invoke()
        resize = [f for s, f in seen["bindings"] if getattr(f, "__name__", "") == "lambda"][0]
        t.canvas.configure(scrollregion=(0, 0, 1, 1))
        seen["resize_result"] = resize("event")
        seen["region_after"] = t.canvas.cget("scrollregion")
        seen["bbox"] = t.canvas.bbox("all")
        seen["resize"] = resize

    def end(t):
        seen["protocols"][-1][1]()

    run_window(t, [look, end])
    assert not alive(t.window)

    # tkinter's own Toplevel registers destroy first; the module's handler replaces it
    name, close_window = seen["protocols"][-1]
    assert name == "WM_DELETE_WINDOW"
    assert close_window.__qualname__ == PREFIX + "Tarnwick.config_tarnwick.close_window"
    with pytest.raises(TypeError, match=r"^close_window\(\) takes exactly 0 positional arguments \(1 given\)$"):
        close_window(1)

    assert [s for s, _ in seen["bindings"]] == ["<Configure>", "<Configure>"]
    assert seen["bindings"][1][1] == t.on_canvas_configure
    resize = seen["resize"]
    assert resize.__qualname__ == PREFIX + "Tarnwick.config_tarnwick.lambda"
    assert seen["resize_result"] is None
    assert tuple(int(float(v)) for v in str(seen["region_after"]).split()) == seen["bbox"]
    with pytest.raises(TypeError, match=r"^lambda\(\) takes exactly 1 positional argument \(0 given\)$"):
        resize()

    assert given == [(seen["b_var"], "B"), (seen["other_var"], "Mine")]
    boxes_fs = toolkit.functions("Tarnwick.config_tarnwick.lambda1")
    assert [f.__defaults__ for f in boxes_fs] == [("A",), ("B",)]
    custom_fs = toolkit.functions("Tarnwick.config_tarnwick.lambda2")
    assert [f.__defaults__ for f in custom_fs] == [("Mine",)]
    for f in boxes_fs + custom_fs:
        assert f.__kwdefaults__ is None
        with pytest.raises(TypeError, match=r"^%s\(\) takes at most 1 positional argument \(2 given\)$" % f.__name__):
            f(1, 2)
    given.clear()
    boxes_fs[0]("B")
    assert given == [(t.position_vars["B"], "B")]


# ---------------------------------------------------------------- selection and the copy button


def copy_target(toolkit):
    fs = toolkit.functions("Tarnwick.toggle_checkboxes.lambda8")
    return fs[-1].__defaults__[0] if fs else None


@pytest.mark.parametrize(
    "custom,steps",
    [
        pytest.param(
            "Mine",
            [
                # clicked, checked, shown, copy laid out, copy target
                ("A", {"A"}, "A", True, "A"),
                ("B", {"B"}, "B", True, "B"),
                ("Mine", {"Mine"}, "Mine", True, "B"),
                ("Mine", set(), "", False, "B"),
                ("A", {"A"}, "A", True, "A"),
                ("A", set(), "", False, "A"),
                ("Mine", {"Mine"}, "Mine", False, "A"),
            ],
            id="with-custom",
        ),
        pytest.param(
            None,
            [("A", {"A"}, "A", False, None), ("B", {"B"}, "B", False, None), ("B", set(), "", False, None)],
            id="without-custom",
        ),
    ],
)
def test_boxes_are_one_exclusive_choice_and_drive_the_copy_button(host, store, toolkit, custom, steps):
    t = host.tarnwick(settings({"A": ["a1"], "B": ["b1"]}, custom=custom, words=["m1"] if custom else None))
    seen = []

    def step(p):
        def act(t):
            before = t.shown_position
            before_value = before.get()
            click(p)(t)
            replaced = t.shown_position is not before
            seen.append(
                (
                    p,
                    checked(t),
                    t.shown_position.get(),
                    t.copy_button.winfo_manager() == "pack",
                    copy_target(toolkit),
                    replaced,
                    before.get() == before_value,
                )
            )

        return act

    run_window(t, [step(s[0]) for s in steps] + [close_request])
    for got, want in zip(seen, steps):
        p, ch, shown, laid_out, target = want
        unchecked = not ch
        assert got[:5] == (p, ch, shown, laid_out, target)
        # an uncheck binds a fresh empty variable and leaves the old one as it was
        assert got[5] is unchecked
        if unchecked:
            assert got[6] is True
    assert len(seen) == len(steps)


@pytest.mark.parametrize(
    "custom_words,copied,presses,expected,notices",
    [
        pytest.param(["c%d" % i for i in range(100)], ["a%d" % i for i in range(20)], 1,
                     ["c%d" % i for i in range(100)] + ["a%d" % i for i in range(8)], 1, id="cut-to-108"),
        pytest.param(["c%d" % i for i in range(50)], ["a%d" % i for i in range(58)], 1,
                     ["c%d" % i for i in range(50)] + ["a%d" % i for i in range(58)], 0, id="exactly-108"),
        pytest.param(["c%d" % i for i in range(50)], ["a%d" % i for i in range(59)], 1,
                     ["c%d" % i for i in range(50)] + ["a%d" % i for i in range(58)], 1, id="109-cut"),
        pytest.param(["c", "a1"], ["a1", "a2"], 2, ["c", "a1", "a1", "a2", "a1", "a2"], 0, id="appended-twice"),
        pytest.param(None, ["a1", "a1"], 1, ["a1", "a1"], 0, id="custom-without-entry"),
    ],
)
def test_copy_into_the_custom_position(host, store, boxes, custom_words, copied, presses, expected, notices):
    host_words = list(custom_words or [])
    s = settings({"A": copied, "B": []}, custom="Mine", words=host_words, replacements={"x": ["y"]})
    t = host.tarnwick(s)
    if custom_words is None:
        del t.position_words["Mine"]
    seen = {}

    def look(t):
        seen["checked"] = checked(t)
        seen["shown"] = t.shown_position.get()
        seen["copy"] = t.copy_button.winfo_manager()
        seen["area"] = list_area(t)

    run_window(t, [click("A")] + [press_copy] * presses + [look, close_request])
    assert t.position_words["Mine"] == expected
    assert s["custom_vocabulary"]["words"] == (custom_words or [])  # the old list object keeps its words
    assert t.position_words["A"] == copied
    assert [b[0] for b in boxes.shown] == ["showinfo"] * notices
    assert all(b[1] and b[2] for b in boxes.shown)
    assert seen["checked"] == {"Mine"} and seen["shown"] == "Mine"
    assert seen["copy"] == "pack"
    assert seen["area"] == [("input",)] + rows(expected)
    assert len(store.calls) == presses
    key, name, words_json, map_json = store.calls[-1]
    assert (key, name, json.loads(words_json), json.loads(map_json)) == ("vocab-test", "Mine", expected, {"x": ["y"]})


# ---------------------------------------------------------------- saving and closing


@pytest.mark.parametrize(
    "actions,end,active,stores,words_of,replacements_is_map",
    [
        pytest.param([click("A")], save, "A", 1, "A", False, id="save-shown"),
        pytest.param([click("A"), click("A")], save, "", 1, None, False, id="save-after-uncheck"),
        pytest.param([click("Mine")], save, "Mine", 1, "Mine", True, id="save-custom"),
        pytest.param([click("A")], close_request, "B", 0, "B", False, id="close-request"),
        pytest.param([], lambda t: t.on_close(), "B", 0, "B", False, id="host-on-close"),
    ],
)
def test_ending_the_window(host, store, actions, end, active, stores, words_of, replacements_is_map):
    s = settings({"A": ["a1", "a2"], "B": ["b1"]}, custom="Mine", words=["m1"], replacements={"m1": ["M"]})
    t = host.tarnwick(s)
    t.active_position.set("B")

    def finish(t):
        seen["stores_before_end"] = len(store.calls)
        end(t)

    seen = {}
    run_window(t, actions + [finish])
    assert not alive(t.window)
    assert t.active_position.get() == active
    assert len(store.calls) - seen["stores_before_end"] == stores
    if stores:
        assert store.calls[-1][:2] == ("vocab-test", "Mine")
    words, replacements = t.get_tarnwicks()
    if words_of is None:
        assert words is None
    else:
        assert words is t.position_words[words_of]
    if replacements_is_map:
        assert replacements is t.custom_map
    else:
        assert replacements == {} and replacements is not t.custom_map
    assert t.window_open is True


@pytest.mark.parametrize(
    "end,ending_values",
    [
        pytest.param(save, ["Mine", "Mine"], id="save"),  # the saving line, then the closing line
        pytest.param(lambda t: t.on_close(), [None], id="host-on-close"),  # one fixed line
        pytest.param(close_request, [], id="close-request"),
    ],
)
def test_log_lines(host, store, caplog, end, ending_values):
    t = host.tarnwick(settings({"A": ["a1"]}, custom="Mine", words=["m1", "m2"]))
    caplog.set_level(logging.INFO)
    caplog.clear()
    run_window(t, [click("A"), click("Mine"), end])
    lines = [r.getMessage() for r in caplog.records if r.name == "root"]
    assert all(r.levelno == logging.INFO for r in caplog.records if r.name == "root")
    # one selection line per list rebuild: "" at building, then each click;
    # the custom view adds the words as the interpreter prints them
    values = ["", "A", "Mine", str(["m1", "m2"])] + ending_values
    assert len(lines) == len(values), lines
    fixed = []
    for line, value in zip(lines, values):
        value = "" if value is None else value
        assert line.endswith(value) and len(line) > len(value), (line, value)
        fixed.append(line[: len(line) - len(value)])
    assert len(set(fixed[:3])) == 1  # the same selection prefix each time
    assert len(set(fixed[2:])) == len(fixed) - 2  # every other line has its own text


def test_a_failing_store_keeps_the_window_open(host, store):
    t = host.tarnwick(settings({"A": ["a1"]}, custom="Mine", words=["m1"]))
    seen = {}

    def failing_save(t):
        store.error = RuntimeError("store unavailable")
        save(t)
        seen["open"] = alive(t.window)
        seen["active"] = t.active_position.get()
        seen["reports"] = list(host.reports)
        seen["area"] = list_area(t)
        store.error = None

    run_window(t, [click("A"), failing_save, save])
    assert seen["open"] and seen["active"] == "A"
    assert seen["area"] == labels(["a1"])
    (exc,) = seen["reports"]
    assert isinstance(exc, RuntimeError) and str(exc) == "store unavailable"
    assert module_entries(exc)[:2] == [("Tarnwick.save_tarnwicks", 465), ("Tarnwick.close_tarnwicks_window", 471)]
    assert len(store.calls) == 2
    assert not alive(t.window)


@pytest.mark.parametrize("custom", [None, "Mine"])
def test_a_later_window_starts_from_the_saved_active_position(host, store, custom):
    t = host.tarnwick(settings({"A": ["a1"], "B": ["b1", "b2"]}, custom=custom, words=["m1"] if custom else None))
    run_window(t, [click("B"), save])
    looks = []

    def look(t):
        looks.append(
            {
                "checked": checked(t),
                "shown": t.shown_position.get(),
                "area": list_area(t),
                "vars": dict(t.position_vars),
                "custom": t.custom_checkbox.cget("text") if custom else hasattr(t, "add_custom_button"),
                "copy": t.copy_button.winfo_manager(),
            }
        )

    # the second window is left by its close request with A shown: B stays active
    run_window(t, [look, click("A"), close_request])
    run_window(t, [look, close_request])
    for seen in looks:
        assert seen["checked"] == {"B"} and seen["shown"] == "B"
        assert seen["area"] == labels(["b1", "b2"])
        assert seen["custom"] == (custom or True)
        assert seen["copy"] == ""
    first, second = (d["vars"] for d in looks)
    assert all(second[p] is not v for p, v in first.items())
    assert t.get_tarnwicks()[0] is t.position_words["B"]


# ---------------------------------------------------------------- failing handlers


def drop_entry(t):
    del t.position_words["A"]


def drop_var(t):
    del t.position_vars["A"]


def none_words(t):
    t.position_words["A"] = None


@pytest.mark.parametrize(
    "before,breaking,action,error,entries,after_checked,after_shown,after_area",
    [
        pytest.param([click("A")], drop_entry, press_copy, KeyError,
                     [("Tarnwick.toggle_checkboxes.lambda8", 342), ("Tarnwick.copy_position", 320)],
                     set(), "A", labels(["a1"]), id="copy-missing-position"),
        pytest.param([], drop_var, click("A"), KeyError, [("Tarnwick.config_tarnwick.lambda1", 127)],
                     set(), "", [NOTICE], id="box-without-variable"),
        pytest.param([], none_words, click("A"), TypeError,
                     [("Tarnwick.config_tarnwick.lambda1", 127), ("Tarnwick.toggle_checkboxes", 347),
                      ("Tarnwick.position_selected", 207), ("Tarnwick.update_tarnwick_view", 179)],
                     {"A"}, "A", [], id="word-list-none"),
    ],
)
def test_a_failing_handler_is_reported_and_the_window_stays_usable(
    host, store, before, breaking, action, error, entries, after_checked, after_shown, after_area
):
    t = host.tarnwick(settings({"A": ["a1"], "B": ["b1"]}, custom="Mine", words=["m1"]))
    seen = {}

    def fail(t):
        breaking(t)
        stores = len(store.calls)
        action(t)
        seen["reports"] = list(host.reports)
        seen["checked"] = checked(t)
        seen["shown"] = t.shown_position.get()
        seen["area"] = list_area(t)
        seen["stored"] = len(store.calls) - stores

    def still_usable(t):
        click("B")(t)
        seen["b_area"] = list_area(t)

    run_window(t, before + [fail, still_usable, save])
    (exc,) = seen["reports"]
    assert isinstance(exc, error)
    assert module_entries(exc) == entries
    assert (seen["checked"], seen["shown"], seen["area"]) == (after_checked, after_shown, after_area)
    assert seen["stored"] == 0
    assert seen["b_area"] == labels(["b1"])
    assert t.active_position.get() == "B"
    assert len(host.reports) == 1


def fail(*args, **kwargs):
    raise RuntimeError("host failure")


@pytest.mark.parametrize(
    "breaking,error,entries",
    [
        pytest.param(lambda t, mp, kit: mp.setattr(tarnwick, "scaling_enabled", fail), RuntimeError,
                     [("Tarnwick.config_tarnwick", 71)], id="scaling-enabled"),
        pytest.param(lambda t, mp, kit: (mp.setattr(tarnwick, "scaling_enabled", lambda: True),
                                         mp.setattr(tarnwick, "display_scale", fail)), RuntimeError,
                     [("Tarnwick.config_tarnwick", 72)], id="display-scale"),
        pytest.param(lambda t, mp, kit: mp.setattr(t, "active_position", None), AttributeError,
                     [("Tarnwick.config_tarnwick", 115)], id="active-position"),
        pytest.param(lambda t, mp, kit: t.positions.append(["unhashable"]), TypeError,
                     [("Tarnwick.config_tarnwick", 117)], id="position-name"),
        pytest.param(lambda t, mp, kit: setattr(kit.tk, "getboolean", fail), RuntimeError,
                     [("Tarnwick.config_tarnwick", 147)], id="toolkit-call"),
        pytest.param(lambda t, mp, kit: t.position_words.__setitem__("A", None), TypeError,
                     [("Tarnwick.config_tarnwick", 152), ("Tarnwick.position_selected", 207),
                      ("Tarnwick.update_tarnwick_view", 179)], id="first-list"),
    ],
)
def test_a_failing_step_of_config_tarnwick_leaves_the_window_open(host, store, toolkit, monkeypatch, breaking,
                                                                     error, entries):
    t = host.tarnwick(settings({"A": ["a1"]}))
    t.active_position.set("A")
    breaking(t, monkeypatch, toolkit)
    with pytest.raises(error) as info:
        t.config_tarnwick()
    try:
        assert module_entries(info.value) == entries
        assert t.window_open is True
        assert alive(t.window)
        assert not hasattr(t, "save_button")
    finally:
        t.window.destroy()


def test_on_close_before_any_window_fails(host):
    t = host.tarnwick(settings({"A": []}))
    with pytest.raises(AttributeError):
        t.on_close()
    assert t.window_open is False


def test_the_window_is_tied_to_the_parent_and_waited_for_through_it(host, store):
    waits = []

    class HostWindow(tkinter.Toplevel):
        def wait_window(self, window=None):
            waits.append(window)
            super().wait_window(window)
            waits.append(alive(window))

    parent = HostWindow(host.root)
    try:
        t = tarnwick.Tarnwick(settings({"A": []}), parent)
        seen = {}

        def look(t):
            seen["master"] = t.window.master is parent
            seen["transient"] = str(t.window.transient())

        run_window(t, [look, close_request])
        assert waits == [t.window, False]
        assert seen == {"master": True, "transient": str(parent)}
        assert t.window_open is True
    finally:
        parent.destroy()
