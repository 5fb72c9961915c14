// The role-prompt dialog: prompt_diy and its inner handlers (the live count,
// the two limits, the placeholders and the three ways of closing).
#include "../velquist.hpp"

#include <climits>

namespace velquist {

using rt::Call;
using rt::G;
using rt::kw;

namespace {

// ---------------------------------------------------------------- fixed texts

py::handle dialog_title() { return TXT("Role prompt"); }
py::handle close_request() { return TXT("WM_DELETE_WINDOW"); }
py::handle size_separator() { return TXT("x"); }
py::handle position_separator() { return TXT("+"); }
// Already carries the "+" before the x offset, so prompt_diy appends x, "+" and y to it. The 800
// and 600 appear again in the centring sums there and have to change together with this text.
py::handle unscaled_size() { return TXT("800x600+"); }
py::handle font_family() { return TXT("Microsoft YaHei"); }
py::handle role_label_text() { return TXT("Role:"); }
py::handle requirement_label_text() { return TXT("Role requirement:"); }
py::handle save_label() { return TXT("Save"); }
py::handle cancel_label() { return TXT("Cancel"); }
py::handle normal_colour() { return TXT("black"); }
py::handle placeholder_colour() { return TXT("grey"); }
py::handle first_side() { return TXT("w"); }
py::handle second_side() { return TXT("e"); }
py::handle frame_fill() { return TXT("both"); }
py::handle role_frame_colour() { return TXT("white"); }
py::handle field_relief() { return TXT("flat"); }
py::handle start_index() { return TXT("1.0"); }
py::handle end_index() { return TXT("end"); }
// Tk's Text widget keeps a newline after its last character, so reading up to "end" would give
// "\n" for an empty box. Stopping one character earlier makes an empty box read as "", and lets a
// box that shows its placeholder compare equal to it in requirement_entering and save_inputs.
py::handle content_end() { return TXT("end-1c"); }
py::handle entering_event() { return TXT("<FocusIn>"); }
py::handle leaving_event() { return TXT("<FocusOut>"); }
py::handle input_event() { return TXT("<KeyRelease>"); }
py::handle requirement_lead() { return TXT("Describe how the role should behave and answer, in at most "); }
py::handle requirement_trail() { return TXT(" words."); }
py::handle count_lead() { return TXT("Word count: "); }
py::handle count_middle() { return TXT(" (limit "); }
py::handle count_trail() { return TXT(")"); }
py::handle empty() { return TXT(""); }

// The role entry's limit, in the units that count_words returns. It is fixed at build time, while
// the text box's limit is the module global role_requirement_limit, read again at each use, so a
// host can change that one while the dialog is open.
constexpr long long kRoleLimit = 10;

// ---------------------------------------------------------------- helpers

py::object n(long long v) { return rt::int_of(v); }

py::object entry_text(py::handle entry) { return rt::call_method(entry, NM("get")); }
py::object box_text(py::handle box) { return rt::call_method(box, NM("get"), start_index(), content_end()); }
void set_colour(py::handle widget, py::handle colour) { rt::call_method(widget, NM("config"), kw(NM("fg"), colour)); }

// ---------------------------------------------------------------- trimming
//
// Native fast path: the one-pass trim. The dialog's limit rule drops the
// last character while count_words(text) is over the limit, which costs a
// full count per character dropped: a paste of a megabyte would hang the
// host's GUI thread. Adding a character never lowers the count (a separator
// adds 0, a new piece 1, a character joining a piece 0, 1 or the piece's
// length less one when it makes the piece count by characters), so the rule
// ends at the longest prefix whose count is within the limit. For an exact
// str and the module's own count_words that prefix is found in one pass,
// with the same pieces as str.split() (runs of Py_UNICODE_ISSPACE) and the
// same units as count_words.

// The module's own count_words, taken when prompt_diy is made (the module
// body binds count_words first). Only compared by identity: a count_words
// the host binds in its place is called as it is, character by character.
py::handle own_count_words;

template <class Char>
Py_ssize_t kept_prefix(const Char* data, Py_ssize_t size, long long limit, Py_UCS4 lo, Py_UCS4 hi) {
    // Even the empty text's count, 0, is over a negative limit, so nothing can be kept. A limit of
    // 0 does go through the loop, which stops at the first character that is not a separator and
    // so keeps leading blanks.
    if (limit < 0) return 0;
    long long count = 0;
    Py_ssize_t piece = 0;
    bool by_chars = false;
    for (Py_ssize_t i = 0; i < size; ++i) {
        const Py_UCS4 ch = data[i];
        // A separator ends the piece without touching the count: the piece's units were added
        // while its characters were read, so there is nothing left to settle here or after the
        // loop.
        if (Py_UNICODE_ISSPACE(ch)) {
            piece = 0;
            by_chars = false;
            continue;
        }
        const bool in_range = lo <= ch && ch <= hi;
        ++piece;
        // The first character of a piece costs 1 whichever way the piece is counted. by_chars then
        // decides whether the following ones cost 1 each or nothing.
        if (piece == 1) {
            count += 1;
            by_chars = in_range;
        } else if (by_chars) {
            count += 1;
        } else if (in_range) {
            // The piece was counted as 1 so far and now counts by its length. `piece` already
            // includes this character, so the difference is piece - 1: a fifth character in the
            // range after "abcd" raises the piece from 1 to 5 by adding 4.
            by_chars = true;
            count += piece - 1;
        }
        // Tested after each character that belongs to a piece, because one character can raise the
        // count by several units. The prefix before i passed this test already, so it is the
        // longest one within the limit.
        if (count > limit) return i;
    }
    return size;
}

// The length of the longest prefix of `text` (an exact str) whose count is
// within `limit` (an exact int).
Py_ssize_t kept_length(py::handle text, py::handle limit) {
    // An integer too large for long long sets `overflow` and returns -1 with no Python error, and
    // -1 is also a valid limit, so the error state and the flag are both looked at. A huge
    // positive limit becomes LLONG_MAX, which no count of a text reaches; a huge negative one
    // becomes -1, which kept_prefix handles like any other negative limit.
    int overflow = 0;
    long long bound = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
    if (bound == -1 && PyErr_Occurred()) rt::throw_error();
    if (overflow) bound = overflow > 0 ? LLONG_MAX : -1;
    py::handle lo_text = TXT("\u4e00"), hi_text = TXT("\u9fff");
    // These bounds have to stay equal to those of counted_range in velquist.cpp. If they differed,
    // the prefix kept here would no longer be the one at which count_words comes within the limit.
    const Py_UCS4 lo = PyUnicode_READ_CHAR(lo_text.ptr(), 0), hi = PyUnicode_READ_CHAR(hi_text.ptr(), 0);
    PyObject* t = text.ptr();
    rt::ready_str(t);
    return rt::with_chars(t, [&](const auto* p, Py_ssize_t size) { return kept_prefix(p, size, bound, lo, hi); });
}

// (end of the native fast path)

// `while count_words(text) > limit(): text = text[:-1]`, the test at
// test_line, the drop at drop_line. The loop also stops once the text is
// empty: a limit below the count of the empty text would otherwise never let
// it end and would hang the host's GUI thread.
template <class Limit>
py::object trimmed(Call& c, py::object text, Limit limit, int test_line, int drop_line) {
    for (;;) {
        c.at(test_line);
        // Looked up again in each round, since a host's counter can rebind the global while it
        // runs.
        py::object counter = G(NM("count_words"));
        // The module's own count has no effect on the limit, so the limit may
        // be read before it here.
        py::object bound;
        // The one-pass route needs all three conditions: a replaced counter may follow another
        // rule, a str subclass may split or slice differently, and a limit that is not an exact
        // int has to be compared by the interpreter. The order matters too: the limit is read here
        // only when the first two hold, so a host's counter still runs before the limit is read.
        if (counter.is(own_count_words) && rt::is_exact_str(text) && rt::is_exact_int(bound = limit())) {
            const auto keep = kept_length(text, bound);
            // When nothing has to go, the text is returned as it is and the drop step is not
            // reported, just as the loop would end at its first test.
            if (keep < rt::length(text)) {
                c.at(drop_line);
                text = rt::slice(text, 0, keep);
            }
            return text;
        }
        // Counted first, then the limit read, as the comparison does: a count
        // of the host's may change the limit.
        py::object count = rt::call(counter, text);
        if (!rt::gt(count, limit())) return text;
        if (!rt::truth(text)) return text;
        c.at(drop_line);
        text = rt::slice(text, rt::none(), n(-1));
    }
}

// ---------------------------------------------------------------- inner functions
//
// One scope per prompt_diy call; the names in the order the interpreter
// would list them.
enum {
    // Slot numbers of the shared scope: prompt_diy and build_fields fill the slots with sc.set,
    // and the handlers read them with c.free. The list of names given to rt::Scope in prompt_diy
    // has the same order, so a slot added or moved here must be added or moved there as well.
    kCountLabel,
    kWindow,
    kOnEntryClick,
    kOnFocusout,
    kRoleEntry,
    kRequirementText,
    kUpdateCountLabel,
};

// def update_count_label(widget, limit):
py::object update_count_label(Call& c) {
    py::handle widget = c.arg(0), limit = c.arg(1);
    c.at(31);
    // The two widgets are read differently: an Entry's get takes no indexes, a Text's needs a
    // start and an end. Whatever is not an Entry is read as a Text.
    py::object text = rt::isinstance(widget, G(NM("Entry"))) ? entry_text(widget) : box_text(widget);
    py::object count = rt::call(G(NM("count_words")), text);
    c.at(32);
    py::object label = c.free(kCountLabel);
    // One label serves both fields and shows the last count written to it. An entry holding three
    // words with a limit of 10 gives "Word count: 3 (limit 10)".
    rt::call_method(label, NM("config"),
                    kw(NM("text"), rt::concat({count_lead(), rt::format(count, empty()), count_middle(),
                                               rt::format(limit, empty()), count_trail()})));
    return rt::none();
}

// def on_entry_click(event, entry, placeholder):
py::object on_entry_click(Call& c) {
    py::handle entry = c.arg(1), placeholder = c.arg(2);
    c.at(35);
    // The text decides whether the placeholder is showing, not the colour. The colour goes back to
    // normal in the same step, or what the user types next would stay grey.
    if (rt::equal(entry_text(entry), placeholder)) {
        c.at(36);
        rt::call_method(entry, NM("delete"), n(0), end_index());
        c.at(38);
        set_colour(entry, normal_colour());
    }
    // Done even when nothing was cleared: the label may still show the text box's count, and
    // entering the role entry brings back its own.
    c.at(39);
    rt::call(c.free(kUpdateCountLabel), entry, n(kRoleLimit));
    return rt::none();
}

// def on_focusout(event, entry, placeholder):
py::object on_focusout(Call& c) {
    py::handle entry = c.arg(1), placeholder = c.arg(2);
    c.at(42);
    // Reached when the user leaves without typing, after on_entry_click took the placeholder away.
    // The recount below comes after the insertion, so it covers the placeholder's words too: the
    // module's starting text has six, which gives "Word count: 6 (limit 10)".
    if (rt::equal(entry_text(entry), empty())) {
        c.at(43);
        rt::call_method(entry, NM("insert"), n(0), placeholder);
        c.at(44);
        set_colour(entry, placeholder_colour());
    }
    c.at(45);
    rt::call(c.free(kUpdateCountLabel), entry, n(kRoleLimit));
    return rt::none();
}

// def save_inputs():
py::object save_inputs(Call& c) {
    c.at(53);
    // Both fields are read before the window is destroyed, since a destroyed widget can no longer
    // be asked for its text. Each value goes into its global first and is compared with its
    // placeholder from there.
    rt::set_global(NM("diy_role"), entry_text(c.free(kRoleEntry)));
    c.at(54);
    // An untouched entry saves the example text itself as the role, whereas an untouched text box
    // is saved as "" further down. After such a save diy_role is not empty, so the next dialog
    // shows that text in the normal colour.
    if (rt::equal(G(NM("role_placeholder")), G(NM("diy_role")))) {
        c.at(55);
        rt::set_global(NM("diy_role"), initial_role_placeholder());
    }
    c.at(56);
    rt::set_global(NM("diy_role_requirement"), box_text(c.free(kRequirementText)));
    c.at(57);
    if (rt::equal(G(NM("role_requirement_placeholder")), G(NM("diy_role_requirement")))) {
        c.at(58);
        rt::set_global(NM("diy_role_requirement"), empty());
    }
    c.at(59);
    rt::call_method(c.free(kWindow), NM("destroy"));
    return rt::none();
}

// def cancel():
py::object cancel(Call& c) {
    c.at(62);
    // Nothing is stored: diy_role and diy_role_requirement keep the values they had before the
    // dialog opened or that a host has given them since.
    rt::call_method(c.free(kWindow), NM("destroy"));
    return rt::none();
}

// def close_window():
py::object close_window(Call& c) {
    c.at(74);
    rt::call_method(c.free(kWindow), NM("destroy"));
    // The window is gone; let Tk finish the geometry work its end left behind
    // (this needs no living window and holds no grab).
    c.at(75);
    rt::call_method(c.free(kWindow), NM("update_idletasks"));
    return rt::none();
}

// lambda event: on_entry_click(event, role_entry, role_placeholder)
py::object role_entering(Call& c) {
    py::object handler = c.free(kOnEntryClick);
    // The placeholder is read from the global when the event arrives, not when the handler is
    // bound, so it is the same value that save_inputs compares with.
    return rt::call(handler, c.arg(0), c.free(kRoleEntry), G(NM("role_placeholder")));
}

// lambda event: on_focusout(event, role_entry, role_placeholder)
py::object role_leaving(Call& c) {
    py::object handler = c.free(kOnFocusout);
    return rt::call(handler, c.arg(0), c.free(kRoleEntry), G(NM("role_placeholder")));
}

// The text box shows its placeholder: empty it for the user.
py::object requirement_entering(Call& c) {
    // Unlike the role entry's handlers, this one and requirement_leaving leave the count label
    // alone. It keeps its last text until a key is released in either field or the role entry
    // gains or loses the focus.
    py::object box = c.free(kRequirementText);
    py::object content = box_text(box);  // read before the placeholder, left to right
    if (rt::equal(content, G(NM("role_requirement_placeholder")))) {
        rt::call_method(box, NM("delete"), start_index(), end_index());
        set_colour(box, normal_colour());
    }
    return rt::none();
}

// The text box was left empty: show the placeholder again.
py::object requirement_leaving(Call& c) {
    py::object box = c.free(kRequirementText);
    if (!rt::truth(box_text(box))) {
        rt::call_method(box, NM("insert"), start_index(), G(NM("role_requirement_placeholder")));
        set_colour(box, placeholder_colour());
    }
    return rt::none();
}

// Eight wrappers around four bodies: 1 to 4 belong to the scaled layout, 5 to 8 to the unscaled
// one. They differ in the line they report, and the comma operator makes that report come before
// the body runs.
py::object lambda1(Call& c) { return c.at(110), role_entering(c); }
py::object lambda2(Call& c) { return c.at(111), role_leaving(c); }
py::object lambda3(Call& c) { return c.at(132), requirement_entering(c); }
py::object lambda4(Call& c) { return c.at(133), requirement_leaving(c); }
py::object lambda5(Call& c) { return c.at(147), role_entering(c); }
py::object lambda6(Call& c) { return c.at(148), role_leaving(c); }
py::object lambda7(Call& c) { return c.at(169), requirement_entering(c); }
py::object lambda8(Call& c) { return c.at(170), requirement_leaving(c); }

// def limit_role_input(*args):
py::object limit_role_input(Call& c) {
    c.at(174);
    py::object entry = c.free(kRoleEntry);
    py::object text = entry_text(entry);
    c.at(175);
    // The entry is rewritten only when it is over the limit, because deleting and inserting the
    // whole text loses the user's cursor position. With eleven words separated by single spaces,
    // trimming stops before the first letter of the eleventh, so ten words and the space after
    // them remain.
    if (rt::gt(rt::call(G(NM("count_words")), text), n(kRoleLimit))) {
        text = trimmed(c, text, [] { return n(kRoleLimit); }, 176, 177);
        c.at(178);
        rt::call_method(c.free(kRoleEntry), NM("delete"), n(0), end_index());
        c.at(179);
        rt::call_method(c.free(kRoleEntry), NM("insert"), n(0), text);
    }
    // Runs whether or not something was trimmed, and after the rewrite, so the label shows the
    // count of what the entry now holds.
    c.at(180);
    rt::call(c.free(kUpdateCountLabel), c.free(kRoleEntry), n(kRoleLimit));
    return rt::none();
}

// def limit_role_requirement_input(*args):
py::object limit_role_requirement_input(Call& c) {
    c.at(184);
    py::object text = box_text(c.free(kRequirementText));
    c.at(185);
    // Counted before the limit is read, the same order that trimmed keeps, because a host's
    // count_words may change role_requirement_limit.
    py::object count = rt::call(G(NM("count_words")), text);
    if (rt::gt(count, G(NM("role_requirement_limit")))) {
        // The limit is passed as a function so that each round of the slow loop reads the global
        // again instead of holding on to the value seen above.
        text = trimmed(c, text, [] { return G(NM("role_requirement_limit")); }, 186, 187);
        c.at(188);
        rt::call_method(c.free(kRequirementText), NM("delete"), start_index(), end_index());
        c.at(189);
        rt::call_method(c.free(kRequirementText), NM("insert"), start_index(), text);
    }
    c.at(190);
    py::object update = c.free(kUpdateCountLabel);
    rt::call(update, c.free(kRequirementText), G(NM("role_requirement_limit")));
    return rt::none();
}

#define QUAL "tessaly_lib.account.velquist.prompt_diy."
// The number in each spec is the one that is reported where the function object is made: 30 here
// and in prompt_diy, 110 for lambda1 and in scaled_layout. Change such a pair together.
const rt::FuncSpec update_count_label_spec{"update_count_label", QUAL "update_count_label", 30, update_count_label};
const rt::FuncSpec on_entry_click_spec{"on_entry_click", QUAL "on_entry_click", 34, on_entry_click};
const rt::FuncSpec on_focusout_spec{"on_focusout", QUAL "on_focusout", 41, on_focusout};
const rt::FuncSpec save_inputs_spec{"save_inputs", QUAL "save_inputs", 47, save_inputs};
const rt::FuncSpec cancel_spec{"cancel", QUAL "cancel", 61, cancel};
const rt::FuncSpec close_window_spec{"close_window", QUAL "close_window", 73, close_window};
// The two layouts pick their handlers from this table by index, 0 to 3 and 4 to 7, each time in
// the order entry in, entry out, box in, box out. Reordering the rows would bind the wrong
// handlers without a compile error.
const rt::FuncSpec lambda_specs[8] = {
    {"lambda1", QUAL "lambda1", 110, lambda1}, {"lambda2", QUAL "lambda2", 111, lambda2},
    {"lambda3", QUAL "lambda3", 132, lambda3}, {"lambda4", QUAL "lambda4", 133, lambda4},
    {"lambda5", QUAL "lambda5", 147, lambda5}, {"lambda6", QUAL "lambda6", 148, lambda6},
    {"lambda7", QUAL "lambda7", 169, lambda7}, {"lambda8", QUAL "lambda8", 170, lambda8},
};
// Tk passes the event to a bound handler. The star arguments accept it, and the body makes no use
// of it.
const rt::FuncSpec limit_role_input_spec{"limit_role_input", QUAL "limit_role_input", 173, limit_role_input,
                                         /*star_args=*/true};
const rt::FuncSpec limit_role_requirement_input_spec{"limit_role_requirement_input",
                                                     QUAL "limit_role_requirement_input", 182,
                                                     limit_role_requirement_input, /*star_args=*/true};
#undef QUAL

// ---------------------------------------------------------------- prompt_diy

// What differs between the two layouts: the lines of each step, the
// handlers bound and the options only the scaled layout gives.
struct Layout {
    // Filled by position in the two constants below. Nearly all fields are ints, so two swapped
    // values still compile; keep the order of the fields and of the initialisers in step.
    bool scaled;
    int count_made, count_placed, role_label, role_frame_made, role_frame_placed, role_placeholder;
    int entry_made, entry_cleared, entry_filled, entry_coloured, entry_in, entry_out, entry_placed;
    int requirement_label, requirement_placeholder;
    int box_made, box_cleared, box_filled, box_coloured, box_in, box_out, box_placed;
    const rt::FuncSpec *role_in, *role_out, *box_in_spec, *box_out_spec;
};

const Layout scaled_layout{true, 98, 99, 101, 102, 103, 105, 106, 107, 108, 109, 110, 111, 112, 115, 116,
                           127, 128, 129, 130, 132, 133, 134,
                           &lambda_specs[0], &lambda_specs[1], &lambda_specs[2], &lambda_specs[3]};
// The two zeros stand for the role frame's steps, which build_fields skips when `scaled` is false.
const Layout unscaled_layout{false, 137, 138, 140, 0, 0, 141, 142, 143, 144, 145, 147, 148, 149, 152, 153,
                             164, 165, 166, 167, 169, 170, 171,
                             &lambda_specs[4], &lambda_specs[5], &lambda_specs[6], &lambda_specs[7]};

// Grid placement with P as padx and Q as pady.
void grid(py::handle widget, int row, int column, int q, int p, py::handle sticky) {
    // The vertical padding comes before the horizontal one in the parameter list. A call with 20,
    // 10 leaves 20 above and below the widget and 10 on its left and right.
    rt::call_method(widget, NM("grid"), kw(NM("row"), n(row)), kw(NM("column"), n(column)), kw(NM("pady"), n(q)),
                    kw(NM("padx"), n(p)), kw(NM("sticky"), sticky));
}

// Makes the labels and the two fields inside main_frame and puts the count label, the entry and
// the text box into their slots, where the handlers look for them. The grid has the role in row 0,
// the requirement in row 1 and the count in row 3; build_buttons uses row 4. The font is applied
// in the scaled layout only.
void build_fields(Call& c, const rt::Scope& sc, const Layout& l, py::handle main_frame, py::handle font) {
    c.at(l.count_made);
    sc.set(kCountLabel, l.scaled ? rt::call(G(NM("Label")), main_frame, kw(NM("text"), empty()),
                                            kw(NM("anchor"), first_side()), kw(NM("font"), font))
                                 : rt::call(G(NM("Label")), main_frame, kw(NM("text"), empty()),
                                            kw(NM("anchor"), first_side())));
    c.at(l.count_placed);
    rt::call_method(sc.get(kCountLabel), NM("grid"), kw(NM("row"), n(3)), kw(NM("columnspan"), n(2)),
                    kw(NM("padx"), n(3)), kw(NM("sticky"), first_side()));

    c.at(l.role_label);
    py::object role_label = l.scaled ? rt::call(G(NM("Label")), main_frame, kw(NM("text"), role_label_text()),
                                                kw(NM("width"), n(20)), kw(NM("font"), font))
                                     : rt::call(G(NM("Label")), main_frame, kw(NM("text"), role_label_text()),
                                                kw(NM("width"), n(20)));
    grid(role_label, 0, 0, 1, 10, first_side());

    // In the scaled layout the entry sits in a white frame of its own, in the other one directly
    // in main_frame. This choice also decides below how the entry is placed.
    py::object entry_master = py::reinterpret_borrow<py::object>(main_frame);
    if (l.scaled) {
        c.at(l.role_frame_made);
        entry_master = rt::call(G(NM("Frame")), main_frame, kw(NM("background"), role_frame_colour()));
        c.at(l.role_frame_placed);
        grid(entry_master, 0, 1, 0, 10, second_side());
    }

    c.at(l.role_placeholder);
    // Set again at each opening, before the entry is filled, so a value that a host gave this
    // global earlier does not survive. on_entry_click and save_inputs recognise the placeholder by
    // comparing with it.
    rt::set_global(NM("role_placeholder"), initial_role_placeholder());

    c.at(l.entry_made);
    sc.set(kRoleEntry, l.scaled ? rt::call(G(NM("Entry")), entry_master, kw(NM("width"), n(50)),
                                           kw(NM("relief"), field_relief()), kw(NM("font"), font))
                                : rt::call(G(NM("Entry")), entry_master, kw(NM("width"), n(50))));
    c.at(l.entry_cleared);
    rt::call_method(sc.get(kRoleEntry), NM("delete"), n(0), end_index());
    c.at(l.entry_filled);
    // A role saved earlier wins over the placeholder. The colour below is chosen by the same test
    // on diy_role, so grey goes with the placeholder and black with a saved role.
    rt::call_method(sc.get(kRoleEntry), NM("insert"), n(0),
                    rt::truth(G(NM("diy_role"))) ? G(NM("diy_role")) : G(NM("role_placeholder")));
    c.at(l.entry_coloured);
    set_colour(sc.get(kRoleEntry), rt::truth(G(NM("diy_role"))) ? normal_colour() : placeholder_colour());
    c.at(l.entry_in);
    rt::call_method(sc.get(kRoleEntry), NM("bind"), entering_event(),
                    rt::make_function(*l.role_in, {NM("event")}, py::object(), sc.tuple()));
    c.at(l.entry_out);
    rt::call_method(sc.get(kRoleEntry), NM("bind"), leaving_event(),
                    rt::make_function(*l.role_out, {NM("event")}, py::object(), sc.tuple()));
    c.at(l.entry_placed);
    // Tk refuses to mix pack and grid among the children of one master. The entry may be packed in
    // the scaled layout because it is alone in its frame; in main_frame, where its neighbours use
    // grid, it has to be gridded.
    if (l.scaled)
        rt::call_method(sc.get(kRoleEntry), NM("pack"), kw(NM("padx"), rt::make_tuple({n(4), n(4)})));
    else
        grid(sc.get(kRoleEntry), 0, 1, 0, 10, second_side());

    c.at(l.requirement_label);
    py::object requirement_label =
        l.scaled ? rt::call(G(NM("Label")), main_frame, kw(NM("text"), requirement_label_text()),
                            kw(NM("width"), n(20)), kw(NM("font"), font))
                 : rt::call(G(NM("Label")), main_frame, kw(NM("text"), requirement_label_text()),
                            kw(NM("width"), n(20)));
    grid(requirement_label, 1, 0, 0, 10, first_side());

    c.at(l.requirement_placeholder);
    // Needs to come before the box is filled, since the box may show this text. The limit is
    // written into it as it stands now, "at most 350 words" with the module's starting value; a
    // limit changed while the dialog is open is enforced on the next key release, but the wording
    // stays.
    rt::set_global(NM("role_requirement_placeholder"),
                   rt::concat({requirement_lead(), G(NM("role_requirement_limit")), requirement_trail()}));

    c.at(l.box_made);
    // Tk measures a Text in characters and lines of its font, not in pixels: 50 by 15 in the
    // scaled layout, where the font grows with the scale, and 65 by 25 with the default font.
    sc.set(kRequirementText,
           l.scaled ? rt::call(G(NM("Text")), main_frame, kw(NM("width"), n(50)), kw(NM("height"), n(15)),
                               kw(NM("padx"), n(5)), kw(NM("pady"), n(5)), kw(NM("relief"), field_relief()),
                               kw(NM("font"), font))
                    : rt::call(G(NM("Text")), main_frame, kw(NM("width"), n(65)), kw(NM("height"), n(25))));
    c.at(l.box_cleared);
    rt::call_method(sc.get(kRequirementText), NM("delete"), start_index(), end_index());
    c.at(l.box_filled);
    rt::call_method(sc.get(kRequirementText), NM("insert"), start_index(),
                    rt::truth(G(NM("diy_role_requirement"))) ? G(NM("diy_role_requirement"))
                                                             : G(NM("role_requirement_placeholder")));
    c.at(l.box_coloured);
    set_colour(sc.get(kRequirementText),
               rt::truth(G(NM("diy_role_requirement"))) ? normal_colour() : placeholder_colour());
    c.at(l.box_in);
    rt::call_method(sc.get(kRequirementText), NM("bind"), entering_event(),
                    rt::make_function(*l.box_in_spec, {NM("event")}, py::object(), sc.tuple()));
    c.at(l.box_out);
    rt::call_method(sc.get(kRequirementText), NM("bind"), leaving_event(),
                    rt::make_function(*l.box_out_spec, {NM("event")}, py::object(), sc.tuple()));
    c.at(l.box_placed);
    grid(sc.get(kRequirementText), 1, 1, 0, 10, second_side());
}

// first_line is the number of the first of four consecutive steps: make and place Save, then make
// and place Cancel. With 196 these report 196 to 199, with 201 they report 201 to 204.
void build_buttons(Call& c, bool scaled, int first_line, py::handle main_frame, py::handle font,
                   py::handle save_fn, py::handle cancel_fn) {
    auto button = [&](py::handle label, py::handle command) {
        return scaled ? rt::call(G(NM("Button")), main_frame, kw(NM("width"), n(10)), kw(NM("text"), label),
                                 kw(NM("command"), command), kw(NM("font"), font))
                      : rt::call(G(NM("Button")), main_frame, kw(NM("width"), n(10)), kw(NM("text"), label),
                                 kw(NM("command"), command));
    };
    c.at(first_line);
    py::object save_button = button(save_label(), save_fn);
    c.at(first_line + 1);
    grid(save_button, 4, 0, 20, 10, first_side());
    c.at(first_line + 2);
    py::object cancel_button = button(cancel_label(), cancel_fn);
    c.at(first_line + 3);
    grid(cancel_button, 4, 1, 20, 10, second_side());
}

// def prompt_diy(parent):
py::object prompt_diy(Call& c) {
    py::handle parent = c.arg(0);
    rt::Scope sc({NM("count_label"), NM("diy_window"), NM("on_entry_click"), NM("on_focusout"), NM("role_entry"),
                  NM("role_requirement_text"), NM("update_count_label")});

    // The inner functions are made while most slots are still empty; save_fn, for one, exists
    // before the window does. That works because they read the slots when they run, so each slot
    // has to be filled before an event can reach a handler that uses it.
    c.at(30);
    sc.set(kUpdateCountLabel,
           rt::make_function(update_count_label_spec, {NM("widget"), NM("limit")}, py::object(), sc.tuple()));
    c.at(34);
    sc.set(kOnEntryClick, rt::make_function(on_entry_click_spec, {NM("event"), NM("entry"), NM("placeholder")},
                                            py::object(), sc.tuple()));
    c.at(41);
    sc.set(kOnFocusout, rt::make_function(on_focusout_spec, {NM("event"), NM("entry"), NM("placeholder")},
                                          py::object(), sc.tuple()));
    c.at(47);
    py::object save_fn = rt::make_function(save_inputs_spec, {}, py::object(), sc.tuple());
    c.at(61);
    py::object cancel_fn = rt::make_function(cancel_spec, {}, py::object(), sc.tuple());

    c.at(65);
    sc.set(kWindow, rt::call(G(NM("Toplevel")), parent));
    c.at(66);
    rt::call_method(sc.get(kWindow), NM("transient"), parent);
    // Give the dialog the keyboard focus; no grab: the host's windows stay usable.
    c.at(67);
    rt::call_method(sc.get(kWindow), NM("focus_set"));
    c.at(69);
    rt::call_method(sc.get(kWindow), NM("title"), dialog_title());

    c.at(73);
    py::object close_fn = rt::make_function(close_window_spec, {}, py::object(), sc.tuple());
    c.at(76);
    // Takes over the window manager's close button, which now goes through close_window. Like
    // Cancel, this stores nothing.
    rt::call_method(sc.get(kWindow), NM("protocol"), close_request(), close_fn);

    c.at(78);
    py::object screen_width = rt::call_method(sc.get(kWindow), NM("winfo_screenwidth"));
    c.at(79);
    py::object screen_height = rt::call_method(sc.get(kWindow), NM("winfo_screenheight"));
    c.at(80);
    py::object scale = rt::call(G(NM("display_scale")));

    c.at(81);
    if (rt::truth(rt::call(G(NM("scaling_enabled"))))) {
        c.at(82);
        // Size and position for the scaled layout. With scale 1.5 on a 1920 by 1080 screen: width
        // 400 + 750 = 1150, height 400 + 600 = 1000, x = (2880 - 1150) // 2 = 865, y = (1620 -
        // 1000) // 2 = 310, giving "1150x1000+865+310".
        py::object width = rt::to_int(rt::add(n(400), rt::mul(n(500), scale)));
        c.at(83);
        py::object height = rt::to_int(rt::add(n(400), rt::mul(n(400), scale)));
        c.at(84);
        py::object x = rt::floordiv(rt::sub(rt::mul(screen_width, scale), width), n(2));
        c.at(85);
        py::object y = rt::floordiv(rt::sub(rt::mul(screen_height, scale), height), n(2));
        c.at(86);
        // A float scale makes x and y floats even after the floor division, and Tk does not accept
        // "865.0" in a geometry, hence the conversion to int.
        py::object geometry = rt::concat(
            {width, size_separator(), height, position_separator(), rt::to_int(x), position_separator(), rt::to_int(y)});
        rt::call_method(sc.get(kWindow), NM("geometry"), geometry);
    } else {
        c.at(88);
        // Whole numbers throughout, so no conversion is needed: a 1920 by 1080 screen gives
        // "800x600+560+240". On a screen narrower than 800 x turns negative, and Tk reads "+-80"
        // as 80 pixels beyond the left edge.
        py::object x = rt::floordiv(rt::sub(screen_width, n(800)), n(2));
        c.at(89);
        py::object y = rt::floordiv(rt::sub(screen_height, n(600)), n(2));
        c.at(90);
        rt::call_method(sc.get(kWindow), NM("geometry"), rt::concat({unscaled_size(), x, position_separator(), y}));
    }

    c.at(92);
    py::object main_frame = rt::call(G(NM("Frame")), sc.get(kWindow));
    c.at(93);
    rt::call_method(main_frame, NM("pack"), kw(NM("expand"), rt::boolean(true)), kw(NM("fill"), frame_fill()));

    c.at(96);
    // The product is cut to an int before 1 is added: scale 1.25 gives 12 + 1 = 13, scale 1.5
    // gives 16. The tuple is built for both layouts, but the unscaled one leaves it unused.
    py::object font_size = rt::add(rt::to_int(rt::mul(n(10), scale)), n(1));
    py::object font = rt::make_tuple({font_family(), font_size});

    c.at(97);
    // scaling_enabled is asked here again, and once more for the buttons, so the window size, the
    // fields and the buttons each follow the answer given at their own moment.
    const Layout& layout = rt::truth(rt::call(G(NM("scaling_enabled")))) ? scaled_layout : unscaled_layout;
    build_fields(c, sc, layout, main_frame, font);

    c.at(173);
    py::object limit_role = rt::make_function(limit_role_input_spec, {}, py::object(), sc.tuple());
    c.at(182);
    py::object limit_requirement = rt::make_function(limit_role_requirement_input_spec, {}, py::object(), sc.tuple());
    c.at(192);
    // Bound once build_fields has filled the slots for both fields and the label, which the two
    // limit handlers read. A key release comes after the key press has changed the widget, so they
    // see the text with the new character in it.
    rt::call_method(sc.get(kRoleEntry), NM("bind"), input_event(), limit_role);
    c.at(193);
    rt::call_method(sc.get(kRequirementText), NM("bind"), input_event(), limit_requirement);

    c.at(195);
    if (rt::truth(rt::call(G(NM("scaling_enabled")))))
        build_buttons(c, true, 196, main_frame, font, save_fn, cancel_fn);
    else
        build_buttons(c, false, 201, main_frame, font, save_fn, cancel_fn);
    // Returns while the dialog is still open, without waiting for it. The caller gets no result;
    // what the user enters reaches the module through the globals that save_inputs sets.
    return rt::none();
}

const rt::FuncSpec prompt_diy_spec{"prompt_diy", "tessaly_lib.account.velquist.prompt_diy", 29, prompt_diy};

}  // namespace

py::object make_prompt_diy() {
    // The handle owns no reference, so release() gives one up on purpose to keep the function
    // alive for the rest of the process. If it could be freed after a host rebinds count_words, a
    // new object at the same address might pass the identity test in trimmed. The module body has
    // to bind count_words before it calls this.
    own_count_words = G(NM("count_words")).release();
    return rt::make_function(prompt_diy_spec, {NM("parent")});
}

}  // namespace velquist
