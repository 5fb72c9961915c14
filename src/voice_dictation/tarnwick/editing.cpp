// The custom position, word editing and the module's own text-input dialog.
#include "../tarnwick.hpp"

namespace tarnwick {

using rt::Call;
using rt::G;

namespace {

// ---------------------------------------------------------------- fixed texts

// Naming the custom position.
py::handle new_name_title() { return TXT("New custom position"); }
py::handle rename_title() { return TXT("Rename custom position"); }
py::handle name_prompt() { return TXT("Name of the custom position:"); }
py::handle name_warning_title() { return TXT("Name not accepted"); }
py::handle empty_name_message() { return TXT("Please enter a name for the custom position."); }
py::handle name_pattern_message() {
    return TXT("A name may hold only Chinese characters, English letters, digits and spaces.");
}
// The number 8 in this text repeats kNameUnitLimit, so the two must be changed together.
py::handle name_length_message() {
    return TXT("A name may hold at most 8 Chinese characters and English words together.");
}
py::handle position_question_title() { return TXT("Position already exists"); }
py::handle position_question_message() {
    return TXT("A position of this name already exists. Make it the custom position? "
               "Its words become the custom words.");
}
py::handle name_error_prefix() { return TXT("Could not create the custom position: "); }
py::handle new_name_prefix() { return TXT("Custom position renamed to: "); }
py::handle active_position_prefix() { return TXT("Active position: "); }
py::handle shown_position_prefix() { return TXT("Shown position: "); }

// Word editing.
py::handle add_button_label() { return TXT("Add"); }
// The 108 written here is kCustomWordLimit; a change of the limit needs a change of this text and
// of the cut notice.
py::handle full_list_message() {
    return TXT("The custom position already holds 108 words. Delete a word before adding another.");
}
py::handle edit_title() { return TXT("Edit word"); }
py::handle edit_prompt() { return TXT("Change the word:"); }
py::handle delete_title() { return TXT("Delete word"); }
py::handle delete_message() { return TXT("Delete this word from the custom position?"); }
py::handle replace_title() { return TXT("Replacement texts"); }
py::handle replace_prompt() { return TXT("Replacement texts for this word, separated by commas:"); }
// This is the four-letter text, not Python's None. lambda10 drops a replacement that equals it
// exactly, so "none" in small letters is kept.
py::handle refused_replacement() { return TXT("None"); }
py::handle edit_before_text() { return TXT("Word edited; replacement texts before: "); }
py::handle edit_words_text() { return TXT(", words: "); }
py::handle edit_after_text() { return TXT("Replacement texts kept for the listed words: "); }

// The text-input dialog.
py::handle result_key() { return TXT("value"); }
py::handle dialog_font_family() { return TXT("Microsoft YaHei"); }
py::handle dialog_button_label() { return TXT("OK"); }

// Tk's entry has no pixel width or height: its width counts characters (13
// of the default font come to about 120 pixels) and the extra height is laid
// on as internal padding, so that the entry and the add button stand about
// 35 pixels high. Nor has it a placeholder text: the entry starts empty, since
// the add button takes whatever it holds.
constexpr int kEntryWidthChars = 13;
// Tk adds internal padding on both sides, so 6 makes the entry 12 pixels higher and the 2 below
// makes the button 4 pixels higher.
constexpr int kEntryInnerPadY = 6;
constexpr int kAddButtonInnerPadY = 2;

// Counts Chinese characters and English words together.
constexpr Py_ssize_t kNameUnitLimit = 8;
// Applies to the whole typed answer, separators included, not to the single replacement texts.
constexpr Py_ssize_t kReplacementChars = 30;

// ---------------------------------------------------------------- helpers

py::object pad_pair(int before, int after) { return rt::make_tuple({rt::int_of(before), rt::int_of(after)}); }

// The title is an argument here because names and words are refused under different titles.
void warn(py::handle title, py::handle message) {
    rt::call_method(G(NM("messagebox")), NM("showwarning"), title, message);
}

bool none_or_empty(py::handle text) { return rt::is_none(text) || rt::eq(text, TXT("")); }

// A text question: the module's own dialog while display scaling is on,
// otherwise the toolkit's. `initial()` gives the initial value, read among
// the call's arguments; the keyword is left out when it gives null.
// Lines: the test, then the line of each of the two calls.
template <class Initial>
py::object ask_text(Call& c, int line, py::handle self, py::handle title, py::handle prompt, Initial initial) {
    // The line numbers are derived from the one passed in: with 212 the test is 212, the module's
    // own dialog 213 and the toolkit's 215. A caller must pass the line of the test.
    c.at(line);
    // Asked anew for each question, so a change of the scaling setting decides the very next
    // dialog.
    if (rt::truth(rt::call(G(NM("scaling_enabled"))))) {
        c.at(line + 1);
        py::object dialog = G(NM("custom_askstring"));
        py::object initialvalue = initial();
        py::object parent = rt::getattr(self, NM("window"));
        // This tests for a null object, not for Python truth. An empty text is still passed on, as
        // replace_tarnwick does for a word without replacements, while
        // add_custom_checkbox_for_position gives a null object and so leaves the keyword out.
        if (initialvalue)
            return rt::call(dialog, title, prompt, rt::kw(NM("initialvalue"), initialvalue),
                            rt::kw(NM("parent"), parent));
        return rt::call(dialog, title, prompt, rt::kw(NM("parent"), parent));
    }
    c.at(line + 3);
    py::object simpledialog = G(NM("simpledialog"));
    py::object initialvalue = initial();
    py::object parent = rt::getattr(self, NM("window"));
    if (initialvalue)
        return rt::call_method(simpledialog, NM("askstring"), title, prompt, rt::kw(NM("initialvalue"), initialvalue),
                               rt::kw(NM("parent"), parent));
    // A cancelled toolkit dialog answers None, whereas the module's own dialog answers with its
    // initial value when it is closed by its window button. Callers must cope with both.
    return rt::call_method(simpledialog, NM("askstring"), title, prompt, rt::kw(NM("parent"), parent));
}

bool name_accepted(py::handle name) {
    // Names follow the same character rule as words. None must be screened out before this call,
    // since re.match accepts no None, and an empty text would fail the pattern.
    return rt::truth(rt::call_method(G(NM("re")), NM("match"), acceptance_pattern(), name));
}

Py_ssize_t pattern_count(py::handle pattern, py::handle name) {
    return rt::length(rt::call_method(G(NM("re")), NM("findall"), pattern, name));
}

// The name's length rule: both counts together, no separate limits.
// Lines: the first count, the second, the test, the warning.
bool name_too_long(Call& c, int line, py::handle name) {
    // Unlike is_word_valid, the sum is limited even when just one kind is present: 5 Chinese
    // characters and 4 English words make 9 and are refused, and so are 9 English words alone.
    // Digits do not count. A true result means that the warning has been shown.
    c.at(line);
    const Py_ssize_t first = pattern_count(first_counted_pattern(), name);
    c.at(line + 1);
    const Py_ssize_t second = pattern_count(second_counted_pattern(), name);
    c.at(line + 2);
    if (first + second > kNameUnitLimit) {
        c.at(line + 3);
        warn(name_warning_title(), name_length_message());
        return true;
    }
    return false;
}

// Lines: the test, the warning.
bool name_refused_by_pattern(Call& c, int line, py::handle name) {
    // True means refused and already reported, so the caller returns without a message of its own.
    c.at(line);
    if (!name_accepted(name)) {
        c.at(line + 1);
        warn(name_warning_title(), name_pattern_message());
        return true;
    }
    return false;
}

// An ordinary position of the chosen name gives way to the custom one once
// the user agrees; false when the user declines. Walks the live list as a
// for loop over it would.
bool ordinary_positions_give_way(Call& c, int line, py::handle self, py::handle name) {
    // The result is also true when no ordinary position has the name, which is the usual case. The
    // position's words stay in position_words under the name; that is how they become custom
    // words.
    c.at(line);
    py::object positions = rt::getattr(self, NM("positions"));
    for (py::handle q : rt::iterate(positions)) {
        c.at(line + 1);
        if (!rt::eq(q, name)) {
            c.at(line);
            continue;
        }
        c.at(line + 2);
        // The question comes before any change, so a no leaves the list and the check boxes as
        // they were.
        if (!rt::truth(rt::call_method(G(NM("messagebox")), NM("askyesno"), position_question_title(),
                                       position_question_message()))) {
            c.at(line + 3);
            return false;
        }
        c.at(line + 4);
        // The removal moves later entries down by one under the running walk: with A, B, C and
        // name B, C takes the place of B and is passed over. Nothing is missed as long as names
        // occur once in the list.
        rt::call_method(rt::getattr(self, NM("positions")), NM("remove"), name);
        c.at(line + 5);
        // The None default allows for a position that has no check box.
        py::object box = rt::call_method(rt::getattr(self, NM("position_checkboxes")), NM("get"), q, rt::none());
        c.at(line + 6);
        if (!rt::is_none(box)) {
            c.at(line + 7);
            // pack_forget takes the box out of the layout without destroying it, and its entry in
            // position_checkboxes remains.
            rt::call_method(box, NM("pack_forget"));
        }
        c.at(line);
    }
    return true;
}

// The custom check box's command:
//     lambda position=new_position: self.toggle_checkboxes(self.position_vars[new_position], position)
// Free variables: new_position (0), self (1).
py::object toggle_custom_box(Call& c, int line) {
    // Tk runs a check box command without arguments, so argument 0 takes its default, the name
    // bound when the command was made. The variable is looked up at click time by the name in the
    // enclosing scope, so position_vars must have an entry under it.
    c.at(line);
    py::object self = c.free(1);
    py::object var = rt::getitem(rt::getattr(c.free(1), NM("position_vars")), c.free(0));
    return rt::call_method(self, NM("toggle_checkboxes"), var, c.arg(0));
}

// The two handlers share one body and differ in the name and line under which they are known.
py::object lambda6(Call& c) { return toggle_custom_box(c, 243); }
py::object lambda7(Call& c) { return toggle_custom_box(c, 303); }

const rt::FuncSpec lambda6_spec{"lambda6", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.add_custom_checkbox_for_position.lambda6",
                                243, lambda6};
const rt::FuncSpec lambda7_spec{"lambda7", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.edit_custom_name.lambda7",
                                303, lambda7};

// The name is passed twice, as the default of the parameter and through the scope.
// toggle_custom_box reads the free variables by number, so the scope must be declared as
// new_position, then self, as both callers do.
py::object make_custom_box_command(const rt::FuncSpec& spec, const rt::Scope& sc, py::handle new_position) {
    return rt::make_function(spec, {NM("position")}, rt::make_tuple({new_position}), sc.tuple());
}

}  // namespace

// ---------------------------------------------------------------- custom position

// def add_custom_checkbox_for_position(self):
py::object add_custom_checkbox_for_position(Call& c) {
    // The new name is kept in the scope rather than in a plain local because the check box command
    // reads it after this method has returned.
    rt::Scope sc({NM("new_position"), NM("self")});
    sc.set(1, c.arg(0));
    c.at(211);
    rt::try_except(
        [&] {
            // A return inside this block leaves the block alone; the method then returns None, as
            // it does after an error. The title and the prompt are shown without an initial value.
            py::object self = sc.get(1);
            py::object new_position =
                ask_text(c, 212, self, new_name_title(), name_prompt(), [] { return py::object(); });
            sc.set(0, new_position);
            c.at(217);
            // Giving no name is taken as a change of mind and ends quietly, whereas
            // edit_custom_name shows a warning.
            if (none_or_empty(sc.get(0))) {
                c.at(218);
                return;
            }
            // Both name rules are checked before the question about an existing position, so a
            // name that breaks a rule changes nothing.
            if (name_refused_by_pattern(c, 220, sc.get(0))) {
                c.at(222);
                return;
            }
            if (name_too_long(c, 224, sc.get(0))) {
                c.at(228);
                return;
            }
            if (!ordinary_positions_give_way(c, 230, self, sc.get(0))) return;

            c.at(238);
            // The other variables are cleared before the new one is created as checked; in the
            // reverse order the loop would uncheck the new position as well.
            for (py::handle var : rt::iterate(rt::call_method(rt::getattr(self, NM("position_vars")), NM("values")))) {
                c.at(239);
                rt::call_method(var, NM("set"), py::bool_(false));
                c.at(238);
            }
            c.at(240);
            rt::setattr(self, NM("custom_position"), sc.get(0));
            c.at(241);
            // If an ordinary position gave way, its variable under this name is replaced by the
            // new one.
            rt::setitem(rt::getattr(self, NM("position_vars")), sc.get(0),
                        rt::call_method(G(NM("tk")), NM("BooleanVar"), rt::kw(NM("value"), py::bool_(true))));
            c.at(242);
            {
                // Box and command use the same variable, found under the new name in
                // position_vars, so that entry must exist before the box is made.
                py::object command = make_custom_box_command(lambda6_spec, sc, sc.get(0));
                py::object box = rt::call_method(
                    G(NM("tk")), NM("Checkbutton"), rt::getattr(self, NM("main_frame")), rt::kw(NM("text"), sc.get(0)),
                    rt::kw(NM("variable"), rt::getitem(rt::getattr(self, NM("position_vars")), sc.get(0))),
                    rt::kw(NM("command"), command));
                rt::setattr(self, NM("custom_checkbox"), box);
            }
            c.at(244);
            rt::call_method(rt::getattr(self, NM("custom_checkbox")), NM("pack"),
                            rt::kw(NM("anchor"), checkbox_anchor()));
            c.at(245);
            // There is one custom position at a time, so the button for adding one gives way to a
            // button for renaming it.
            rt::call_method(rt::getattr(self, NM("add_custom_button")), NM("pack_forget"));
            c.at(246);
            py::object edit_button = rt::call_method(G(NM("tk")), NM("Button"), rt::getattr(self, NM("main_frame")),
                                                     rt::kw(NM("text"), edit_name_label()),
                                                     rt::kw(NM("command"), rt::getattr(self, NM("edit_custom_name"))));
            c.at(247);
            rt::call_method(edit_button, NM("pack"), rt::kw(NM("pady"), pad_pair(20, 10)));
            c.at(248);
            // custom_position must be set by now, since the store call reads the name from it. A
            // taken-over position is stored with its existing words, a new name with an empty
            // list.
            rt::call_method(self, NM("update_custom_tarnwick_db"));
            c.at(249);
            rt::call_method(self, NM("toggle_checkboxes"), rt::getattr(self, NM("custom_checkbox")), sc.get(0));
        },
        [&](py::handle e) {
            // The error ends here as a log entry and is not passed on. Steps completed before it
            // stay in effect.
            c.at(251);
            rt::call_method(G(NM("logging")), NM("error"), rt::concat({name_error_prefix(), e}));
        });
    return rt::none();
}

// def edit_custom_name(self):
py::object edit_custom_name(Call& c) {
    // The new name replaces the old one in several places: position_words, position_vars, the two
    // selection variables, the check box and the store. custom_position keeps the old name until
    // the others have been changed, because those steps look things up by it.
    rt::Scope sc({NM("new_position"), NM("self")});
    sc.set(1, c.arg(0));
    py::object self = sc.get(1);

    sc.set(0, ask_text(c, 256, self, rename_title(), name_prompt(),
                       [&] { return rt::getattr(self, NM("custom_position")); }));
    c.at(261);
    // A cancelled toolkit dialog lands here too, since its None counts as no name. Closing the
    // module's own dialog returns the current name instead and ends at the next test without a
    // warning.
    if (none_or_empty(sc.get(0))) {
        c.at(262);
        warn(name_warning_title(), empty_name_message());
        c.at(263);
        return rt::none();
    }
    c.at(264);
    // This is more than a shortcut. With equal names the code below would join the word list to
    // itself, store it, and then delete that same entry.
    if (rt::eq(sc.get(0), rt::getattr(self, NM("custom_position")))) {
        c.at(265);
        return rt::none();
    }
    // Asked before the name rules: a refusal after a yes leaves the ordinary
    // position given way while the custom position keeps its old name.
    if (!ordinary_positions_give_way(c, 267, self, sc.get(0))) return rt::none();
    if (name_too_long(c, 275, sc.get(0))) {
        c.at(279);
        return rt::none();
    }
    if (name_refused_by_pattern(c, 280, sc.get(0))) {
        c.at(282);
        return rt::none();
    }

    c.at(284);
    {
        py::object words = rt::getattr(self, NM("position_words"));
        py::object old_name = rt::getattr(self, NM("custom_position"));
        // When the old list is missing or empty this block is skipped, and any words already held
        // under the new name remain as they are.
        if (rt::contains(words, old_name) && rt::truth(rt::getitem(words, old_name))) {
            c.at(285);
            py::object old_words = rt::getitem(words, old_name);
            // The addition makes a new list with the custom words first and the words of a
            // taken-over position after them. Repeated words are not removed.
            py::object merged = rt::add(old_words, rt::call_method(words, NM("get"), sc.get(0), rt::make_list({})));
            c.at(287);
            if (rt::length(merged) > kCustomWordLimit) {
                c.at(288);
                rt::call_method(G(NM("messagebox")), cut_notice_box(), cut_notice_title(), cut_notice_message());
                c.at(289);
                // The cut falls on the end of the list, so the taken-over words go first: 100
                // custom and 20 ordinary words make 120, and the 108 kept are all 100 custom words
                // and the first 8 ordinary ones.
                merged = rt::slice(merged, rt::none(), rt::int_of(kCustomWordLimit));
            }
            c.at(290);
            rt::setitem(words, sc.get(0), merged);
            c.at(291);
            // custom_position still holds the old name here, so this removes the old entry and not
            // the one just written.
            rt::delitem(words, rt::getattr(self, NM("custom_position")));
        }
    }

    c.at(293);
    {
        py::object vars = rt::getattr(self, NM("position_vars"));
        // The same variable object moves to the new name, so the check box, which is bound to that
        // object, keeps its state. The old name must have an entry, or the lookup raises an error.
        rt::setitem(vars, sc.get(0), rt::getitem(vars, rt::getattr(self, NM("custom_position"))));
        c.at(294);
        rt::delitem(rt::getattr(self, NM("position_vars")), rt::getattr(self, NM("custom_position")));
    }

    c.at(296);
    // The comparison is with the old name, so it must come before custom_position is changed. The
    // view is redrawn just when the renamed position is the one on show.
    if (rt::eq(rt::call_method(rt::getattr(self, NM("shown_position")), NM("get")),
               rt::getattr(self, NM("custom_position")))) {
        c.at(297);
        rt::call_method(rt::getattr(self, NM("shown_position")), NM("set"), sc.get(0));
        c.at(298);
        rt::call_method(self, NM("update_tarnwick_view"),
                        rt::call_method(rt::getattr(self, NM("shown_position")), NM("get")), py::bool_(true));
    }
    c.at(299);
    // The active position follows the rename in the same way, so that get_tarnwicks goes on
    // finding its words; no redraw is needed for it.
    if (rt::eq(rt::call_method(rt::getattr(self, NM("active_position")), NM("get")),
               rt::getattr(self, NM("custom_position")))) {
        c.at(300);
        rt::call_method(rt::getattr(self, NM("active_position")), NM("set"), sc.get(0));
    }
    c.at(301);
    // The old name is given up here. Whatever compares with it or deletes by it has to stand above
    // this line, and the store call has to stand below it to write the new name.
    rt::setattr(self, NM("custom_position"), sc.get(0));
    c.at(302);
    rt::call_method(rt::getattr(self, NM("custom_checkbox")), NM("configure"), rt::kw(NM("text"), sc.get(0)));
    c.at(303);
    // The widget is kept but needs a new command: the previous one looks for its variable under
    // the former name, whose entry in position_vars was deleted above.
    rt::call_method(rt::getattr(self, NM("custom_checkbox")), NM("configure"),
                    rt::kw(NM("command"), make_custom_box_command(lambda7_spec, sc, sc.get(0))));

    c.at(306);
    rt::call_method(G(NM("logging")), NM("info"),
                    rt::concat({new_name_prefix(), rt::getattr(self, NM("custom_position"))}));
    c.at(307);
    rt::call_method(G(NM("logging")), NM("info"),
                    rt::concat({active_position_prefix(),
                                rt::call_method(rt::getattr(self, NM("active_position")), NM("get"))}));
    c.at(308);
    rt::call_method(G(NM("logging")), NM("info"),
                    rt::concat({shown_position_prefix(),
                                rt::call_method(rt::getattr(self, NM("shown_position")), NM("get"))}));
    c.at(310);
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    return rt::none();
}

// ---------------------------------------------------------------- word editing

namespace {

// lambda: self.save_new_tarnwick(tarnwicks_entry.get(), tarnwicks_entry)
// Free variables: self (0), tarnwicks_entry (1).
py::object lambda9(Call& c) {
    // The entry is read when the button is pressed, so the text is what the user has typed by
    // then. The widget itself is passed along so that save_new_tarnwick can empty it.
    c.at(375);
    py::object self = c.free(0);
    py::object text = rt::call_method(c.free(1), NM("get"));
    return rt::call_method(self, NM("save_new_tarnwick"), text, c.free(1));
}

const rt::FuncSpec lambda9_spec{"lambda9", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.add_new_tarnwick_entry.lambda9",
                                375, lambda9};

// lambda text: text not in (<notice text>, <refused replacement>, "")
py::object lambda10(Call& c) {
    // The comparison is with whole texts, so a replacement that merely contains one of the three
    // is kept.
    c.at(448);
    return rt::boolean(!rt::contains(rt::make_tuple({notice_text(), refused_replacement(), TXT("")}), c.arg(0)));
}

const rt::FuncSpec lambda10_spec{"lambda10", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.replace_tarnwick.lambda10",
                                 448, lambda10};

// This lookup raises an error if the custom position has no entry. It is for callers that work on
// an existing word; save_new_tarnwick, which may be adding the first one, uses get with a default.
py::object custom_words_by_key(py::handle self) {
    return rt::getitem(rt::getattr(self, NM("position_words")), rt::getattr(self, NM("custom_position")));
}

void show_custom_view(py::handle self) {
    rt::call_method(self, NM("update_tarnwick_view"), rt::getattr(self, NM("custom_position")),
                    rt::kw(NM("is_custom"), py::bool_(true)));
}

}  // namespace

// def add_new_tarnwick_entry(self):
py::object add_new_tarnwick_entry(Call& c) {
    // The order, self and then the entry, is the one lambda9 relies on. It differs from the scopes
    // of the custom position methods, where self is number 1.
    rt::Scope sc({NM("self"), NM("tarnwicks_entry")});
    sc.set(0, c.arg(0));
    py::object self = sc.get(0);

    c.at(364);
    py::object input_frame = rt::call_method(G(NM("tk")), NM("Frame"), rt::getattr(self, NM("inner_frame")),
                                             rt::kw(first_colour_option(), list_colour()),
                                             rt::kw(second_colour_option(), list_colour()));
    c.at(365);
    // The outer frame takes the full width, while the row inside it has no fill and is anchored to
    // the left.
    rt::call_method(input_frame, NM("pack"), rt::kw(NM("pady"), rt::int_of(0)), rt::kw(NM("fill"), input_fill()),
                    rt::kw(NM("anchor"), label_anchor()));
    c.at(366);
    py::object input_row = rt::call_method(G(NM("tk")), NM("Frame"), input_frame,
                                           rt::kw(first_colour_option(), list_colour()),
                                           rt::kw(second_colour_option(), list_colour()));
    c.at(367);
    rt::call_method(input_row, NM("pack"), rt::kw(NM("pady"), rt::int_of(15)), rt::kw(NM("anchor"), label_anchor()));
    c.at(368);
    // The entry goes into the scope because lambda9 needs it after this method has returned.
    sc.set(1, rt::call_method(G(NM("tk")), NM("Entry"), input_row, rt::kw(NM("width"), rt::int_of(kEntryWidthChars)),
                              rt::kw(first_colour_option(), list_colour()),
                              rt::kw(second_colour_option(), list_colour())));
    c.at(370);
    // With expand off the entry stays at its own width beside the button. The 5 pixels to its
    // right and the 5 to the left of the button make a gap of 10.
    rt::call_method(sc.get(1), NM("pack"), rt::kw(NM("side"), first_side()), rt::kw(NM("fill"), input_fill()),
                    rt::kw(NM("expand"), py::bool_(false)), rt::kw(NM("padx"), pad_pair(0, 5)),
                    rt::kw(NM("ipady"), rt::int_of(kEntryInnerPadY)));
    c.at(372);
    py::object add_button =
        rt::call_method(G(NM("tk")), NM("Button"), input_row, rt::kw(NM("text"), add_button_label()),
                        rt::kw(NM("command"), rt::make_function(lambda9_spec, {}, py::object(), sc.tuple())));
    c.at(377);
    rt::call_method(add_button, NM("pack"), rt::kw(NM("side"), first_side()), rt::kw(NM("padx"), pad_pair(5, 0)),
                    rt::kw(NM("ipady"), rt::int_of(kAddButtonInnerPadY)));
    return rt::none();
}

// def save_new_tarnwick(self, word, entry_widget):
py::object save_new_tarnwick(Call& c) {
    // A word goes through four tests: the word rules, the size of the list, being non-empty, and
    // not being in the list already. The first two end the call; failing the others skips the
    // addition but still writes the store.
    py::handle self = c.arg(0), word = c.arg(1), entry_widget = c.arg(2);
    c.at(382);
    if (!rt::truth(rt::call_method(self, NM("is_word_valid"), word))) {
        c.at(383);
        return rt::none();
    }
    c.at(384);
    // For a position without an entry this is a temporary list that is not part of position_words.
    // It serves the two tests below but must not be appended to.
    py::object words = rt::call_method(rt::getattr(self, NM("position_words")), NM("get"),
                                       rt::getattr(self, NM("custom_position")), rt::make_list({}));
    c.at(385);
    // The test runs before the addition: with 107 words one more is taken and makes 108, with 108
    // it is refused. It also precedes the search for duplicates, so a full list gives this message
    // even for a word it already holds.
    if (rt::length(words) >= kCustomWordLimit) {
        c.at(386);
        warn(word_warning_title(), full_list_message());
        c.at(387);
        return rt::none();
    }
    c.at(388);
    // The truth test is needed because is_word_valid passes None and the empty text. A repeated
    // word is ignored without a message, and the entry keeps its text.
    if (rt::truth(word) && !rt::contains(words, word)) {
        c.at(389);
        py::object position_words = rt::getattr(self, NM("position_words"));
        py::object name = rt::getattr(self, NM("custom_position"));
        if (!rt::contains(position_words, name)) {
            c.at(390);
            rt::setitem(position_words, name, rt::make_list({}));
        }
        c.at(391);
        // The list is fetched again through position_words, because words may be the temporary
        // default from above and a word appended to that would be lost.
        rt::append(rt::getitem(rt::getattr(self, NM("position_words")), rt::getattr(self, NM("custom_position"))),
                   word);
        c.at(392);
        rt::call_method(entry_widget, NM("delete"), rt::int_of(0), rt::getattr(G(NM("tk")), NM("END")));
        c.at(393);
        show_custom_view(self);
    }
    c.at(394);
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    return rt::none();
}

// def edit_tarnwick(self, event, label):
py::object edit_tarnwick(Call& c) {
    // The word to edit is known from the label alone, so the label's text must be exactly the word
    // as it stands in the list.
    py::handle self = c.arg(0), label = c.arg(2);
    c.at(396);
    py::object old_word = rt::call_method(label, NM("cget"), NM("text"));
    py::object new_word = ask_text(c, 397, self, edit_title(), edit_prompt(), [&] { return old_word; });
    c.at(402);
    // A cancelled dialog passes this test, as None counts as valid, and is stopped by the truth
    // test below.
    if (!rt::truth(rt::call_method(self, NM("is_word_valid"), new_word))) {
        c.at(403);
        return rt::none();
    }
    c.at(404);
    if (rt::truth(new_word) && !rt::eq(new_word, old_word)) {
        c.at(405);
        py::object words = custom_words_by_key(self);
        c.at(406);
        // The new word takes the place of the first occurrence, so the order of the list is kept.
        // A word that is not in the list makes index raise an error before anything has been
        // changed.
        py::object index = rt::call_method(words, NM("index"), old_word);
        rt::setitem(words, index, new_word);
        c.at(407);
        py::object old_texts = rt::call_method(rt::getattr(self, NM("custom_map")), NM("get"), old_word);
        // Neither a missing entry nor an empty list of replacement texts is carried over to the
        // new word.
        if (rt::truth(old_texts)) {
            c.at(408);
            rt::setitem(rt::getattr(self, NM("custom_map")), new_word, old_texts);
        }
        c.at(409);
        rt::call_method(G(NM("logging")), NM("info"),
                        rt::concat({edit_before_text(), rt::getattr(self, NM("custom_map")), edit_words_text(),
                                    words}));
        c.at(411);
        {
            // A new mapping: the previous object is left as it was.
            py::object kept = rt::dict_of({});
            // This drops the old word's entry, along with any other whose word is no longer in the
            // list. After "cat" becomes "cow", a mapping with texts for "cat" first holds them
            // under both words, and then under "cow" alone, as "cat" has left the list. The words
            // must therefore be changed before this loop.
            for (py::handle item : rt::iterate(rt::call_method(rt::getattr(self, NM("custom_map")), NM("items")))) {
                py::object key = rt::getitem(item, rt::int_of(0));
                if (rt::contains(words, key)) rt::setitem(kept, key, rt::getitem(item, rt::int_of(1)));
            }
            rt::setattr(self, NM("custom_map"), kept);
        }
        c.at(413);
        rt::call_method(G(NM("logging")), NM("info"),
                        rt::concat({edit_after_text(), rt::getattr(self, NM("custom_map"))}));
        c.at(415);
        show_custom_view(self);
    }
    c.at(417);
    // Reached also when the word was left unchanged or the dialog was cancelled; a word refused by
    // the rules has returned earlier.
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    return rt::none();
}

// def delete_tarnwick(self, word):
py::object delete_tarnwick(Call& c) {
    py::handle self = c.arg(0), word = c.arg(1);
    c.at(421);
    if (rt::truth(rt::call_method(G(NM("messagebox")), NM("askyesno"), delete_title(), delete_message()))) {
        c.at(422);
        // remove takes out the first occurrence and raises an error if there is none, in which
        // case the replacement texts below are not touched.
        rt::call_method(custom_words_by_key(self), NM("remove"), word);
        c.at(423);
        py::object map = rt::getattr(self, NM("custom_map"));
        // A word that was never given replacement texts has no entry, so deleting without this
        // test would raise an error. The mapping is changed in place here, whereas edit_tarnwick
        // puts a new one in its place.
        if (rt::contains(map, word)) {
            c.at(424);
            rt::delitem(map, word);
        }
        c.at(425);
        show_custom_view(self);
    }
    c.at(427);
    // The store is written whether the user said yes or no.
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    return rt::none();
}

// def replace_tarnwick(self, word):
py::object replace_tarnwick(Call& c) {
    py::handle self = c.arg(0), word = c.arg(1);
    c.at(430);
    // The stored texts are offered as one editable line: "a" and "b" become "a,b". A word without
    // an entry gives an empty line.
    py::object joined = rt::call_method(
        replacement_separator(), NM("join"),
        rt::call_method(rt::getattr(self, NM("custom_map")), NM("get"), word, rt::make_list({})));
    py::object answer = ask_text(c, 431, self, replace_title(), replace_prompt(), [&] { return joined; });
    // No answer means no decision, on either dialog: a dialog that went with
    // its window must not wipe the word's replacement texts.
    c.at(435);
    if (rt::is_none(answer)) {
        c.at(436);
        return rt::none();
    }
    py::object texts;
    c.at(437);
    // An emptied line, unlike no answer, is a decision to clear the texts. The list gets one empty
    // text, which the filter below removes, so an empty list is stored for the word.
    if (rt::eq(answer, TXT(""))) {
        c.at(438);
        py::object one = rt::make_list({});
        rt::append(one, TXT(""));
        texts = one;
    } else {
        c.at(440);
        // A longer answer is shortened without a message: of 33 characters the last 3 are lost,
        // even in the middle of a text. Separators count towards the 30.
        answer = rt::slice(answer, rt::none(), rt::int_of(kReplacementChars));
        c.at(441);
        // This must come before the check, which removes just the plain comma and would refuse the
        // full-width one. It also lets a single split serve both kinds.
        answer = rt::replace(answer, alternative_separator(), replacement_separator());
        c.at(442);
        if (!rt::truth(rt::call_method(self, NM("is_replace_word_valid"), answer))) {
            c.at(443);
            return rt::none();
        }
        c.at(444);
        // For "a, b,,c" the split gives "a", " b", an empty text and "c"; stripping turns " b"
        // into "b", and the last step drops the empty text, leaving a, b and c. Stripping comes
        // before the emptiness test so that a piece of spaces is dropped too.
        py::object pieces = rt::call_method(answer, NM("split"), replacement_separator());
        c.at(445);
        py::object stripped = rt::make_list({});
        for (py::handle piece : rt::iterate(pieces)) rt::append(stripped, rt::call_method(piece, NM("strip")));
        c.at(446);
        py::object kept = rt::make_list({});
        for (py::handle piece : rt::iterate(stripped))
            if (rt::truth(piece)) rt::append(kept, piece);
        texts = kept;
    }
    c.at(448);
    {
        // The filter applies to both branches above: it empties the list made for an empty line
        // and takes the text "None" out of a typed one.
        py::object keep = rt::make_function(lambda10_spec, {NM("text")});
        py::object filtered = rt::make_list({});
        for (py::handle text : rt::iterate(texts)) {
            if (rt::truth(rt::call(keep, text))) rt::append(filtered, text);
        }
        texts = filtered;
    }
    c.at(451);
    // The entry is written even when no text is left, and it replaces the previous texts rather
    // than adding to them. The word list itself is unchanged, so the view is not redrawn.
    rt::setitem(rt::getattr(self, NM("custom_map")), word, texts);
    c.at(452);
    rt::call_method(self, NM("update_custom_tarnwick_db"));
    return rt::none();
}

// ---------------------------------------------------------------- text-input dialog

namespace {

// Free variables of custom_askstring's handlers.
enum AskVar { kDialog = 0, kEntry = 1, kInitialValue = 2, kResult = 3 };

// def submit():
py::object askstring_submit(Call& c) {
    // The text must be read before the dialog is destroyed, since the entry goes with it.
    // Destroying the dialog is what lets custom_askstring continue.
    c.at(545);
    rt::setitem(c.free(kResult), result_key(), rt::call_method(c.free(kEntry), NM("get")));
    c.at(546);
    rt::call_method(c.free(kDialog), NM("destroy"));
    return rt::none();
}

// def on_close():
py::object askstring_on_close(Call& c) {
    // Closing the window counts as keeping the initial value, so a caller gets back the text it
    // offered and not None.
    c.at(549);
    rt::setitem(c.free(kResult), result_key(), c.free(kInitialValue));
    c.at(550);
    rt::call_method(c.free(kDialog), NM("destroy"));
    return rt::none();
}

const rt::FuncSpec submit_spec{"submit", "tessaly_lib.voice_dictation.tarnwick.custom_askstring.submit", 544,
                               askstring_submit};
const rt::FuncSpec on_close_spec{"on_close", "tessaly_lib.voice_dictation.tarnwick.custom_askstring.on_close", 548,
                                 askstring_on_close};

}  // namespace

// def custom_askstring(title, prompt, parent, initialvalue=""):
py::object custom_askstring(Call& c) {
    py::handle title = c.arg(0), prompt = c.arg(1), parent = c.arg(2);
    // The names must stand in the order of AskVar, because the handlers read their free variables
    // by those numbers.
    rt::Scope sc({NM("dialog"), NM("entry"), NM("initialvalue"), NM("result")});
    sc.set(kInitialValue, c.arg(3));

    c.at(542);
    {
        // The answer is held in a mapping that the handlers fill in. It starts as None and stays
        // so if the dialog is destroyed without either handler running, for example together with
        // its parent; replace_tarnwick relies on telling that case apart.
        py::object result = rt::dict_of({});
        rt::setitem(result, result_key(), rt::none());
        sc.set(kResult, result);
    }
    c.at(544);
    // Both handlers are made before the dialog and the entry exist. They share the scope, whose
    // remaining variables are filled in below, before the user can press or close anything.
    py::object submit = rt::make_function(submit_spec, {}, py::object(), sc.tuple());
    c.at(548);
    py::object on_close = rt::make_function(on_close_spec, {}, py::object(), sc.tuple());

    c.at(552);
    sc.set(kDialog, rt::call(G(NM("Toplevel")), parent));
    c.at(553);
    rt::call_method(sc.get(kDialog), NM("title"), title);
    c.at(554);
    // Setting this protocol replaces Tk's default of destroying the window, so the handler has to
    // destroy the dialog itself.
    rt::call_method(sc.get(kDialog), NM("protocol"), TXT("WM_DELETE_WINDOW"), on_close);

    c.at(556);
    py::object scale = rt::call(G(NM("display_scale")));
    c.at(557);
    // Sizes are given for a scale of 1 and multiplied: at 1.5 the dialog is 600 by 270.
    py::object width = rt::mul(scale, rt::int_of(400));
    c.at(558);
    py::object height = rt::mul(scale, rt::int_of(180));
    c.at(559);
    py::object screen_width = rt::call_method(parent, NM("winfo_screenwidth"));
    c.at(560);
    py::object screen_height = rt::call_method(parent, NM("winfo_screenheight"));
    c.at(561);
    py::object two = rt::int_of(2);
    // Centres the dialog, with the screen size scaled as well. For a reported screen of 1920 by
    // 1080 and a scale of 1.5, x is (2880 - 600) // 2 = 1140 and y is (1620 - 270) // 2 = 675.
    py::object x = rt::floordiv(rt::sub(rt::mul(screen_width, scale), width), two);
    c.at(562);
    py::object y = rt::floordiv(rt::sub(rt::mul(screen_height, scale), height), two);
    c.at(563);
    // With a fractional scale the four values are floating-point numbers, while Tk's geometry text
    // takes whole ones, hence the conversions. The example above gives "600x270+1140+675".
    rt::call_method(sc.get(kDialog), NM("geometry"),
                    rt::concat({rt::to_int(width), TXT("x"), rt::to_int(height), TXT("+"), rt::to_int(x), TXT("+"), rt::to_int(y)}));

    c.at(565);
    py::object font = rt::call(G(NM("Font")), rt::kw(NM("family"), dialog_font_family()),
                               rt::kw(NM("size"), rt::to_int(rt::mul(rt::int_of(13), scale))));
    c.at(566);
    py::object label = rt::call(G(NM("Label")), sc.get(kDialog), rt::kw(NM("text"), prompt), rt::kw(NM("font"), font));
    rt::call_method(label, NM("pack"), rt::kw(NM("padx"), rt::int_of(10)), rt::kw(NM("pady"), rt::int_of(10)));
    c.at(567);
    // Stored in the scope, where askstring_submit looks for it.
    sc.set(kEntry, rt::call(G(NM("Entry")), sc.get(kDialog), rt::kw(NM("font"), font)));
    c.at(568);
    rt::call_method(sc.get(kEntry), NM("pack"), rt::kw(NM("padx"), rt::int_of(10)), rt::kw(NM("pady"), rt::int_of(5)));
    c.at(569);
    rt::call_method(sc.get(kEntry), NM("insert"), rt::int_of(0), sc.get(kInitialValue));
    c.at(570);
    rt::call_method(sc.get(kEntry), NM("focus_set"));
    c.at(571);
    py::object button = rt::call(G(NM("Button")), sc.get(kDialog), rt::kw(NM("text"), dialog_button_label()),
                                 rt::kw(NM("command"), submit), rt::kw(NM("font"), font));
    rt::call_method(button, NM("pack"), rt::kw(NM("pady"), rt::int_of(10)));
    c.at(573);
    rt::call_method(sc.get(kDialog), NM("transient"), parent);
    c.at(574);
    // This runs the event loop until the dialog is destroyed, so both handlers do their work
    // during this call. The layout and the focus must be complete before it.
    rt::call_method(sc.get(kDialog), NM("wait_window"));
    c.at(575);
    // The widgets are gone by now, so the answer is taken from the mapping and not from the entry.
    return rt::getitem(sc.get(kResult), result_key());
}

}  // namespace tarnwick
