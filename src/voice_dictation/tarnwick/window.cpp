// The vocabulary window: building it, the word list view, position
// selection and copying, saving and closing.
#include "../tarnwick.hpp"

namespace tarnwick {

using rt::Call;
using rt::G;
using rt::kw;

namespace {

// ---- fixed texts of the window
py::handle close_request() { return TXT("WM_DELETE_WINDOW"); }
py::handle window_title() { return TXT("Vocabulary"); }
py::handle header_text() { return TXT("Positions"); }
py::handle list_text() { return TXT("Words"); }
py::handle vertical() { return TXT("vertical"); }
py::handle canvas_anchor() { return TXT("nw"); }
py::handle resize_event() { return TXT("<Configure>"); }
py::handle all_items() { return TXT("all"); }
py::handle size_text() { return TXT("800x500+"); }
py::handle size_separator() { return TXT("x"); }
py::handle offset_separator() { return TXT("+"); }
py::handle add_custom_label() { return TXT("Add custom position"); }
py::handle copy_label() { return TXT("Copy into custom position"); }
py::handle edit_label() { return TXT("Edit"); }
py::handle delete_label() { return TXT("Delete"); }
py::handle replace_label() { return TXT("Replacements"); }
py::handle save_label() { return TXT("Save"); }
py::handle save_option() { return NM("cursor"); }
py::handle save_option_value() { return TXT("hand2"); }
py::handle save_colour() { return TXT("pale green"); }
py::handle save_side() { return TXT("bottom"); }
py::handle toolkit_check_first() { return TXT("true"); }
py::handle toolkit_check_second() { return TXT("yes"); }
py::handle on_close_log() { return TXT("Vocabulary window closed by the host"); }
py::handle view_log_prefix() { return TXT("Custom position words shown: "); }
py::handle selection_log_prefix() { return TXT("Position shown: "); }
py::handle save_log_prefix() { return TXT("Active position saved: "); }
py::handle closing_log_prefix() { return TXT("Vocabulary window closing, active position: "); }


py::object n(long long v) { return rt::int_of(v); }
py::object pad(long long before, long long after) { return rt::make_tuple({n(before), n(after)}); }
py::object attr(py::handle obj, py::handle name) { return rt::getattr(obj, name); }
py::object words_of(py::handle self, py::handle position) {
    return rt::call_method(attr(self, NM("position_words")), NM("get"), position, rt::make_list({}));
}

// ---- config_tarnwick's inner functions; scope: tarnwick_window, self
enum { kWindow, kSelf };

// def close_window():
py::object close_window(Call& c) {
    c.at(60);
    rt::call_method(c.free(kWindow), NM("destroy"));
    // The window is gone; let Tk settle the geometry work its end left behind.
    c.at(61);
    rt::call_method(c.free(kWindow), NM("update_idletasks"));
    return rt::none();
}

// lambda event: self.canvas.configure(scrollregion=self.canvas.bbox("all"))
py::object resize_lambda(Call& c) {
    c.at(112);
    py::object canvas = attr(c.free(kSelf), NM("canvas"));
    return rt::call_method(canvas, NM("configure"),
                           kw(NM("scrollregion"), rt::call_method(canvas, NM("bbox"), all_items())));
}

// lambda position=position: self.toggle_checkboxes(self.position_vars[position], position)
py::object position_box_lambda(Call& c) {
    c.at(127);
    py::object self = c.free(kSelf);
    py::handle position = c.arg(0);
    return rt::call_method(self, NM("toggle_checkboxes"), rt::getitem(attr(self, NM("position_vars")), position),
                           position);
}

// lambda position=self.custom_position:
//     self.toggle_checkboxes(self.position_vars[self.custom_position], position)
py::object custom_box_lambda(Call& c) {
    c.at(139);
    py::object self = c.free(kSelf);
    py::object var = rt::getitem(attr(self, NM("position_vars")), attr(self, NM("custom_position")));
    return rt::call_method(self, NM("toggle_checkboxes"), var, c.arg(0));
}

const rt::FuncSpec close_window_spec{"close_window",
                                     "tessaly_lib.voice_dictation.tarnwick.Tarnwick.config_tarnwick.close_window", 59,
                                     close_window};
const rt::FuncSpec resize_lambda_spec{"lambda", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.config_tarnwick.lambda",
                                      112, resize_lambda};
const rt::FuncSpec position_box_spec{"lambda1",
                                     "tessaly_lib.voice_dictation.tarnwick.Tarnwick.config_tarnwick.lambda1", 127,
                                     position_box_lambda};
const rt::FuncSpec custom_box_spec{"lambda2", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.config_tarnwick.lambda2",
                                   139, custom_box_lambda};

// ---- update_tarnwick_view's row handlers; scope: self
// lambda label=label: self.edit_tarnwick(None, label)
py::object edit_lambda(Call& c) {
    c.at(170);
    return rt::call_method(c.free(0), NM("edit_tarnwick"), rt::none(), c.arg(0));
}
// lambda word=word: self.delete_tarnwick(word)
py::object delete_lambda(Call& c) {
    c.at(172);
    return rt::call_method(c.free(0), NM("delete_tarnwick"), c.arg(0));
}
// lambda word=word: self.replace_tarnwick(word)
py::object replace_lambda(Call& c) {
    c.at(174);
    return rt::call_method(c.free(0), NM("replace_tarnwick"), c.arg(0));
}

const rt::FuncSpec edit_lambda_spec{"lambda3",
                                    "tessaly_lib.voice_dictation.tarnwick.Tarnwick.update_tarnwick_view.lambda3", 170,
                                    edit_lambda};
const rt::FuncSpec delete_lambda_spec{"lambda4",
                                      "tessaly_lib.voice_dictation.tarnwick.Tarnwick.update_tarnwick_view.lambda4", 172,
                                      delete_lambda};
const rt::FuncSpec replace_lambda_spec{"lambda5",
                                       "tessaly_lib.voice_dictation.tarnwick.Tarnwick.update_tarnwick_view.lambda5",
                                       174, replace_lambda};

// ---- toggle_checkboxes's copy handler; scope: self
// lambda position=position: self.copy_position(position)
py::object copy_lambda(Call& c) {
    c.at(342);
    return rt::call_method(c.free(0), NM("copy_position"), c.arg(0));
}

const rt::FuncSpec copy_lambda_spec{"lambda8",
                                    "tessaly_lib.voice_dictation.tarnwick.Tarnwick.toggle_checkboxes.lambda8", 342,
                                    copy_lambda};

}  // namespace

// def on_close(self):
py::object on_close(Call& c) {
    py::handle self = c.arg(0);
    c.at(51);
    rt::call_method(G(NM("logging")), NM("info"), on_close_log());
    c.at(52);
    rt::call_method(attr(self, NM("window")), NM("destroy"));
    return rt::none();
}

// def config_tarnwick(self):
py::object config_tarnwick(Call& c) {
    py::handle self = c.arg(0);
    rt::Scope sc({NM("tarnwick_window"), NM("self")});
    sc.set(kSelf, self);

    c.at(55);
    rt::setattr(self, NM("window_open"), py::bool_(true));
    c.at(56);
    sc.set(kWindow, rt::call(G(NM("Toplevel")), attr(self, NM("parent_window"))));
    c.at(57);
    rt::call_method(sc.get(kWindow), NM("transient"), attr(self, NM("parent_window")));
    c.at(58);
    rt::call_method(sc.get(kWindow), NM("focus_set"));
    c.at(59);
    py::object close_fn = rt::make_function(close_window_spec, {}, py::object(), sc.tuple());
    c.at(63);
    rt::call_method(sc.get(kWindow), NM("protocol"), close_request(), close_fn);
    c.at(65);
    rt::setattr(self, NM("window"), sc.get(kWindow));
    c.at(66);
    rt::call_method(attr(self, NM("window")), NM("title"), window_title());

    c.at(68);
    py::object screen_width = rt::call_method(attr(self, NM("window")), NM("winfo_screenwidth"));
    c.at(69);
    py::object screen_height = rt::call_method(attr(self, NM("window")), NM("winfo_screenheight"));

    c.at(71);
    if (rt::truth(rt::call(G(NM("scaling_enabled"))))) {
        c.at(72);
        py::object scale = rt::call(G(NM("display_scale")));
        c.at(73);
        py::object width = rt::to_int(rt::mul(n(800), scale));
        c.at(74);
        py::object height = rt::to_int(rt::mul(n(550), scale));
        c.at(75);
        py::object x = rt::floordiv(rt::sub(rt::mul(screen_width, scale), width), n(2));
        c.at(76);
        py::object y = rt::floordiv(rt::sub(rt::mul(screen_height, scale), height), n(2));
        c.at(77);
        py::object geometry = rt::concat(
            {width, size_separator(), height, offset_separator(), rt::to_int(x), offset_separator(), rt::to_int(y)});
        rt::call_method(attr(self, NM("window")), NM("geometry"), geometry);
    } else {
        c.at(79);
        py::object x = rt::floordiv(rt::sub(screen_width, n(800)), n(2));
        c.at(80);
        py::object y = rt::floordiv(rt::sub(screen_height, n(500)), n(2));
        c.at(81);
        rt::call_method(attr(self, NM("window")), NM("geometry"), rt::concat({size_text(), x, offset_separator(), y}));
    }

    c.at(86);
    rt::setattr(self, NM("main_frame"),
                rt::call_method(G(NM("tk")), NM("Frame"), attr(self, NM("window")), kw(NM("padx"), n(10)),
                                kw(NM("pady"), n(10))));
    c.at(87);
    rt::call_method(attr(self, NM("main_frame")), NM("pack"), kw(NM("side"), first_side()),
                    kw(NM("fill"), first_fill()), kw(NM("padx"), n(1)), kw(NM("pady"), n(1)));
    c.at(89);
    rt::setattr(self, NM("header_label"),
                rt::call(G(NM("Label")), attr(self, NM("main_frame")), kw(NM("text"), header_text()),
                         kw(NM("font"), label_font())));
    c.at(90);
    rt::call_method(attr(self, NM("header_label")), NM("pack"));
    c.at(92);
    rt::setattr(self, NM("list_frame"),
                rt::call_method(G(NM("tk")), NM("Frame"), attr(self, NM("window")), kw(NM("padx"), n(10)),
                                kw(NM("pady"), n(10)), kw(first_colour_option(), list_colour())));
    c.at(93);
    rt::call_method(attr(self, NM("list_frame")), NM("pack"), kw(NM("side"), second_side()),
                    kw(NM("fill"), second_fill()), kw(NM("expand"), py::bool_(true)), kw(NM("padx"), n(0)),
                    kw(NM("pady"), n(0)));
    c.at(95);
    rt::setattr(self, NM("list_label"),
                rt::call(G(NM("Label")), attr(self, NM("list_frame")), kw(NM("text"), list_text()),
                         kw(NM("font"), label_font()), kw(first_colour_option(), list_colour())));
    c.at(96);
    rt::call_method(attr(self, NM("list_label")), NM("pack"));
    c.at(98);
    rt::setattr(self, NM("canvas"),
                rt::call(G(NM("Canvas")), attr(self, NM("list_frame")), kw(NM("bg"), list_colour()),
                         kw(NM("highlightthickness"), n(0))));
    c.at(100);
    rt::setattr(self, NM("scrollbar"),
                rt::call_method(G(NM("ttk")), NM("Scrollbar"), attr(self, NM("list_frame")),
                                kw(NM("orient"), vertical()),
                                kw(NM("command"), attr(attr(self, NM("canvas")), NM("yview")))));
    c.at(104);
    rt::call_method(attr(self, NM("canvas")), NM("configure"),
                    kw(NM("yscrollcommand"), attr(attr(self, NM("scrollbar")), NM("set"))));

    c.at(106);
    rt::setattr(self, NM("inner_frame"), rt::call_method(G(NM("ttk")), NM("Frame"), attr(self, NM("canvas"))));
    c.at(107);
    rt::setattr(self, NM("inner_window_item"),
                rt::call_method(attr(self, NM("canvas")), NM("create_window"), rt::make_tuple({n(0), n(0)}),
                                kw(NM("window"), attr(self, NM("inner_frame"))), kw(NM("anchor"), canvas_anchor())));

    c.at(109);
    rt::call_method(attr(self, NM("canvas")), NM("pack"), kw(NM("side"), first_side()), kw(NM("fill"), second_fill()),
                    kw(NM("expand"), py::bool_(true)));
    c.at(110);
    rt::call_method(attr(self, NM("scrollbar")), NM("pack"), kw(NM("side"), second_side()),
                    kw(NM("fill"), first_fill()));

    // The second plain bind replaces the first: a resize runs on_canvas_configure.
    c.at(112);
    rt::call_method(attr(self, NM("canvas")), NM("bind"), resize_event(),
                    rt::make_function(resize_lambda_spec, {NM("event")}, py::object(), sc.tuple()));
    c.at(113);
    rt::call_method(attr(self, NM("canvas")), NM("bind"), resize_event(), attr(self, NM("on_canvas_configure")));

    c.at(115);
    rt::call_method(attr(self, NM("shown_position")), NM("set"),
                    rt::call_method(attr(self, NM("active_position")), NM("get")));
    c.at(116);
    for (py::handle position : rt::iterate(attr(self, NM("positions")))) {
        c.at(117);
        rt::setitem(attr(self, NM("position_vars")), position,
                    rt::call_method(G(NM("tk")), NM("BooleanVar"), kw(NM("value"), py::bool_(false))));
        c.at(116);
    }
    c.at(118);
    rt::setitem(attr(self, NM("position_vars")), attr(self, NM("custom_position")),
                rt::call_method(G(NM("tk")), NM("BooleanVar"), kw(NM("value"), py::bool_(false))));
    c.at(120);
    if (rt::ne(rt::call_method(attr(self, NM("active_position")), NM("get")), TXT(""))) {
        c.at(121);
        rt::setitem(attr(self, NM("position_vars")), rt::call_method(attr(self, NM("active_position")), NM("get")),
                    rt::call_method(G(NM("tk")), NM("BooleanVar"), kw(NM("value"), py::bool_(true))));
    }

    c.at(124);
    rt::setattr(self, NM("position_checkboxes"), rt::dict_of({}));
    c.at(125);
    for (py::handle position : rt::iterate(attr(self, NM("positions")))) {
        c.at(126);
        py::object handler =
            rt::make_function(position_box_spec, {NM("position")}, rt::make_tuple({position}), sc.tuple());
        py::object checkbox =
            rt::call_method(G(NM("tk")), NM("Checkbutton"), attr(self, NM("main_frame")), kw(NM("text"), position),
                            kw(NM("variable"), rt::getitem(attr(self, NM("position_vars")), position)),
                            kw(NM("command"), handler));
        c.at(128);
        rt::call_method(checkbox, NM("pack"), kw(NM("anchor"), checkbox_anchor()), kw(NM("pady"), n(4)));
        c.at(129);
        rt::setitem(attr(self, NM("position_checkboxes")), position, checkbox);
        c.at(125);
    }

    c.at(132);
    if (rt::is_none(attr(self, NM("custom_position")))) {
        c.at(133);
        rt::setattr(self, NM("add_custom_button"),
                    rt::call_method(G(NM("tk")), NM("Button"), attr(self, NM("main_frame")),
                                    kw(NM("text"), add_custom_label()),
                                    kw(NM("command"), attr(self, NM("add_custom_checkbox_for_position")))));
        c.at(134);
        rt::call_method(attr(self, NM("add_custom_button")), NM("pack"), kw(NM("pady"), pad(20, 5)));
    } else {
        c.at(138);
        py::object custom_position = attr(self, NM("custom_position"));
        py::object handler =
            rt::make_function(custom_box_spec, {NM("position")}, rt::make_tuple({custom_position}), sc.tuple());
        rt::setattr(self, NM("custom_checkbox"),
                    rt::call_method(G(NM("tk")), NM("Checkbutton"), attr(self, NM("main_frame")),
                                    kw(NM("text"), custom_position),
                                    kw(NM("variable"), rt::getitem(attr(self, NM("position_vars")), custom_position)),
                                    kw(NM("command"), handler)));
        c.at(140);
        rt::call_method(attr(self, NM("custom_checkbox")), NM("pack"), kw(NM("anchor"), checkbox_anchor()));
        c.at(142);
        py::object edit_button =
            rt::call_method(G(NM("tk")), NM("Button"), attr(self, NM("main_frame")), kw(NM("text"), edit_name_label()),
                            kw(NM("command"), attr(self, NM("edit_custom_name"))));
        c.at(143);
        rt::call_method(edit_button, NM("pack"), kw(NM("pady"), pad(20, 10)));
    }

    c.at(145);
    rt::setattr(self, NM("copy_button"),
                rt::call_method(G(NM("tk")), NM("Button"), attr(self, NM("main_frame")), kw(NM("text"), copy_label()),
                                kw(NM("command"), attr(self, NM("copy_position")))));

    // Both ask the running Tk interpreter to read a truth text: they fail at
    // once, before the list is filled, when the toolkit has no root to ask.
    c.at(147);
    rt::call_method(G(NM("tk")), NM("getboolean"), toolkit_check_first());
    c.at(148);
    rt::call_method(G(NM("tk")), NM("getboolean"), toolkit_check_second());

    c.at(152);
    rt::call_method(self, NM("position_selected"));
    c.at(153);
    rt::call_method(self, NM("show_tarnwick_controls"));
    c.at(154);
    rt::call_method(attr(self, NM("parent_window")), NM("wait_window"), sc.get(kWindow));
    return rt::none();
}

// def update_tarnwick_view(self, position, is_custom=False):
py::object update_tarnwick_view(Call& c) {
    py::handle self = c.arg(0), position = c.arg(1), is_custom = c.arg(2);
    rt::Scope sc({NM("self")});
    sc.set(0, self);

    c.at(159);
    for (py::handle widget : rt::iterate(rt::call_method(attr(self, NM("inner_frame")), NM("winfo_children")))) {
        c.at(160);
        rt::call_method(widget, NM("destroy"));
        c.at(159);
    }

    c.at(162);
    if (rt::truth(is_custom)) {
        c.at(163);
        rt::call_method(self, NM("add_new_tarnwick_entry"));
        c.at(164);
        rt::call_method(G(NM("logging")), NM("info"), rt::concat({view_log_prefix(), words_of(self, position)}));
        c.at(165);
        for (py::handle word : rt::iterate(words_of(self, position))) {
            c.at(166);
            py::object row = rt::call_method(G(NM("tk")), NM("Frame"), attr(self, NM("inner_frame")),
                                             kw(first_colour_option(), list_colour()), kw(NM("padx"), n(10)),
                                             kw(NM("pady"), n(10)));
            c.at(167);
            rt::call_method(row, NM("pack"), kw(NM("fill"), input_fill()), kw(NM("padx"), n(0)));
            c.at(168);
            py::object label = rt::call_method(G(NM("tk")), NM("Label"), row, kw(NM("text"), word),
                                               kw(NM("font"), label_font()), kw(second_colour_option(), list_colour()));
            c.at(169);
            rt::call_method(label, NM("pack"), kw(NM("side"), first_side()), kw(NM("fill"), input_fill()),
                            kw(NM("expand"), py::bool_(true)));
            c.at(170);
            py::object edit_button = rt::call_method(
                G(NM("tk")), NM("Button"), row, kw(NM("text"), edit_label()),
                kw(NM("command"),
                   rt::make_function(edit_lambda_spec, {NM("label")}, rt::make_tuple({label}), sc.tuple())));
            c.at(171);
            rt::call_method(edit_button, NM("pack"), kw(NM("side"), first_side()));
            c.at(172);
            py::object delete_button = rt::call_method(
                G(NM("tk")), NM("Button"), row, kw(NM("text"), delete_label()),
                kw(NM("command"),
                   rt::make_function(delete_lambda_spec, {NM("word")}, rt::make_tuple({word}), sc.tuple())));
            c.at(173);
            rt::call_method(delete_button, NM("pack"), kw(NM("side"), first_side()));
            c.at(174);
            py::object replace_button = rt::call_method(
                G(NM("tk")), NM("Button"), row, kw(NM("text"), replace_label()),
                kw(NM("command"),
                   rt::make_function(replace_lambda_spec, {NM("word")}, rt::make_tuple({word}), sc.tuple())));
            c.at(175);
            rt::call_method(replace_button, NM("pack"), kw(NM("side"), first_side()));
            c.at(176);
            py::object separator = rt::call_method(G(NM("ttk")), NM("Separator"), attr(self, NM("inner_frame")));
            c.at(177);
            rt::call_method(separator, NM("pack"), kw(NM("fill"), input_fill()), kw(NM("pady"), n(0)));
            c.at(165);
        }
    } else {
        c.at(179);
        for (py::handle word : rt::iterate(words_of(self, position))) {
            c.at(180);
            py::object label = rt::call_method(G(NM("tk")), NM("Label"), attr(self, NM("inner_frame")),
                                               kw(NM("text"), word), kw(NM("font"), label_font()),
                                               kw(first_colour_option(), list_colour()));
            c.at(181);
            rt::call_method(label, NM("pack"), kw(NM("side"), third_side()), kw(NM("fill"), input_fill()),
                            kw(NM("expand"), py::bool_(true)), kw(NM("anchor"), label_anchor()),
                            kw(NM("pady"), pad(1, 0)));
            c.at(179);
        }
        c.at(183);
        py::object words = words_of(self, position);
        c.at(184);
        if (rt::eq(position, TXT("")) || rt::is_none(position) || !rt::truth(words)) {
            c.at(185);
            py::object notice = rt::call_method(G(NM("tk")), NM("Label"), attr(self, NM("inner_frame")),
                                                kw(NM("text"), notice_text()), kw(NM("font"), label_font()),
                                                kw(first_colour_option(), list_colour()));
            c.at(186);
            rt::call_method(notice, NM("pack"), kw(NM("side"), third_side()), kw(NM("fill"), input_fill()),
                            kw(NM("expand"), py::bool_(true)), kw(NM("anchor"), label_anchor()));
        }
    }

    c.at(188);
    rt::call_method(attr(self, NM("inner_frame")), NM("update_idletasks"));
    c.at(189);
    py::object canvas = attr(self, NM("canvas"));
    rt::call_method(canvas, NM("configure"), kw(NM("scrollregion"), rt::call_method(canvas, NM("bbox"), all_items())));
    return rt::none();
}

// def on_canvas_configure(self, event):
py::object on_canvas_configure(Call& c) {
    py::handle self = c.arg(0), event = c.arg(1);
    c.at(197);
    py::object width = attr(event, NM("width"));
    c.at(198);
    rt::call_method(attr(self, NM("canvas")), NM("itemconfig"), attr(self, NM("inner_window_item")),
                    kw(NM("width"), width));
    c.at(199);
    py::object canvas = attr(self, NM("canvas"));
    rt::call_method(canvas, NM("configure"), kw(NM("scrollregion"), rt::call_method(canvas, NM("bbox"), all_items())));
    return rt::none();
}

// def position_selected(self):
py::object position_selected(Call& c) {
    py::handle self = c.arg(0);
    c.at(204);
    py::object p = rt::call_method(attr(self, NM("shown_position")), NM("get"));
    c.at(205);
    py::object custom = rt::boolean(rt::eq(p, attr(self, NM("custom_position"))));
    c.at(206);
    rt::call_method(G(NM("logging")), NM("info"), rt::concat({selection_log_prefix(), p}));
    c.at(207);
    rt::call_method(self, NM("update_tarnwick_view"), p, custom);
    return rt::none();
}

// def copy_position(self, copy_position):
py::object copy_position(Call& c) {
    py::handle self = c.arg(0), source = c.arg(1);
    c.at(318);
    for (py::handle var : rt::iterate(rt::call_method(attr(self, NM("position_vars")), NM("values")))) {
        c.at(319);
        rt::call_method(var, NM("set"), py::bool_(false));
        c.at(318);
    }
    c.at(320);
    py::object position_words = attr(self, NM("position_words"));
    py::object merged =
        rt::add(rt::call_method(position_words, NM("get"), attr(self, NM("custom_position")), rt::make_list({})),
                rt::getitem(position_words, source));
    c.at(321);
    if (rt::length(merged) > kCustomWordLimit) {
        c.at(322);
        rt::call_method(G(NM("messagebox")), cut_notice_box(), cut_notice_title(), cut_notice_message());
        c.at(323);
        merged = rt::slice(merged, rt::none(), rt::int_of(kCustomWordLimit));
    }
    c.at(324);
    rt::setitem(attr(self, NM("position_words")), attr(self, NM("custom_position")), merged);
    c.at(325);
    rt::call_method(rt::getitem(attr(self, NM("position_vars")), attr(self, NM("custom_position"))), NM("set"),
                    py::bool_(true));
    c.at(326);
    rt::call_method(self, NM("toggle_checkboxes"), attr(self, NM("custom_checkbox")), attr(self, NM("custom_position")));
    c.at(327);
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    return rt::none();
}

// def toggle_checkboxes(self, var, position):
py::object toggle_checkboxes(Call& c) {
    py::handle self = c.arg(0), position = c.arg(2);
    py::object var = py::reinterpret_borrow<py::object>(c.arg(1));
    rt::Scope sc({NM("self")});
    sc.set(0, self);

    c.at(333);
    for (py::handle item : rt::iterate(rt::call_method(attr(self, NM("position_vars")), NM("items")))) {
        py::object name = rt::getitem(item, n(0));
        py::object variable = rt::getitem(item, n(1));
        c.at(334);
        if (rt::ne(name, position)) {
            c.at(335);
            rt::call_method(variable, NM("set"), py::bool_(false));
        } else {
            c.at(337);
            var = variable;
        }
        c.at(333);
    }
    c.at(338);
    py::object value = rt::call_method(var, NM("get"));
    c.at(339);
    if (rt::truth(value)) {
        c.at(340);
        rt::call_method(attr(self, NM("shown_position")), NM("set"), position);
        c.at(341);
        py::object custom_position = attr(self, NM("custom_position"));
        if (!rt::is_none(custom_position) && rt::ne(position, custom_position)) {
            c.at(342);
            rt::call_method(attr(self, NM("copy_button")), NM("configure"),
                            kw(NM("command"), rt::make_function(copy_lambda_spec, {NM("position")},
                                                                rt::make_tuple({position}), sc.tuple())));
            c.at(343);
            rt::call_method(attr(self, NM("copy_button")), NM("pack"), kw(NM("pady"), pad(10, 5)));
        }
    } else {
        c.at(345);
        rt::setattr(self, NM("shown_position"), rt::call_method(G(NM("tk")), NM("StringVar")));
        c.at(346);
        rt::call_method(attr(self, NM("copy_button")), NM("pack_forget"));
    }
    c.at(347);
    rt::call_method(self, NM("position_selected"));
    return rt::none();
}

// def show_tarnwick_controls(self):
py::object show_tarnwick_controls(Call& c) {
    py::handle self = c.arg(0);
    c.at(456);
    rt::setattr(self, NM("save_button"),
                rt::call_method(G(NM("tk")), NM("Button"), attr(self, NM("main_frame")), kw(NM("text"), save_label()),
                                kw(save_option(), save_option_value()), kw(first_colour_option(), save_colour()),
                                kw(NM("command"), attr(self, NM("save_tarnwicks")))));
    c.at(459);
    rt::call_method(attr(self, NM("save_button")), NM("pack"), kw(NM("side"), save_side()), kw(NM("padx"), n(10)),
                    kw(NM("pady"), pad(10, 20)));
    return rt::none();
}

// def save_tarnwicks(self):
py::object save_tarnwicks(Call& c) {
    py::handle self = c.arg(0);
    c.at(463);
    rt::call_method(attr(self, NM("active_position")), NM("set"),
                    rt::call_method(attr(self, NM("shown_position")), NM("get")));
    c.at(464);
    rt::call_method(G(NM("logging")), NM("info"),
                    rt::concat({save_log_prefix(), rt::call_method(attr(self, NM("active_position")), NM("get"))}));
    c.at(465);
    rt::call_method(self, NM("close_tarnwicks_window"));
    return rt::none();
}

// def close_tarnwicks_window(self):
py::object close_tarnwicks_window(Call& c) {
    py::handle self = c.arg(0);
    c.at(470);
    rt::call_method(G(NM("logging")), NM("info"),
                    rt::concat({closing_log_prefix(), rt::call_method(attr(self, NM("active_position")), NM("get"))}));
    c.at(471);
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    c.at(472);
    rt::call_method(attr(self, NM("window")), NM("destroy"));
    return rt::none();
}

}  // namespace tarnwick
