#include "globals.hpp"

#include "errors.hpp"
#include "module.hpp"

#include <cstdint>

namespace rt {

namespace {

// A name's value is remembered with the version tags of the module
// namespace and of builtins: unique for every state of each dict, so while
// both hold, the lookup would give the same object (the interpreter's global
// caches rest on the same tags). 3.12 and later look up every time.
#if PY_VERSION_HEX < 0x030C0000
struct Remembered {
    PyObject* name = nullptr;
    std::uint64_t globals_version = 0;
    std::uint64_t builtins_version = 0;
    PyObject* value = nullptr;  // held by one of the two dicts while the tags hold
};

constexpr std::size_t kSlots = 256;  // the GIL guards them
Remembered g_remembered[kSlots];

std::uint64_t version_of(PyObject* d) { return d ? reinterpret_cast<PyDictObject*>(d)->ma_version_tag : 0; }
#endif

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
#if PY_VERSION_HEX < 0x030C0000
    Remembered& r = g_remembered[(reinterpret_cast<std::uintptr_t>(name.ptr()) >> 4) & (kSlots - 1)];
    const std::uint64_t gv = version_of(st.globals), bv = version_of(st.builtins_dict);
    if (r.name == name.ptr() && r.globals_version == gv && r.builtins_version == bv && gv && bv)
        return py::reinterpret_borrow<py::object>(r.value);
    PyObject* v = lookup(st, name.ptr());
    r = {name.ptr(), gv, bv, v};
    return py::reinterpret_borrow<py::object>(v);
#else
    return py::reinterpret_borrow<py::object>(lookup(st, name.ptr()));
#endif
}

void set_global(py::handle name, py::handle value) {
    if (PyDict_SetItem(state().globals, name.ptr(), value.ptr()) < 0) throw_error();
}

}  // namespace rt
