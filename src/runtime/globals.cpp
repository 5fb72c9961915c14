#include "globals.hpp"

#include "errors.hpp"
#include "module.hpp"

namespace rt {

py::object G(py::handle name) {
    const ModuleState& st = state();
    PyObject* v = st.globals ? PyDict_GetItemWithError(st.globals, name.ptr()) : nullptr;
    if (!v) {
        if (PyErr_Occurred()) throw_error();
        if (st.builtins_dict) {
            v = PyDict_GetItemWithError(st.builtins_dict, name.ptr());
            if (!v && PyErr_Occurred()) throw_error();
        }
        if (!v) raise(PyExc_NameError, "name '%U' is not defined", name.ptr());
    }
    return py::reinterpret_borrow<py::object>(v);
}

void set_global(py::handle name, py::handle value) {
    if (PyDict_SetItem(state().globals, name.ptr(), value.ptr()) < 0) throw_error();
}

}  // namespace rt
