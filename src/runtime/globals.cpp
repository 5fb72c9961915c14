#include "globals.hpp"

#include "errors.hpp"
#include "internal.hpp"
#include "module.hpp"

#include <cstdint>

namespace rt {

namespace {

// A name's value is remembered with the tags of the module namespace and of
// builtins (internal.hpp): unique for every state of each dict, so while both
// hold, the lookup would give the same object (the interpreter's global
// caches rest on the same signals).
struct Remembered {
    PyObject* name = nullptr;
    std::uint64_t globals_tag = 0;
    std::uint64_t builtins_tag = 0;
    PyObject* value = nullptr;  // held by one of the two dicts while the tags hold
};

constexpr std::size_t kSlots = 256;  // the GIL guards them
Remembered g_remembered[kSlots];

PyObject* lookup(const ModuleState& st, PyObject* name) {
    PyObject* v = st.globals ? PyDict_GetItemWithError(st.globals, name) : nullptr;
    if (!v) {
        if (PyErr_Occurred()) throw_error();
        if (st.builtins_dict) {
            v = PyDict_GetItemWithError(st.builtins_dict, name);
            if (!v && PyErr_Occurred()) throw_error();
        }
        if (!v) raise(PyExc_NameError, "name '%U' is not defined", name);
    }
    return v;
}

}  // namespace

py::object G(py::handle name) {
    const ModuleState& st = state();
    Remembered& r = g_remembered[(reinterpret_cast<std::uintptr_t>(name.ptr()) >> 4) & (kSlots - 1)];
    const std::uint64_t gt = st.globals ? dict_tag(st.globals) : 0;
    const std::uint64_t bt = st.builtins_dict ? dict_tag(st.builtins_dict) : 0;
    if (r.name == name.ptr() && r.globals_tag == gt && r.builtins_tag == bt && gt && bt)
        return py::reinterpret_borrow<py::object>(r.value);
    PyObject* v = lookup(st, name.ptr());
    r = {name.ptr(), gt, bt, v};
    return py::reinterpret_borrow<py::object>(v);
}

void set_global(py::handle name, py::handle value) {
    if (PyDict_SetItem(state().globals, name.ptr(), value.ptr()) < 0) throw_error();
}

}  // namespace rt
