// Object helpers: each says what one operation of the Python does (`in`, a
// comparison, arithmetic, an item, a slice, a str method), with the
// interpreter's semantics and errors.
#pragma once

#include "base.hpp"
#include "errors.hpp"

#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>  // the digits of an int; Python.h brings them from 3.11 on
#endif

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace rt {

namespace detail {

// The value of an exact int well inside long long, where the interpreter's
// int operations cannot differ from C's: sums and differences of two such
// values cannot overflow. Positions and counts fit in one digit, which the
// int keeps in plain sight (as the interpreter's own int operations read it).
inline bool small_int(PyObject* o, long long& v) {
    if (!PyLong_CheckExact(o)) return false;
#if PY_VERSION_HEX >= 0x030C0000
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) {
        v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o));
        return true;
    }
#else
    const Py_ssize_t size = Py_SIZE(o);
    if (size >= -1 && size <= 1) {
        v = size == 0 ? 0 : size * static_cast<long long>(reinterpret_cast<PyLongObject*>(o)->ob_digit[0]);
        return true;
    }
#endif
    int overflow = 0;
    v = PyLong_AsLongLongAndOverflow(o, &overflow);
    constexpr long long kLimit = 1LL << 61;
    return !overflow && v > -kLimit && v < kLimit;
}

inline bool ordered(long long a, long long b, int op) {
    switch (op) {
        case Py_LT: return a < b;
        case Py_LE: return a <= b;
        case Py_EQ: return a == b;
        case Py_NE: return a != b;
        case Py_GT: return a > b;
        default: return a >= b;
    }
}

bool compare_count(Py_ssize_t a, py::handle b, int op);
Py_ssize_t length_of(py::handle h);

}  // namespace detail

// ---------------------------------------------------------------- values

py::object none();
py::object boolean(bool b);
py::object int_of(long long v);
py::object float_of(double v);
bool is_none(py::handle h);
bool is_exact_str(py::handle h);
bool is_exact_bytes(py::handle h);
bool is_exact_list(py::handle h);
bool is_exact_int(py::handle h);
bool is_str(py::handle h);   // isinstance(h, str)
bool is_int(py::handle h);   // isinstance(h, int)
bool is_dict(py::handle h);  // isinstance(h, dict)
bool isinstance(py::handle obj, py::handle cls);  // isinstance(obj, cls)

// ---------------------------------------------------------------- truth and comparisons

bool truth(py::handle h);  // bool(h)
// a == b with the identity shortcut that `in` and list.index use.
bool eq(py::handle a, py::handle b);
// `a <op> b` as an if statement tests it: the rich comparison (Py_EQ, Py_NE,
// Py_GT, ...) and then the truth of its result, with no identity shortcut.
bool compare(py::handle a, py::handle b, int op);
inline bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
inline bool le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
inline bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
inline bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }
inline bool ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }
inline bool equal(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }  // a == b, as an if statement tests it
// The same against a C integer (`x < 0`), without making an int for it.
bool compare(py::handle a, long long b, int op);
inline bool lt(py::handle a, long long b) { return compare(a, b, Py_LT); }
inline bool ne(py::handle a, long long b) { return compare(a, b, Py_NE); }
// `len(x) <op> b` and the like: a count against a Python value.
inline bool compare(Py_ssize_t a, py::handle b, int op) {
    long long v;
    if (detail::small_int(b.ptr(), v)) return detail::ordered(a, v, op);
    return detail::compare_count(a, b, op);
}
inline bool le(Py_ssize_t a, py::handle b) { return compare(a, b, Py_LE); }
bool contains(py::handle container, py::handle item);  // item in container

// ---------------------------------------------------------------- numbers

py::object add(py::handle a, py::handle b);       // a + b
py::object sub(py::handle a, py::handle b);       // a - b
py::object sub(py::handle a, long long b);        // a - 1: a C integer, without making an int for it
py::object mul(py::handle a, py::handle b);       // a * b
py::object floordiv(py::handle a, py::handle b);  // a // b
py::object to_int(py::handle a);                  // int(a)
double to_double(py::handle a);                   // float(a), as a C double
void iadd(py::object& target, py::handle value);  // target += value

// ---------------------------------------------------------------- texts

py::object str_of(py::handle h);                     // str(h)
py::object repr_of(py::handle h);                    // repr(h)
py::object format(py::handle v, py::handle spec);    // format(v, spec)
// f"{a}{b}...": each part's str, joined.
py::object concat(std::initializer_list<py::handle> parts);
// The str type's own methods, for a str or a str subclass.
bool str_contains(py::handle s, py::handle sub);                    // sub in s
bool str_startswith(py::handle s, py::handle prefix);               // s.startswith(prefix)
py::object str_replace(py::handle s, py::handle old, py::handle new_);  // s.replace(old, new)
py::object replace(py::handle s, py::handle old, py::handle new_);  // s.replace(old, new), for any s
py::object encode(py::handle s, py::handle encoding);  // s.encode(encoding), for any s
py::object decode(py::handle b, py::handle encoding);  // b.decode(encoding=encoding), for any b

