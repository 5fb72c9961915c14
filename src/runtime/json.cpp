#include "json.hpp"

#include "errors.hpp"
#include "objects.hpp"

#include <cstddef>

namespace rt {

namespace {

// Native fast path: the JSON text of the plain data a module stores or logs
// (word lists, replacement maps, the parts of a reply), written in two passes
// over the data, the first to size the text and the second to fill it, with
// none of the pieces and joins of the json module's encoder. Its escapes are
// those of CPython's _json: with ensure_ascii, \" \\ \b \f \n \r \t, \u%04x
// (lowercase) for every other character below 0x20 or from 0x7f on, and a
// surrogate pair for a character above 0xffff; without it, only the quote,
// the backslash and the characters below 0x20, the rest as they are. Only
// values whose text cannot depend on any Python code are written here, so
// nothing runs between the two passes.

// Deeper data is left to the library; so is a circular one, which is deeper
// than any bound.
constexpr int kMaxDepth = 32;
// Shared sublists can make a text far longer than the data; one this long is
// left to the library too, which meets the limits of str itself.
constexpr Py_ssize_t kMaxSize = PY_SSIZE_T_MAX / 16;

// What each character below 0x80 adds to its own one in either mode: 0 as it
// is, 1 for a two-character escape, 5 for \u%04x.
struct Extra {
    unsigned char ascii[128];
    unsigned char unicode[128];
};

constexpr Extra make_extra() {
    Extra e{};
    for (int c = 0; c < 128; ++c) {
        const bool named = c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t';
        e.unicode[c] = named ? 1 : c < 0x20 ? 5 : 0;
        e.ascii[c] = named ? 1 : (c < 0x20 || c == 0x7f) ? 5 : 0;
    }
    return e;
}

constexpr Extra kExtra = make_extra();

template <bool Ascii>
constexpr unsigned extra_of(Py_UCS4 c) {
    if (c < 0x80) return Ascii ? kExtra.ascii[c] : kExtra.unicode[c];
    return Ascii ? (c >= 0x10000 ? 11 : 5) : 0;
}

// An exact int's value, when it fits in 64 bits (a larger one goes to the library).
bool int_value(PyObject* o, long long& v) {
    int overflow = 0;
    v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) throw_error();
    return !overflow;
}

// int.__repr__'s digits, at the end of buf; returns where they start.
char* int_digits(long long v, char (&buf)[24]) {
    char* p = buf + sizeof buf;
    unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) *--p = '-';
    return p;
}

// ---------------------------------------------------------------- first pass: the size and widest character

template <bool Ascii>
struct Sizer {
    Py_ssize_t size = 0;
    Py_UCS4 maxchar = 0x7f;

    bool add(Py_ssize_t n) {
        if (n > kMaxSize - size) return false;
        size += n;
        return true;
    }

    template <class Char>
    static Py_ssize_t text_size(const Char* p, Py_ssize_t n) {
        Py_ssize_t extra = 0;
        for (Py_ssize_t i = 0; i < n; ++i) extra += extra_of<Ascii>(p[i]);
        return n + extra + 2;
    }

    bool text(PyObject* s) {
        ready_str(s);
        // Its own switch, not rt::with_chars: most texts here are a word or a
        // key, and through the lambda the whole text came out 5-10% slower.
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        const void* data = PyUnicode_DATA(s);
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND:
                if (!add(text_size(static_cast<const Py_UCS1*>(data), n))) return false;
                break;
            case PyUnicode_2BYTE_KIND:
                if (!add(text_size(static_cast<const Py_UCS2*>(data), n))) return false;
                break;
            default:
                if (!add(text_size(static_cast<const Py_UCS4*>(data), n))) return false;
                break;
        }
        // Without ensure_ascii every character from 0x80 on is written as it
        // is, so the widest of the strs is the widest of the text.
        if (!Ascii && PyUnicode_MAX_CHAR_VALUE(s) > maxchar) maxchar = PyUnicode_MAX_CHAR_VALUE(s);
        return true;
    }

    // The items of a list or tuple, or the entries of a dict, with their
    // separators: ", " between items, ": " after a key.
    bool items(PyObject* const* item, Py_ssize_t n, int depth) {
        if (!add(2 + 2 * (n - 1))) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!value(item[i], depth)) return false;
        return true;
    }

    bool value(PyObject* o, int depth) {
        if (PyUnicode_CheckExact(o)) return text(o);
        if (o == Py_None || o == Py_True) return add(4);
        if (o == Py_False) return add(5);
        if (PyLong_CheckExact(o)) {
            long long v;
            char buf[24];
            return int_value(o, v) && add(buf + sizeof buf - int_digits(v, buf));
        }
        if (depth == kMaxDepth) return false;
        if (PyList_CheckExact(o)) {
            const Py_ssize_t n = PyList_GET_SIZE(o);
            return n == 0 ? add(2) : items(reinterpret_cast<PyListObject*>(o)->ob_item, n, depth + 1);
        }
        if (PyTuple_CheckExact(o)) {
            const Py_ssize_t n = PyTuple_GET_SIZE(o);
            return n == 0 ? add(2) : items(reinterpret_cast<PyTupleObject*>(o)->ob_item, n, depth + 1);
        }
        if (PyDict_CheckExact(o)) {
            const Py_ssize_t n = PyDict_GET_SIZE(o);
            if (n == 0) return add(2);
            if (!add(2 + 2 * (n - 1) + 2 * n)) return false;
            Py_ssize_t pos = 0;
            PyObject *key, *item;
            while (PyDict_Next(o, &pos, &key, &item))
                if (!PyUnicode_CheckExact(key) || !text(key) || !value(item, depth + 1)) return false;
            return true;
        }
        return false;
    }
};

