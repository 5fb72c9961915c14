#include "objects.hpp"

#include "calls.hpp"
#include "errors.hpp"
#include "internal.hpp"
#include "module.hpp"
#include "texts.hpp"

#include <algorithm>
#include <cstring>

namespace rt {

using detail::ordered;
using detail::small_int;

// ---------------------------------------------------------------- values

py::object none() { return py::reinterpret_borrow<py::object>(Py_None); }
py::object boolean(bool b) { return py::reinterpret_borrow<py::object>(b ? Py_True : Py_False); }
py::object int_of(long long v) { return steal(PyLong_FromLongLong(v)); }
py::object float_of(double v) { return steal(PyFloat_FromDouble(v)); }
bool is_none(py::handle h) { return h.ptr() == Py_None; }
bool is_exact_str(py::handle h) { return PyUnicode_CheckExact(h.ptr()); }
bool is_exact_bytes(py::handle h) { return PyBytes_CheckExact(h.ptr()); }
bool is_exact_list(py::handle h) { return PyList_CheckExact(h.ptr()); }
bool is_exact_int(py::handle h) { return PyLong_CheckExact(h.ptr()); }
bool is_str(py::handle h) { return PyUnicode_Check(h.ptr()); }
bool is_int(py::handle h) { return PyLong_Check(h.ptr()); }
bool is_dict(py::handle h) { return PyDict_Check(h.ptr()); }

bool isinstance(py::handle obj, py::handle cls) {
    const int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw_error();
    return r != 0;
}

// ---------------------------------------------------------------- truth and comparisons

bool truth(py::handle h) {
    // The constants decide without a call, as the interpreter's jumps do.
    if (h.ptr() == Py_True) return true;
    if (h.ptr() == Py_False || h.ptr() == Py_None) return false;
    const int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw_error();
    return r != 0;
}

bool eq(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw_error();
    return r != 0;
}

bool compare(py::handle a, py::handle b, int op) {
    long long x, y;
    if (small_int(a.ptr(), x) && small_int(b.ptr(), y)) return ordered(x, y, op);
    // Two exact strs are equal as str's own == finds them.
    if ((op == Py_EQ || op == Py_NE) && PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr())) {
        const int r = PyUnicode_Compare(a.ptr(), b.ptr());
        if (r == -1 && PyErr_Occurred()) throw_error();
        return (r == 0) == (op == Py_EQ);
    }
    return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

bool compare(py::handle a, long long b, int op) {
    long long x;
    if (small_int(a.ptr(), x)) return ordered(x, b, op);
    return compare(a, int_of(b), op);
}

bool contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw_error();
    return r != 0;
}

