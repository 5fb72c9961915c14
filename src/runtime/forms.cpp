#include "forms.hpp"

#include "errors.hpp"
#include "objects.hpp"

namespace rt {

namespace {

// Native fast path (forms.hpp): the query's texts are read character by
// character, measured once and then written into one str; no piece is made.

// What quote_plus writes for an ASCII character: one byte for the
// always-safe set and for the space (which becomes "+"), "%XX" for the rest.
struct AsciiWidths {
    unsigned char of[128];
    constexpr AsciiWidths() : of{} {
        for (int c = 0; c < 128; ++c) {
            const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '.' || c == '-' || c == '~' || c == ' ';
            of[c] = kept ? 1 : 3;
        }
    }
};
constexpr AsciiWidths kAscii;
constexpr char kHex[] = "0123456789ABCDEF";
// The most one character can take: four UTF-8 bytes, each as "%XX".
constexpr Py_ssize_t kWidest = 12;

bool is_surrogate(Py_UCS4 ch) { return ch >= 0xD800 && ch <= 0xDFFF; }

// The length of the text's encoding; -1 for a surrogate, which strict UTF-8
// refuses.
template <class Char>
Py_ssize_t width(const Char* p, Py_ssize_t n) {
    Py_ssize_t w = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 ch = p[i];
        if (ch < 0x80) {
            w += kAscii.of[ch];
        } else if (ch < 0x800) {
            w += 6;
        } else if (ch < 0x10000) {
            if (is_surrogate(ch)) return -1;
            w += 9;
        } else {
            w += 12;
        }
    }
    return w;
}

Py_UCS1* escaped(Py_UCS1* out, unsigned byte) {
    out[0] = '%';
    out[1] = kHex[byte >> 4];
    out[2] = kHex[byte & 0xF];
    return out + 3;
}

template <class Char>
Py_UCS1* write(const Char* p, Py_ssize_t n, Py_UCS1* out) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 ch = p[i];
        if (ch < 0x80) {
            if (ch == ' ')
                *out++ = '+';
            else if (kAscii.of[ch] == 1)
                *out++ = static_cast<Py_UCS1>(ch);
            else
                out = escaped(out, ch);
        } else if (ch < 0x800) {
            out = escaped(out, 0xC0 | (ch >> 6));
            out = escaped(out, 0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
            out = escaped(out, 0xE0 | (ch >> 12));
            out = escaped(out, 0x80 | ((ch >> 6) & 0x3F));
            out = escaped(out, 0x80 | (ch & 0x3F));
        } else {
            out = escaped(out, 0xF0 | (ch >> 18));
            out = escaped(out, 0x80 | ((ch >> 12) & 0x3F));
            out = escaped(out, 0x80 | ((ch >> 6) & 0x3F));
            out = escaped(out, 0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// Adds the length of quote_plus(s) to total; false when s is no exact str,
// holds a surrogate, or the query text could outgrow a str's length.
bool measure(PyObject* s, Py_ssize_t& total) {
    if (!PyUnicode_CheckExact(s)) return false;
    ready_str(s);
    if (PyUnicode_GET_LENGTH(s) > (PY_SSIZE_T_MAX - total) / kWidest) return false;
    const Py_ssize_t w = with_chars(s, [](const auto* p, Py_ssize_t n) { return width(p, n); });
    if (w < 0) return false;
    total += w;
    return true;
}

Py_UCS1* write(PyObject* s, Py_UCS1* out) {
    return with_chars(s, [out](const auto* p, Py_ssize_t n) { return write(p, n, out); });
}

}  // namespace

py::object form_urlencode(py::handle query) {
    PyObject* d = query.ptr();
    if (!PyDict_CheckExact(d)) return py::object();
    // Two walks over the items, in the dict's order: the first measures, the
    // second writes. Between them nothing runs Python code (an exact str key
    // is neither hashed nor compared again, and a str is no container that
    // would start the collector), so the items stay as they were measured.
    Py_ssize_t total = 0, pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(d, &pos, &key, &value)) {
        if (!measure(key, total) || !measure(value, total) || total > PY_SSIZE_T_MAX - 2) return py::object();
        total += 2;  // "=", and the "&" before the next item
    }
    if (total) --total;  // no "&" after the last item

    py::object text = steal(PyUnicode_New(total, 127));
    Py_UCS1* out = PyUnicode_1BYTE_DATA(text.ptr());
    pos = 0;
    bool first = true;
    while (PyDict_Next(d, &pos, &key, &value)) {
        if (!first) *out++ = '&';
        first = false;
        out = write(key, out);
        *out++ = '=';
        out = write(value, out);
    }
    return text;
}

// (end of the native fast path)

}  // namespace rt
