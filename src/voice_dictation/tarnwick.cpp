// tessaly_lib.voice_dictation.tarnwick: the vocabulary window in which the
// user keeps named word sets (positions) and one custom position.
#include "tarnwick.hpp"

namespace tarnwick {

using rt::Call;
using rt::G;

namespace {

// Keys of the host's settings mapping.
py::handle store_key_key() { return TXT("store_key"); }
py::handle vocabulary_key() { return TXT("vocabulary"); }
py::handle positions_key() { return TXT("positions"); }
py::handle custom_key() { return TXT("custom_vocabulary"); }
py::handle custom_name_key() { return TXT("position"); }
py::handle custom_words_key() { return TXT("words"); }
py::handle custom_map_key() { return TXT("replacements"); }

// Each call builds a new mapping, as new_list builds a new list, so a default handed out here is
// not shared between two windows or two calls.
py::object new_dict() { return rt::dict_of({}); }
py::object new_list() { return rt::make_list({}); }

// The library functions that the native paths below stand in for, as the
// module body imported them: each path applies only while the module is about
// to call that very function, whose answer it gives. A host's rebinding of
// the module's `json` or `re`, or of their functions, is called as it stands.
rt::Original json_dumps, re_match, re_findall;

// json.dumps(value): its text of plain data is written here (rt::json_text).
py::object dumps(py::handle value) {
    // The function is looked up in the module's globals at every call, so a rebinding takes effect
    // at the next conversion. A null result from json_text is no error: the value then goes to the
    // function itself.
    py::object fn = rt::getattr(G(NM("json")), NM("dumps"));
    if (json_dumps.is(fn))
        if (py::object text = rt::json_text(value, true)) return text;
    return rt::call(fn, value);
}

// Native fast path: re.match(p, s) and re.findall(p, s) are
// re._compile(p, 0).match(s) and .findall(s), where re.compile(p) gives that
// same compiled pattern. Each pattern is compiled once, by the re.compile
// that the module body imported, when it is first needed (where re.match would
// compile it), and kept for the life of the process; its own methods are then
// called without the re module's wrappers and its cache.
PyObject* g_re_compile = nullptr;  // kept for the life of the process

// A pattern text together with its compiled form. It holds a function that gives the text, not the
// text itself, so that constructing the file-level instances touches no Python object.
class Compiled {
public:
    explicit constexpr Compiled(py::handle (*text)()) : text_(text) {}
    py::handle text() const { return text_(); }
    // Returns a borrowed handle; the reference stays with this object and is not given back. body
    // must have set g_re_compile before the first call. If another thread has filled pattern_
    // meanwhile, the copy compiled here is dropped and the kept one is returned.
    py::handle get() {
        if (!pattern_) {
            py::object compiled = rt::call(py::handle(g_re_compile), text_());
            // re.compile runs Python code, during which another thread may
            // have kept its own.
            if (!pattern_) pattern_ = compiled.release().ptr();
        }
        return pattern_;
    }

private:
    py::handle (*text_)();
    PyObject* pattern_ = nullptr;
};

// The first takes a whole text, the other two are for counting: one match per Chinese character
// and one per unbroken run of English letters. A text of two Chinese characters followed by " big
// cat" gives 2 and 2. Digits and spaces add to neither count, though a digit between letters
// splits a run.
Compiled accepting(acceptance_pattern), first_counted(first_counted_pattern), second_counted(second_counted_pattern);

// (end of the native fast path)


}  // namespace

// def __init__(self, settings, parent_window):
py::object init(Call& c) {
    py::handle self = c.arg(0), settings = c.arg(1), parent_window = c.arg(2);

    c.at(13);
    // The key's own text doubles as the default, so settings without this entry give the attribute
    // the value "store_key".
    rt::setattr(self, NM("store_key"), rt::call_method(settings, NM("get"), store_key_key(), store_key_key()));
    c.at(14);
    rt::setattr(self, NM("parent_window"), parent_window);
    c.at(15);
    rt::setattr(self, NM("window_open"), py::bool_(false));
    c.at(16);
    rt::setattr(self, NM("position_vars"), new_dict());
    c.at(17);
    rt::setattr(self, NM("active_position"), rt::call_method(G(NM("tk")), NM("StringVar")));
    c.at(18);
    rt::setattr(self, NM("shown_position"), rt::call_method(G(NM("tk")), NM("StringVar")));

    c.at(20);
    // The empty default lets the next lookup run when the settings have no vocabulary at all. It
    // covers a missing key, not a stored None.
    py::object vocabulary = rt::call_method(settings, NM("get"), vocabulary_key(), new_dict());
    c.at(21);
    py::object position_map = rt::call_method(vocabulary, NM("get"), positions_key(), new_dict());
    c.at(22);
    // A None stored under "positions" comes back from get in spite of the default, so it needs
    // this branch of its own.
    if (rt::is_none(position_map)) {
        c.at(23);
        rt::setattr(self, NM("position_words"), new_dict());
        c.at(24);
        rt::setattr(self, NM("positions"), new_list());
    } else {
        c.at(26);
        // The mapping is kept as it was received, not copied, so later changes to position_words
        // are changes to that same object.
        rt::setattr(self, NM("position_words"), position_map);
        c.at(27);
        // The names are copied into a separate list before the custom name is put into
        // position_words below. The custom name is therefore in this list only if the ordinary
        // positions had it too, and taking it out of the list leaves its words in place.
        rt::setattr(self, NM("positions"), rt::list_of(rt::call_method(position_map, NM("keys"))));
    }

    c.at(29);
    py::object custom = rt::call_method(settings, NM("get"), custom_key(), new_dict());
    c.at(30);
    // The default is the same text that the test below takes to mean that there is no custom
    // position.
    py::object custom_name = rt::call_method(custom, NM("get"), custom_name_key(), TXT(""));
    c.at(31);
    py::object custom_words = rt::call_method(custom, NM("get"), custom_words_key(), new_list());
    c.at(32);
    rt::setattr(self, NM("custom_map"), rt::call_method(custom, NM("get"), custom_map_key(), new_dict()));

    c.at(34);
    rt::call_method(G(NM("logging")), NM("info"),
                    rt::concat({TXT("Custom vocabulary words read from the settings: "), custom_words}));

    c.at(36);
    if (rt::ne(custom_name, TXT(""))) {
        c.at(37);
        rt::setattr(self, NM("custom_position"), custom_name);
        c.at(38);
        // An ordinary position with the same name has its words replaced here by the custom ones.
        rt::setitem(rt::getattr(self, NM("position_words")), custom_name, custom_words);
    } else {
        c.at(40);
        rt::setattr(self, NM("custom_position"), rt::none());
    }

    // The custom position never keeps a check box among the ordinary ones.
    c.at(42);
    {
        py::object positions = rt::getattr(self, NM("positions"));
        Py_ssize_t i = 0;
        for (py::handle position : rt::iterate(positions)) {
            c.at(43);
            if (rt::eq(position, custom_name)) {
                c.at(44);
                // The index i follows the walk: for positions A, B, C and custom name B it is 1 at
                // the match, and the list becomes A, C. The walk must end right after the deletion
                // because the list has changed under the iterator. The names came from the keys of
                // a mapping, so there is no second match to look for.
                rt::delitem(positions, rt::int_of(i));
                c.at(45);
                break;
            }
            ++i;
            c.at(42);
        }
    }

    c.at(47);
    {
        py::object positions = rt::getattr(self, NM("positions"));
        for (py::handle position : rt::iterate(positions)) {
            c.at(48);
            // This runs after the removal above so that the custom name gets no variable here;
            // add_custom_checkbox_for_position makes one for a newly named custom position. The
            // variables start unchecked.
            py::object var = rt::call_method(G(NM("tk")), NM("BooleanVar"), rt::kw(NM("value"), py::bool_(false)));
            rt::setitem(rt::getattr(self, NM("position_vars")), position, var);
            c.at(47);
        }
    }
    return rt::none();
}
// def get_tarnwicks(self):
py::object get_tarnwicks(Call& c) {
    // Returns a pair, the words of the active position and its replacement texts, with a mapping
    // in the second place in both outcomes.
    py::handle self = c.arg(0);
    c.at(352);
    py::object active = rt::getattr(self, NM("active_position"));
    if (rt::is_none(active)) {
        c.at(353);
        return rt::make_tuple({rt::none(), new_dict()});
    }
    c.at(355);
    py::object p = rt::call_method(active, NM("get"));
    c.at(357);
    // A name without an entry gives None for the words instead of raising an error, so callers
    // must be ready for None as well as a list.
    py::object words = rt::call_method(rt::getattr(self, NM("position_words")), NM("get"), p);
    c.at(359);
    // Replacement texts belong to the custom position alone, so any other position gets a new
    // empty mapping. For the custom position the live custom_map is returned, not a copy.
    py::object replacements =
        rt::eq(p, rt::getattr(self, NM("custom_position"))) ? rt::getattr(self, NM("custom_map")) : new_dict();
    c.at(361);
    return rt::make_tuple({words, replacements});
}

namespace {

py::handle invalid_word_message() {
    return TXT("A word may contain only Chinese characters, English letters, digits and spaces.");
}
py::handle too_many_first_message() {
    // This one text serves two tests in is_word_valid: the limit on Chinese characters alone and
    // the limit on the mixed sum.
    return TXT("A word may contain at most 8 Chinese characters, and a word that mixes Chinese characters "
               "with English words may contain at most 8 of both together.");
}
py::handle too_many_second_message() { return TXT("A word may contain at most 20 English words."); }
py::handle invalid_replacement_message() {
    return TXT("Replacement texts may contain only Chinese characters, English letters, digits and spaces, "
               "separated by commas.");
}

// The box is modal, so the caller goes on to return its refusal after the user has dismissed the
// message.
void warn(py::handle message) {
    rt::call_method(G(NM("messagebox")), NM("showwarning"), word_warning_title(), message);
}

// re.match(pattern, text)
bool accepted(py::handle text) {
    // Both paths put the same question; the compiled pattern is used while re.match is still the
    // function recorded by body. The pattern needs at least one character, so an empty text is
    // refused here and callers that allow one must test for it first.
    py::object match = rt::getattr(G(NM("re")), NM("match"));
    if (re_match.is(match)) return rt::truth(rt::call_method(accepting.get(), NM("match"), text));
    return rt::truth(rt::call(match, acceptance_pattern(), text));
}

// len(re.findall(pattern, text))
Py_ssize_t count_of(Compiled& compiled, py::handle text) {
    // The length of the list of matches is the count, which holds for either path since both give
    // non-overlapping matches from left to right.
    py::object findall = rt::getattr(G(NM("re")), NM("findall"));
    if (re_findall.is(findall)) return rt::length(rt::call_method(compiled.get(), NM("findall"), text));
    return rt::length(rt::call(findall, compiled.text(), text));
}

// None is what the toolkit's text question gives when it is cancelled; it is treated like an empty
// text.
bool none_or_empty(py::handle text) { return rt::is_none(text) || rt::eq(text, TXT("")); }

}  // namespace

// def is_word_valid(self, candidate):
py::object is_word_valid(Call& c) {
    // A true result does not mean there is a word to store: None and the empty text pass too, so
    // save_new_tarnwick and edit_tarnwick test the word's truth themselves. On a refusal the
    // warning has already been shown, and the caller just has to leave.
    py::handle candidate = c.arg(1);
    c.at(478);
    if (none_or_empty(candidate)) {
        c.at(479);
        return py::bool_(true);
    }
    c.at(481);
    if (!accepted(candidate)) {
        c.at(482);
        warn(invalid_word_message());
        c.at(483);
        return py::bool_(false);
    }
    c.at(485);
    const Py_ssize_t first = count_of(first_counted, candidate);
    c.at(486);
    const Py_ssize_t second = count_of(second_counted, candidate);
    c.at(488);
    // Eight Chinese characters pass and nine are refused, whatever else the word holds.
    if (first > 8) {
        c.at(489);
        warn(too_many_first_message());
        c.at(490);
        return py::bool_(false);
    }
    c.at(492);
    // This bound matters for words without Chinese characters: 20 English words pass and 21 are
    // refused.
    if (second > 20) {
        c.at(493);
        warn(too_many_second_message());
        c.at(494);
        return py::bool_(false);
    }
    c.at(496);
    // Mixed words have a tighter limit on the sum: 5 Chinese characters with 3 English words make
    // 8 and pass, while 6 with 3 make 9 and are refused. Both tests against zero are needed, or 12
    // English words alone, which are allowed, would be refused here.
    if (first != 0 && second != 0 && first + second > 8) {
        c.at(497);
        warn(too_many_first_message());
        c.at(498);
        return py::bool_(false);
    }
    c.at(507);
    return py::bool_(true);
}

// def is_replace_word_valid(self, replacement_text):
py::object is_replace_word_valid(Call& c) {
    py::handle text = c.arg(1);
    c.at(510);
    if (none_or_empty(text)) {
        c.at(511);
        return py::bool_(true);
    }
    c.at(512);
    // The pattern admits no comma, so separators are taken out first: "big,cat" is tested as
    // "bigcat". A text of nothing but commas becomes empty and is refused. The full-width comma is
    // not removed here, so replace_tarnwick turns it into the plain one before asking. The count
    // limits for words are not applied.
    py::object stripped = rt::replace(text, replacement_separator(), TXT(""));
    c.at(513);
    if (accepted(stripped)) {
        c.at(514);
        return py::bool_(true);
    }
    c.at(516);
    warn(invalid_replacement_message());
    c.at(517);
    return py::bool_(false);
}

// def update_custom_tarnwick_db(self):
py::object update_custom_tarnwick_db(Call& c) {
    py::handle self = c.arg(0);
    c.at(520);
    // The default covers a custom position that has no entry in position_words yet; it is then
    // stored with an empty list.
    py::object words = rt::call_method(rt::getattr(self, NM("position_words")), NM("get"),
                                       rt::getattr(self, NM("custom_position")), new_list());
    c.at(521);
    py::object words_json = rt::call(G(NM("convert_list_to_json_str")), words);
    c.at(522);
    py::object map_json = rt::call(G(NM("convert_map_to_json_str")), rt::getattr(self, NM("custom_map")));
    c.at(523);
    // The complete word list and mapping are handed over every time, not a difference, so one call
    // after any number of changes is enough. The converters above are reached through the module's
    // globals, as this function is.
    rt::call(G(NM("store_custom_vocabulary")), rt::getattr(self, NM("store_key")),
             rt::getattr(self, NM("custom_position")), words_json, map_json);
    return rt::none();
}

// def convert_list_to_json_str(word_list):
py::object convert_list_to_json_str(Call& c) {
    py::handle word_list = c.arg(0);
    c.at(527);
    // Without this test None would become the JSON text null instead of an empty array.
    if (rt::is_none(word_list)) {
        c.at(528);
        return py::reinterpret_borrow<py::object>(TXT("[]"));
    }
    // Zero-width spaces are invisible in the window; the stored words must
    // not carry them.
    c.at(530);
    // The cleaned words go into a new list, so the list shown in the window is not altered by
    // storing it. Order and repeated words are kept.
    py::object cleaned = rt::make_list({});
    for (py::handle word : rt::iterate(word_list)) {
        c.at(531);
        rt::append(cleaned, rt::replace(word, TXT("\u200b"), TXT("")));
        c.at(530);
    }
    c.at(532);
    return dumps(cleaned);
}

// def convert_map_to_json_str(word_map):
py::object convert_map_to_json_str(Call& c) {
    py::handle word_map = c.arg(0);
    c.at(536);
    // None gives an empty text here, not an empty JSON object; an empty mapping goes on to dumps
    // and gives "{}".
    if (rt::is_none(word_map)) {
        c.at(537);
        return py::reinterpret_borrow<py::object>(TXT(""));
    }
    c.at(538);
    return dumps(word_map);
}

namespace {

// One argument supplies the C++ function, the Python name and the end of the qualified name, so
// the three cannot drift apart. The number is the line of the method's def.
#define TARNWICK_METHOD(fn, line) \
    const rt::FuncSpec fn##_spec{#fn, "tessaly_lib.voice_dictation.tarnwick.Tarnwick." #fn, line, fn}
// Written out by hand because the C++ function is called init while Python must see __init__.
const rt::FuncSpec init_spec{"__init__", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.__init__", 12, init};
TARNWICK_METHOD(on_close, 50);
TARNWICK_METHOD(config_tarnwick, 54);
TARNWICK_METHOD(update_tarnwick_view, 158);
TARNWICK_METHOD(on_canvas_configure, 196);
TARNWICK_METHOD(position_selected, 203);
TARNWICK_METHOD(add_custom_checkbox_for_position, 210);
TARNWICK_METHOD(edit_custom_name, 255);
TARNWICK_METHOD(copy_position, 317);
TARNWICK_METHOD(toggle_checkboxes, 332);
TARNWICK_METHOD(get_tarnwicks, 351);
TARNWICK_METHOD(add_new_tarnwick_entry, 363);
TARNWICK_METHOD(save_new_tarnwick, 381);
TARNWICK_METHOD(edit_tarnwick, 395);
TARNWICK_METHOD(delete_tarnwick, 420);
TARNWICK_METHOD(replace_tarnwick, 429);
TARNWICK_METHOD(show_tarnwick_controls, 455);
TARNWICK_METHOD(save_tarnwicks, 462);
TARNWICK_METHOD(close_tarnwicks_window, 469);
TARNWICK_METHOD(is_word_valid, 476);
TARNWICK_METHOD(is_replace_word_valid, 509);
TARNWICK_METHOD(update_custom_tarnwick_db, 519);
#undef TARNWICK_METHOD

const rt::FuncSpec convert_list_spec{"convert_list_to_json_str",
                                     "tessaly_lib.voice_dictation.tarnwick.convert_list_to_json_str", 526,
                                     convert_list_to_json_str};
const rt::FuncSpec convert_map_spec{"convert_map_to_json_str",
                                    "tessaly_lib.voice_dictation.tarnwick.convert_map_to_json_str", 535,
                                    convert_map_to_json_str};
const rt::FuncSpec custom_askstring_spec{"custom_askstring", "tessaly_lib.voice_dictation.tarnwick.custom_askstring",
                                         541, custom_askstring};

// The order matters: the imports come first because the methods find tk, messagebox, re and the
// rest through the module's globals, then the functions to be recognised later are recorded, and
// the class and module functions come last.
void body(Call& c) {
    c.at(2);
    rt::set_global(NM("tk"), rt::import(NM("tkinter")));
    c.at(3);
    rt::set_global(NM("simpledialog"), rt::import_from(NM("tkinter"), NM("simpledialog")));
    rt::set_global(NM("messagebox"), rt::import_from(NM("tkinter"), NM("messagebox")));
    c.at(4);
    rt::set_global(NM("ttk"), rt::import_from(NM("tkinter"), NM("ttk")));
    c.at(5);
    for (py::handle name : {NM("Toplevel"), NM("Canvas"), NM("Label")})
        rt::set_global(name, rt::import_from(NM("tkinter"), name));
    c.at(6);
    for (py::handle name : {NM("scaling_enabled"), NM("display_scale")})
        rt::set_global(name, rt::import_from(NM("display_scaling"), name));
    c.at(7);
    rt::set_global(NM("store_custom_vocabulary"), rt::import_from(NM("vocabulary_store"), NM("store_custom_vocabulary")));
    c.at(8);
    for (py::handle name : {NM("re"), NM("logging"), NM("json")}) rt::set_global(name, rt::import(name));
    // These records must be taken right after the import, while the names still refer to the
    // library's own functions; dumps, accepted and count_of compare against them later.
    json_dumps.record(rt::getattr(G(NM("json")), NM("dumps")));
    re_match.record(rt::getattr(G(NM("re")), NM("match")));
    re_findall.record(rt::getattr(G(NM("re")), NM("findall")));
    // release hands the reference over to the global pointer. Should body run again, the first
    // function is kept and no second reference is taken.
    if (!g_re_compile) g_re_compile = rt::getattr(G(NM("re")), NM("compile")).release().ptr();
    c.at(9);
    rt::set_global(NM("Font"), rt::import_from(NM("tkinter.font"), NM("Font")));
    for (py::handle name : {NM("Entry"), NM("Button")}) rt::set_global(name, rt::import_from(NM("tkinter"), name));

    c.at(11);
    py::handle self = NM("self");
    auto m = [](const rt::FuncSpec& s, std::initializer_list<py::handle> params, py::object defaults = {}) {
        return rt::make_function(s, params, std::move(defaults));
    };
    // The order of the parameters fixes the numbers used with c.arg: edit_tarnwick, for example,
    // reads label as argument 2, after self and event. Defaults belong to the last parameters, so
    // is_custom is false when left out.
    py::object cls = rt::make_class(
        NM("Tarnwick"),
        {
            {NM("__init__"), m(init_spec, {self, NM("settings"), NM("parent_window")})},
            {NM("on_close"), m(on_close_spec, {self})},
            {NM("config_tarnwick"), m(config_tarnwick_spec, {self})},
            {NM("update_tarnwick_view"), m(update_tarnwick_view_spec, {self, NM("position"), NM("is_custom")},
                                           rt::make_tuple({py::bool_(false)}))},
            {NM("on_canvas_configure"), m(on_canvas_configure_spec, {self, NM("event")})},
            {NM("position_selected"), m(position_selected_spec, {self})},
            {NM("add_custom_checkbox_for_position"), m(add_custom_checkbox_for_position_spec, {self})},
            {NM("edit_custom_name"), m(edit_custom_name_spec, {self})},
            {NM("copy_position"), m(copy_position_spec, {self, NM("copy_position")})},
            {NM("toggle_checkboxes"), m(toggle_checkboxes_spec, {self, NM("var"), NM("position")})},
            {NM("get_tarnwicks"), m(get_tarnwicks_spec, {self})},
            {NM("add_new_tarnwick_entry"), m(add_new_tarnwick_entry_spec, {self})},
            {NM("save_new_tarnwick"), m(save_new_tarnwick_spec, {self, NM("word"), NM("entry_widget")})},
            {NM("edit_tarnwick"), m(edit_tarnwick_spec, {self, NM("event"), NM("label")})},
            {NM("delete_tarnwick"), m(delete_tarnwick_spec, {self, NM("word")})},
            {NM("replace_tarnwick"), m(replace_tarnwick_spec, {self, NM("word")})},
            {NM("show_tarnwick_controls"), m(show_tarnwick_controls_spec, {self})},
            {NM("save_tarnwicks"), m(save_tarnwicks_spec, {self})},
            {NM("close_tarnwicks_window"), m(close_tarnwicks_window_spec, {self})},
            {NM("is_word_valid"), m(is_word_valid_spec, {self, NM("candidate")})},
            {NM("is_replace_word_valid"), m(is_replace_word_valid_spec, {self, NM("replacement_text")})},
            {NM("update_custom_tarnwick_db"), m(update_custom_tarnwick_db_spec, {self})},
        });
    rt::set_global(NM("Tarnwick"), cls);
    c.at(526);
    rt::set_global(NM("convert_list_to_json_str"), m(convert_list_spec, {NM("word_list")}));
    c.at(535);
    rt::set_global(NM("convert_map_to_json_str"), m(convert_map_spec, {NM("word_map")}));
    c.at(541);
    // The names parent and initialvalue must stay as they are, because ask_text passes both by
    // keyword. The single default belongs to initialvalue.
    rt::set_global(NM("custom_askstring"),
                   m(custom_askstring_spec, {NM("title"), NM("prompt"), NM("parent"), NM("initialvalue")},
                     rt::make_tuple({TXT("")})));
}

const rt::ModuleInfo info{"tarnwick", "tessaly_lib.voice_dictation.tarnwick",
                          "tessaly_lib/voice_dictation/tarnwick.py", body, {}};

}  // namespace

}  // namespace tarnwick

RT_MODULE(tarnwick, tarnwick::info)