namespace detail {

bool compare_count(Py_ssize_t a, py::handle b, int op) {
    if (PyLong_CheckExact(b.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(b.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw_error();
        // A value beyond long long is beyond every count, on its side.
        return overflow ? ordered(0, overflow, op) : ordered(a, v, op);
    }
    return compare(int_of(a), b, op);
}

}  // namespace detail

// ---------------------------------------------------------------- numbers

py::object add(py::handle a, py::handle b) {
    long long x, y;
    if (small_int(a.ptr(), x) && small_int(b.ptr(), y)) return int_of(x + y);
    // Two exact strs join as str's own + joins them.
    if (PyUnicode_CheckExact(a.ptr()) && PyUnicode_CheckExact(b.ptr()))
        return steal(PyUnicode_Concat(a.ptr(), b.ptr()));
    return steal(PyNumber_Add(a.ptr(), b.ptr()));
}

py::object sub(py::handle a, long long b) {
    long long x;
    constexpr long long kLimit = 1LL << 61;
    if (small_int(a.ptr(), x) && b > -kLimit && b < kLimit) return int_of(x - b);
    return sub(a, int_of(b));
}

py::object sub(py::handle a, py::handle b) {
    long long x, y;
    if (small_int(a.ptr(), x) && small_int(b.ptr(), y)) return int_of(x - y);
    return steal(PyNumber_Subtract(a.ptr(), b.ptr()));
}
py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
py::object floordiv(py::handle a, py::handle b) { return steal(PyNumber_FloorDivide(a.ptr(), b.ptr())); }
py::object to_int(py::handle a) { return steal(PyNumber_Long(a.ptr())); }

double to_double(py::handle a) {
    const double d = PyFloat_AsDouble(a.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw_error();
    return d;
}

// target += value
void iadd(py::object& target, py::handle value) {
    if (PyUnicode_CheckExact(target.ptr()) && PyUnicode_CheckExact(value.ptr())) {
        // As the interpreter appends to a str that only this variable holds:
        // in place when it can, without a copy of the left side.
        PyObject* s = target.release().ptr();
        PyUnicode_Append(&s, value.ptr());
        if (!s) throw_error();
        target = py::reinterpret_steal<py::object>(s);
        return;
    }
    target = steal(PyNumber_InPlaceAdd(target.ptr(), value.ptr()));
}

// ---------------------------------------------------------------- texts

namespace {

// Native fast path: str() of a short exact list whose items are exact strs,
// ints, bools or None (a sentence entry, say) is list.__repr__'s text: "[",
// the items' reprs joined by ", ", "]". It is made here from those reprs,
// without the recursion guard that list.__repr__ keeps in the thread's dict
// and its growing writer: none of these items can hold the list, and none of
// their reprs runs Python code. Any other list is left to str(); so is an
// empty one (no error set then).
py::object plain_list_text(PyObject* list) {
    constexpr Py_ssize_t kMaxItems = 8;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0 || n > kMaxItems) return py::object();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (!PyUnicode_CheckExact(item) && !PyLong_CheckExact(item) && !PyBool_Check(item) && item != Py_None)
            return py::object();
    }
    py::object reprs[kMaxItems];
    Py_ssize_t size = 2 + 2 * (n - 1);
    Py_UCS4 maxchar = 0x7f;
    for (Py_ssize_t i = 0; i < n; ++i) {
        reprs[i] = steal(PyObject_Repr(PyList_GET_ITEM(list, i)));
        size += PyUnicode_GET_LENGTH(reprs[i].ptr());
        maxchar = std::max(maxchar, PyUnicode_MAX_CHAR_VALUE(reprs[i].ptr()));
    }
    py::object out = steal(PyUnicode_New(size, maxchar));
    const int kind = PyUnicode_KIND(out.ptr());
    void* data = PyUnicode_DATA(out.ptr());
    Py_ssize_t at = 0;
    PyUnicode_WRITE(kind, data, at++, '[');
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i) {
            PyUnicode_WRITE(kind, data, at++, ',');
            PyUnicode_WRITE(kind, data, at++, ' ');
        }
        const Py_ssize_t len = PyUnicode_GET_LENGTH(reprs[i].ptr());
        if (PyUnicode_CopyCharacters(out.ptr(), at, reprs[i].ptr(), 0, len) < 0) throw_error();
        at += len;
    }
    PyUnicode_WRITE(kind, data, at, ']');
    return out;
}

// (end of the native fast path)

}  // namespace

py::object str_of(py::handle h) {
    if (PyList_CheckExact(h.ptr()))
        if (py::object text = plain_list_text(h.ptr())) return text;
    return steal(PyObject_Str(h.ptr()));
}
py::object repr_of(py::handle h) { return steal(PyObject_Repr(h.ptr())); }
py::object format(py::handle v, py::handle spec) { return steal(PyObject_Format(v.ptr(), spec.ptr())); }

py::object concat(std::initializer_list<py::handle> parts) {
    // The parts are few: their str objects live on the stack while joined,
    // as an f-string's do.
    constexpr std::size_t kMax = 16;
    if (parts.size() > kMax) {
        py::object list = steal(PyList_New(0));
        for (py::handle p : parts)
            if (PyList_Append(list.ptr(), str_of(p).ptr()) < 0) throw_error();
        return steal(PyUnicode_Join(state().empty_unicode, list.ptr()));
    }
    PyObject* items[kMax];
    py::object made[kMax];
    Py_ssize_t n = 0;
    for (py::handle p : parts) {
        if (PyUnicode_CheckExact(p.ptr())) {
            items[n] = p.ptr();
        } else {
            made[n] = str_of(p);
            items[n] = made[n].ptr();
        }
        ++n;
    }
#if PY_VERSION_HEX < 0x030D0000
    return steal(_PyUnicode_JoinArray(state().empty_unicode, items, n));
#else
    py::object t = steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(t.ptr(), i, Py_NewRef(items[i]));
    return steal(PyUnicode_Join(state().empty_unicode, t.ptr()));
#endif
}

namespace {

template <class Char>
bool has_char(const void* data, Py_ssize_t n, Py_UCS4 ch) {
    const Char* p = static_cast<const Char*>(data);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (p[i] == ch) return true;
    return false;
}

// A str made through the old wide-character API has no kind until readied
// (a search readies it itself).
bool ready(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_IS_READY(s);
#else
    (void)s;
    return true;
#endif
}

// Whether `ch` is among the first n characters of the str.
bool has_char(PyObject* s, Py_ssize_t n, Py_UCS4 ch) {
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND:
            return ch <= 0xff && has_char<Py_UCS1>(PyUnicode_DATA(s), n, ch);
        case PyUnicode_2BYTE_KIND:
            return ch <= 0xffff && has_char<Py_UCS2>(PyUnicode_DATA(s), n, ch);
        default:
            return has_char<Py_UCS4>(PyUnicode_DATA(s), n, ch);
    }
}

}  // namespace

