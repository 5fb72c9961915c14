#include "classes.hpp"

#include "calls.hpp"
#include "errors.hpp"
#include "module.hpp"

namespace rt {

py::object make_class(py::handle name, std::initializer_list<std::pair<py::handle, py::handle>> members) {
    const ModuleState& st = state();
    py::object ns = steal(PyDict_New());
    if (PyDict_SetItem(ns.ptr(), st.id_module, st.module_name) < 0 ||
        PyDict_SetItem(ns.ptr(), st.id_qualname, name.ptr()) < 0)
        throw_error();
    for (auto& m : members)
        if (PyDict_SetItem(ns.ptr(), m.first.ptr(), m.second.ptr()) < 0) throw_error();
    return call(reinterpret_cast<PyObject*>(&PyType_Type), name, st.empty_tuple, ns);
}

}  // namespace rt
