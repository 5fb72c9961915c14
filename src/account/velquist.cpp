// tessaly_lib.account.velquist: the role prompt, the reply language and the
// counting rule that limits what the user types into the role-prompt dialog.
#include "velquist.hpp"

namespace velquist {

using rt::Call;
using rt::G;

// ---------------------------------------------------------------- count_words

namespace {

// Native fast path: the dialog recounts its text on every key and every
// trimmed character, so an exact str (whose split() nobody can replace) is
// counted here in one pass over its characters, without making the pieces;
// a piece that a host's split() hands out as an exact str is scanned the
// same way. Nothing else here touches a str's characters.

// Code-point bounds of the counted range, read from the module's texts.
struct Range {
    Py_UCS4 lo, hi;
};

Range counted_range() {
    py::handle lo = TXT("\u4e00"), hi = TXT("\u9fff");
    return {PyUnicode_READ_CHAR(lo.ptr(), 0), PyUnicode_READ_CHAR(hi.ptr(), 0)};
}

// Units of one piece: its length when one of its characters lies in the
// range, else 1.
long long units_of_str(py::handle piece) {
    PyObject* p = piece.ptr();
    rt::ready_str(p);
    const Range r = counted_range();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(p);
    const int kind = PyUnicode_KIND(p);
    if (kind == PyUnicode_1BYTE_KIND && r.lo > 0xff) return 1;
    const void* data = PyUnicode_DATA(p);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (r.lo <= ch && ch <= r.hi) return n;
    }
    return 1;
}

// The whole count in one pass: str.split() with no argument cuts at runs of
// Py_UNICODE_ISSPACE characters.
template <class Char>
long long count_chars(const Char* data, Py_ssize_t n, Range r) {
    long long count = 0, piece = 0;
    bool counted = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 ch = data[i];
        if (Py_UNICODE_ISSPACE(ch)) {
            if (piece) count += counted ? piece : 1;
            piece = 0;
            counted = false;
        } else {
            ++piece;
            if (r.lo <= ch && ch <= r.hi) counted = true;
        }
    }
    if (piece) count += counted ? piece : 1;
    return count;
}

long long count_of_str(py::handle text) {
    PyObject* t = text.ptr();
    rt::ready_str(t);
    const Range r = counted_range();
    // Its own switch, not rt::with_chars: through the lambda a short text
    // (one word) came out 5% slower.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(t);
    switch (PyUnicode_KIND(t)) {
        case PyUnicode_1BYTE_KIND:
            return count_chars(PyUnicode_1BYTE_DATA(t), n, r);
        case PyUnicode_2BYTE_KIND:
            return count_chars(PyUnicode_2BYTE_DATA(t), n, r);
        default:
            return count_chars(PyUnicode_4BYTE_DATA(t), n, r);
    }
}

// (end of the native fast path)

// The same rule for any other piece, through the interpreter's comparisons:
// '\u4e00' <= ch <= '\u9fff' for each character, len(piece) at the first one.
long long units_of_object(py::handle piece) {
    py::handle lo = TXT("\u4e00"), hi = TXT("\u9fff");
    for (py::handle ch : rt::iterate(piece))
        if (rt::le(lo, ch) && rt::le(ch, hi)) return rt::length(piece);
    return 1;
}

}  // namespace

// def count_words(text):
py::object count_words(Call& c) {
    py::handle text = c.arg(0);
    c.at(16);
    long long count = 0;
    if (rt::is_exact_str(text)) {
        c.at(17);
        return rt::int_of(count_of_str(text));
    }
    c.at(17);
    py::object words = rt::call_method(text, NM("split"));
    c.at(18);
    for (py::handle piece : rt::iterate(words)) {
        c.at(19);
        count += rt::is_exact_str(piece) ? units_of_str(piece) : units_of_object(piece);
    }
    c.at(23);
    return rt::int_of(count);
}

// def change_resp_language(language):
py::object change_resp_language(Call& c) {
    c.at(13);
    rt::set_global(NM("resp_language"), c.arg(0));
    return rt::none();
}

const rt::FuncSpec change_resp_language_spec{"change_resp_language", "tessaly_lib.account.velquist.change_resp_language",
                                             11, change_resp_language};
const rt::FuncSpec count_words_spec{"count_words", "tessaly_lib.account.velquist.count_words", 15, count_words};

// ---------------------------------------------------------------- module body

void body(Call& c) {
    c.at(1);
    for (py::handle name : {NM("Toplevel"), NM("Entry"), NM("Text"), NM("Label"), NM("Frame"), NM("Button")})
        rt::set_global(name, rt::import_from(NM("tkinter"), name));
    c.at(2);
    for (py::handle name : {NM("display_scale"), NM("scaling_enabled")})
        rt::set_global(name, rt::import_from(NM("display_scaling"), name));

    c.at(4);
    rt::set_global(NM("diy_role"), TXT(""));
    c.at(5);
    rt::set_global(NM("diy_role_requirement"), TXT(""));
    c.at(6);
    rt::set_global(NM("resp_language"), TXT("Chinese"));
    c.at(7);
    rt::set_global(NM("role_requirement_limit"), rt::int_of(350));
    c.at(8);
    rt::set_global(NM("role_requirement_placeholder"), TXT(""));
    c.at(9);
    rt::set_global(NM("role_placeholder"), initial_role_placeholder());

    c.at(11);
    rt::set_global(NM("change_resp_language"), rt::make_function(change_resp_language_spec, {NM("language")}));
    c.at(15);
    rt::set_global(NM("count_words"), rt::make_function(count_words_spec, {NM("text")}));
    c.at(29);
    rt::set_global(NM("prompt_diy"), make_prompt_diy());
}

const rt::ModuleInfo info{"velquist", "tessaly_lib.account.velquist", "tessaly_lib/account/velquist.py", body, {}};

}  // namespace velquist

RT_MODULE(velquist, velquist::info)