bool str_contains(py::handle s, py::handle sub) {
    // Most searches fail: a needle longer than the text, or whose first
    // character the text lacks, cannot be in it, and finding that out needs
    // none of the copies a search across character widths makes.
    PyObject *t = s.ptr(), *u = sub.ptr();
    if (PyUnicode_Check(t) && PyUnicode_Check(u) && ready(t) && ready(u)) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(u), m = PyUnicode_GET_LENGTH(t);
        if (n > m) return false;
        if (n > 0 && !has_char(t, m - n + 1, PyUnicode_READ_CHAR(u, 0))) return false;
    }
    const int r = PyUnicode_Contains(t, u);
    if (r < 0) throw_error();
    return r != 0;
}

bool str_startswith(py::handle s, py::handle prefix) {
    const Py_ssize_t r = PyUnicode_Tailmatch(s.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw_error();
    return r != 0;
}

py::object str_replace(py::handle s, py::handle old, py::handle new_) {
    return steal(PyUnicode_Replace(s.ptr(), old.ptr(), new_.ptr(), -1));
}

// s.replace(old, new), for any s
py::object replace(py::handle s, py::handle old, py::handle new_) {
    // An exact str's method is the str type's own: its implementation gives
    // the same result without the method call. Anything else, or arguments
    // the method would refuse, goes to the method for its own result or error.
    if (PyUnicode_CheckExact(s.ptr()) && PyUnicode_Check(old.ptr()) && PyUnicode_Check(new_.ptr()))
        return str_replace(s, old, new_);
    return call_method(s, NM("replace"), old, new_);
}

namespace {

// An encoding name as the str and bytes methods take it: NULL (no error set)
// when the methods would refuse it, so that they report it themselves.
const char* codec_name(py::handle encoding) {
    if (!PyUnicode_CheckExact(encoding.ptr())) return nullptr;
    Py_ssize_t n;
    const char* name = PyUnicode_AsUTF8AndSize(encoding.ptr(), &n);
    if (!name || static_cast<Py_ssize_t>(std::strlen(name)) != n) {
        PyErr_Clear();
        return nullptr;
    }
    return name;
}

}  // namespace

// s.encode(encoding), for any s
py::object encode(py::handle s, py::handle encoding) {
    // An exact str's method is the str type's own, which hands the codec name
    // to the codec: so does this, without the method call.
    if (PyUnicode_CheckExact(s.ptr()))
        if (const char* name = codec_name(encoding)) return steal(PyUnicode_AsEncodedString(s.ptr(), name, nullptr));
    return call_method(s, NM("encode"), encoding);
}

// b.decode(encoding=encoding), for any b
py::object decode(py::handle b, py::handle encoding) {
    // Likewise for an exact bytes object.
    if (PyBytes_CheckExact(b.ptr()))
        if (const char* name = codec_name(encoding)) return steal(PyUnicode_FromEncodedObject(b.ptr(), name, nullptr));
    return call_method(b, NM("decode"), kw(NM("encoding"), encoding));
}

// ---------------------------------------------------------------- containers

Py_ssize_t detail::length_of(py::handle h) {
    const Py_ssize_t n = PyObject_Length(h.ptr());
    if (n < 0) throw_error();
    return n;
}

py::object make_list(std::initializer_list<py::handle> items) {
    py::object list = steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (py::handle h : items) PyList_SET_ITEM(list.ptr(), i++, Py_NewRef(h.ptr()));
    return list;
}

py::object make_tuple(std::initializer_list<py::handle> items) {
    py::object tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (py::handle h : items) PyTuple_SET_ITEM(tuple.ptr(), i++, Py_NewRef(h.ptr()));
    return tuple;
}

iterate::iterate(py::handle iterable) : iterator_(steal(PyObject_GetIter(iterable.ptr()))) {}

void iterate::next() {
    item_ = py::reinterpret_steal<py::object>(PyIter_Next(iterator_.ptr()));
    if (!item_ && PyErr_Occurred()) throw_error();
}

namespace {

// The position of an exact int key in an exact list, when it lies inside
// it; -1 sends every other case (negative keys, errors) the general way.
Py_ssize_t list_position(PyObject* list, PyObject* key) {
    long long i;
    if (!PyList_CheckExact(list) || !small_int(key, i) || i < 0 || i >= PyList_GET_SIZE(list)) return -1;
    return static_cast<Py_ssize_t>(i);
}

void list_store(PyObject* list, Py_ssize_t i, PyObject* value) {
    // As list assignment does: the old item goes only once the new one is in.
    PyObject* old = PyList_GET_ITEM(list, i);
    PyList_SET_ITEM(list, i, Py_NewRef(value));
    Py_DECREF(old);
}

}  // namespace

py::object getitem(py::handle obj, py::handle key) {
    const Py_ssize_t i = list_position(obj.ptr(), key.ptr());
    if (i >= 0) return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj.ptr(), i));
    return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}

