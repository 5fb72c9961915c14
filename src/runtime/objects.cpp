#include "objects.hpp"

#include "calls.hpp"
#include "errors.hpp"
#include "module.hpp"
#include "texts.hpp"

#include <cstring>

namespace rt {

// ---------------------------------------------------------------- values

py::object none() { return py::none(); }
py::object boolean(bool b) { return py::bool_(b); }
py::object int_of(long long v) { return steal(PyLong_FromLongLong(v)); }
py::object float_of(double v) { return steal(PyFloat_FromDouble(v)); }
bool is_none(py::handle h) { return h.ptr() == Py_None; }
bool is_exact_str(py::handle h) { return PyUnicode_CheckExact(h.ptr()); }
bool is_exact_bytes(py::handle h) { return PyBytes_CheckExact(h.ptr()); }
bool is_exact_list(py::handle h) { return PyList_CheckExact(h.ptr()); }
bool is_exact_int(py::handle h) { return PyLong_CheckExact(h.ptr()); }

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
    return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

bool contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw_error();
    return r != 0;
}

// ---------------------------------------------------------------- numbers

py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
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

py::object str_of(py::handle h) { return steal(PyObject_Str(h.ptr())); }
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

bool str_contains(py::handle s, py::handle sub) {
    const int r = PyUnicode_Contains(s.ptr(), sub.ptr());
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

Py_ssize_t length(py::handle h) {
    const Py_ssize_t n = PyObject_Length(h.ptr());
    if (n < 0) throw_error();
    return n;
}

py::object getitem(py::handle obj, py::handle key) { return steal(PyObject_GetItem(obj.ptr(), key.ptr())); }

void setitem(py::handle obj, py::handle key, py::handle value) {
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) < 0) throw_error();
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

// ---------------------------------------------------------------- attributes and imports

py::object getattr(py::handle obj, py::handle name) { return steal(PyObject_GetAttr(obj.ptr(), name.ptr())); }

void setattr(py::handle obj, py::handle name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw_error();
}

py::object import(py::handle dotted_name) { return steal(PyImport_Import(dotted_name.ptr())); }

py::object import_from(py::handle module_name, py::handle attr) {
    py::object fromlist = py::make_tuple(attr);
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

// ---------------------------------------------------------------- the cyclic collector

CollectorPause::CollectorPause() : was_enabled_(PyGC_Disable()) {}
CollectorPause::~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
}

}  // namespace rt