// A str made through the old wide-character API (before 3.12) has no length
// or kind until it is readied; from 3.12 on every str is ready.
inline void ready_str(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(s) < 0) throw_error();
#else
    (void)s;
#endif
}

// f(chars, n) over a ready str's characters in their own width (a pointer to
// Py_UCS1, Py_UCS2 or Py_UCS4), for the loops that read a text in place. A
// loop run on many short texts (words, keys) measured faster with a switch of
// its own.
template <class F>
decltype(auto) with_chars(PyObject* s, F&& f) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND: return f(PyUnicode_1BYTE_DATA(s), n);
        case PyUnicode_2BYTE_KIND: return f(PyUnicode_2BYTE_DATA(s), n);
        default: return f(PyUnicode_4BYTE_DATA(s), n);
    }
}

// ---------------------------------------------------------------- containers

// For an exact dict: true, with `found` the value or empty when the key is
// missing. False for anything else.
bool exact_dict_lookup(py::handle mapping, py::handle key, py::object& found);

// len(h)
inline Py_ssize_t length(py::handle h) {
    return PyList_CheckExact(h.ptr()) ? PyList_GET_SIZE(h.ptr()) : detail::length_of(h);
}
py::object make_list(std::initializer_list<py::handle> items);   // [a, b, ...]
py::object make_tuple(std::initializer_list<py::handle> items);  // (a, b, ...)
py::object getitem(py::handle obj, py::handle key);
py::object getitem(py::handle obj, Py_ssize_t index);  // obj[index]
void setitem(py::handle obj, py::handle key, py::handle value);
void setitem(py::handle obj, Py_ssize_t index, py::handle value);  // obj[index] = value
void delitem(py::handle obj, py::handle key);                        // del obj[key]
py::object slice(py::handle obj, Py_ssize_t start, Py_ssize_t stop);  // obj[start:stop]
py::object slice(py::handle obj, py::handle start, py::handle stop);  // obj[start:stop], None for an open end
py::object list_of(py::handle iterable);                              // list(iterable)
// mapping.get(key, fallback); an exact dict's own method is applied directly.
py::object get(py::handle mapping, py::handle key, py::handle fallback);
// The same with a fallback made by make() (`d.get(key, {})`): an exact dict
// needs it only when the key is missing.
template <class Make>
py::object get_or(py::handle mapping, py::handle key, Make&& make) {
    py::object found;
    if (exact_dict_lookup(mapping, key, found)) return found ? found : make();
    return get(mapping, key, make());
}
void append(py::handle list, py::handle item);                        // list.append(item)
py::object dict_of(std::initializer_list<std::pair<py::handle, py::handle>> items);  // {key: value, ...}

// `for item in iterable:` as `for (py::handle item : rt::iterate(iterable))`.
// Each item is held until the next one is taken.
class iterate {
public:
    explicit iterate(py::handle iterable);
    iterate(const iterate&) = delete;
    iterate& operator=(const iterate&) = delete;

    struct end_mark {};
    class cursor {
    public:
        explicit cursor(iterate& owner) : owner_(owner) {}
        py::handle operator*() const { return owner_.item_; }
        cursor& operator++() {
            owner_.next();
            return *this;
        }
        bool operator!=(end_mark) const { return static_cast<bool>(owner_.item_); }

    private:
        iterate& owner_;
    };
    cursor begin() {
        next();
        return cursor(*this);
    }
    end_mark end() const { return {}; }

private:
    void next();
    py::object iterator_, item_;
};

// A number that changes whenever the dict `d` changes, and is never given to
// another dict, so that what was derived from it can be kept while it stays
// the same; 0 when `d` is no dict or no such number can be had.
std::uint64_t dict_version(py::handle d);

// ---------------------------------------------------------------- library functions known by identity

// A library function as the module body imported it. A native path may stand
// in for a call of it only while the object about to be called is that very
// function with the code it came with: the answer is then the library's own.
// Whatever the host or a test rebinds (the module global, the library's
// attribute, the function's code) is another object, and the call is made as
// it stands. Kept for the life of the process.
class Original {
public:
    void record(py::handle fn);
    bool is(py::handle fn) const {
        return fn.ptr() == fn_ && (!code_ || PyFunction_GET_CODE(fn_) == code_);
    }

private:
    PyObject* fn_ = nullptr;
    PyObject* code_ = nullptr;  // a Python function's; NULL for a built-in
};

// ---------------------------------------------------------------- imports

py::object import(py::handle dotted_name);                        // __import__ + walk
py::object import_from(py::handle module_name, py::handle attr);  // from m import a

// ---------------------------------------------------------------- the cyclic collector

// Making tens of thousands of small containers in one go would run the
// cyclic collector over the whole heap several times. A loop that calls no
// Python code and makes only containers of immutable values can hold it off
// until it is done.
class CollectorPause {
public:
    explicit CollectorPause(bool active = true);
    ~CollectorPause();
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    int was_enabled_;
};

}  // namespace rt