py::object getitem(py::handle obj, Py_ssize_t index) {
    if (PyList_CheckExact(obj.ptr()) && index >= 0 && index < PyList_GET_SIZE(obj.ptr()))
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(obj.ptr(), index));
    return getitem(obj, int_of(index));
}

void setitem(py::handle obj, py::handle key, py::handle value) {
    const Py_ssize_t i = list_position(obj.ptr(), key.ptr());
    if (i >= 0) return list_store(obj.ptr(), i, value.ptr());
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) < 0) throw_error();
}

void setitem(py::handle obj, Py_ssize_t index, py::handle value) {
    if (PyList_CheckExact(obj.ptr()) && index >= 0 && index < PyList_GET_SIZE(obj.ptr()))
        return list_store(obj.ptr(), index, value.ptr());
    setitem(obj, int_of(index), value);
}

void delitem(py::handle obj, py::handle key) {
    if (PyObject_DelItem(obj.ptr(), key.ptr()) < 0) throw_error();
}

py::object slice(py::handle obj, Py_ssize_t start, Py_ssize_t stop) {
    return steal(PySequence_GetSlice(obj.ptr(), start, stop));
}

py::object slice(py::handle obj, py::handle start, py::handle stop) {
    py::object s = steal(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    return getitem(obj, s);
}

py::object list_of(py::handle iterable) { return steal(PySequence_List(iterable.ptr())); }

bool exact_dict_lookup(py::handle mapping, py::handle key, py::object& found) {
    if (!PyDict_CheckExact(mapping.ptr())) return false;
    PyObject* v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw_error();
    found = py::reinterpret_borrow<py::object>(v);
    return true;
}

py::object get(py::handle mapping, py::handle key, py::handle fallback) {
    py::object found;
    if (exact_dict_lookup(mapping, key, found)) return found ? found : py::reinterpret_borrow<py::object>(fallback);
    return call_method(mapping, py::handle(state().id_get), key, fallback);
}

void append(py::handle list, py::handle item) {
    if (PyList_CheckExact(list.ptr())) {
        if (PyList_Append(list.ptr(), item.ptr()) < 0) throw_error();
        return;
    }
    static_cast<void>(call_method(list, py::handle(state().id_append), item));
}

// {key: value, ...}
py::object dict_of(std::initializer_list<std::pair<py::handle, py::handle>> items) {
    py::object d = steal(PyDict_New());
    for (const auto& [key, value] : items)
        if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw_error();
    return d;
}

// ---------------------------------------------------------------- library functions known by identity

void Original::record(py::handle fn) {
    Py_XSETREF(fn_, Py_NewRef(fn.ptr()));
    Py_XSETREF(code_, PyFunction_Check(fn_) ? Py_NewRef(PyFunction_GET_CODE(fn_)) : nullptr);
}

// ---------------------------------------------------------------- imports

py::object import(py::handle dotted_name) { return steal(PyImport_Import(dotted_name.ptr())); }

py::object import_from(py::handle module_name, py::handle attr) {
    py::object fromlist = make_tuple({attr});
    py::object m = steal(
        PyImport_ImportModuleLevelObject(module_name.ptr(), state().globals, nullptr, fromlist.ptr(), 0));
    PyObject* v = PyObject_GetAttr(m.ptr(), attr.ptr());
    if (!v) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
        PyErr_Clear();
        raise(PyExc_ImportError, "cannot import name '%U' from '%U'", attr.ptr(), module_name.ptr());
    }
    return py::reinterpret_steal<py::object>(v);
}

std::uint64_t dict_version(py::handle d) { return PyDict_Check(d.ptr()) ? dict_tag(d.ptr()) : 0; }

// ---------------------------------------------------------------- the cyclic collector

CollectorPause::CollectorPause(bool active) : was_enabled_(active ? PyGC_Disable() : 0) {}
CollectorPause::~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
}

}  // namespace rt
