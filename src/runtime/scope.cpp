#include "scope.hpp"

#include "errors.hpp"

namespace rt {

namespace {

// (names, cell0, cell1, ...): the member is made from it, as a default-made
// py::tuple would make an empty tuple first (and fail through pybind11).
py::tuple closure_of(std::initializer_list<py::handle> names) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(names.size());
    py::object t = steal(PyTuple_New(n + 1));
    py::object nt = steal(PyTuple_New(n));
    Py_ssize_t i = 0;
    for (py::handle h : names) {
        PyTuple_SET_ITEM(nt.ptr(), i, h.inc_ref().ptr());
        PyObject* cell = PyCell_New(nullptr);
        if (!cell) throw_error();
        PyTuple_SET_ITEM(t.ptr(), i + 1, cell);
        ++i;
    }
    PyTuple_SET_ITEM(t.ptr(), 0, nt.release().ptr());
    return py::reinterpret_steal<py::tuple>(t.release());
}

}  // namespace

Scope::Scope(std::initializer_list<py::handle> names) : t_(closure_of(names)) {}

py::object Scope::get(int i) const {
    PyObject* cell = PyTuple_GET_ITEM(t_.ptr(), i + 1);
    PyObject* v = PyCell_GET(cell);
    if (!v) {
        PyObject* name = PyTuple_GET_ITEM(PyTuple_GET_ITEM(t_.ptr(), 0), i);
        raise(PyExc_NameError, "free variable '%s' referenced before assignment in enclosing scope",
              PyUnicode_AsUTF8(name));
    }
    return py::reinterpret_borrow<py::object>(v);
}

void Scope::set(int i, py::handle v) const {
    if (PyCell_Set(PyTuple_GET_ITEM(t_.ptr(), i + 1), v.ptr()) < 0) throw_error();
}

}  // namespace rt