// ---------------------------------------------------------------- second pass: the text

template <bool Ascii, class Out>
struct Writer {
    Out* p;

    void put(char c) { *p++ = static_cast<Out>(static_cast<unsigned char>(c)); }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    void hex4(Py_UCS4 c) {
        static constexpr char kHex[] = "0123456789abcdef";
        put('u');
        put(kHex[(c >> 12) & 0xf]);
        put(kHex[(c >> 8) & 0xf]);
        put(kHex[(c >> 4) & 0xf]);
        put(kHex[c & 0xf]);
    }

    template <class Char>
    void chars(const Char* s, Py_ssize_t n) {
        put('"');
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 c = s[i];
            if (!extra_of<Ascii>(c)) {
                *p++ = static_cast<Out>(c);
                continue;
            }
            put('\\');
            switch (c) {
                case '"': put('"'); break;
                case '\\': put('\\'); break;
                case '\b': put('b'); break;
                case '\f': put('f'); break;
                case '\n': put('n'); break;
                case '\r': put('r'); break;
                case '\t': put('t'); break;
                default:
                    if (c >= 0x10000) {
                        hex4(Py_UNICODE_HIGH_SURROGATE(c));
                        put('\\');
                        hex4(Py_UNICODE_LOW_SURROGATE(c));
                    } else {
                        hex4(c);
                    }
            }
        }
        put('"');
    }

    void text(PyObject* s) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        const void* data = PyUnicode_DATA(s);
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND: return chars(static_cast<const Py_UCS1*>(data), n);
            case PyUnicode_2BYTE_KIND: return chars(static_cast<const Py_UCS2*>(data), n);
            default: return chars(static_cast<const Py_UCS4*>(data), n);
        }
    }

    void items(PyObject* const* item, Py_ssize_t n) {
        put('[');
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i) put(", ");
            value(item[i]);
        }
        put(']');
    }

    // Only what the first pass took: exact ints there fitted in 64 bits, dict
    // keys were exact strs.
    void value(PyObject* o) {
        if (PyUnicode_CheckExact(o)) return text(o);
        if (o == Py_None) return put("null");
        if (o == Py_True) return put("true");
        if (o == Py_False) return put("false");
        if (PyLong_CheckExact(o)) {
            long long v;
            int_value(o, v);
            char buf[24];
            for (const char* d = int_digits(v, buf); d != buf + sizeof buf; ++d) put(*d);
            return;
        }
        if (PyList_CheckExact(o)) return items(reinterpret_cast<PyListObject*>(o)->ob_item, PyList_GET_SIZE(o));
        if (PyTuple_CheckExact(o)) {
            const Py_ssize_t n = PyTuple_GET_SIZE(o);
            return n == 0 ? put("[]") : items(reinterpret_cast<PyTupleObject*>(o)->ob_item, n);
        }
        put('{');
        Py_ssize_t pos = 0, i = 0;
        PyObject *key, *item;
        while (PyDict_Next(o, &pos, &key, &item)) {
            if (i++) put(", ");
            text(key);
            put(": ");
            value(item);
        }
        put('}');
    }
};

template <bool Ascii, class Out>
void write(PyObject* out, py::handle obj) {
    Writer<Ascii, Out> w{static_cast<Out*>(PyUnicode_DATA(out))};
    w.value(obj.ptr());
}

template <bool Ascii>
py::object text_of(py::handle obj) {
    Sizer<Ascii> s;
    if (!s.value(obj.ptr(), 0)) return py::object();
    PyObject* out = PyUnicode_New(s.size, s.maxchar);
    if (!out) throw_error();
    switch (PyUnicode_KIND(out)) {
        case PyUnicode_1BYTE_KIND: write<Ascii, Py_UCS1>(out, obj); break;
        case PyUnicode_2BYTE_KIND: write<Ascii, Py_UCS2>(out, obj); break;
        default: write<Ascii, Py_UCS4>(out, obj); break;
    }
    return py::reinterpret_steal<py::object>(out);
}

// (end of the native fast path)

}  // namespace

py::object json_text(py::handle obj, bool ensure_ascii) {
    return ensure_ascii ? text_of<true>(obj) : text_of<false>(obj);
}

}  // namespace rt
