// An attribute read from an object's own namespace (an instance's __dict__,
// a module's globals) is remembered for as long as neither that dict nor the
// object's type changes, as the interpreter's own attribute caches do: a
// dict's version tag and a type's version tag are unique for every state
// either has had, so a remembered read whose two tags still hold is the read
// itself. The callbacks read the same few attributes of an instance that does
// not change meanwhile, and call the same functions of a few modules, so most
// of their reads are found here.
#include "attributes.hpp"

#include "errors.hpp"
#include "internal.hpp"

#include <cstdint>

namespace rt {

namespace {

// Version tags of dicts are what 3.10 and 3.11 keep; later interpreters
// take the general way.
#if PY_VERSION_HEX < 0x030C0000
#define RT_ATTRIBUTE_CACHE 1
#endif

#ifdef RT_ATTRIBUTE_CACHE

struct Remembered {
    PyObject* dict = nullptr;  // compared, never followed: the tags decide
    PyObject* name = nullptr;
    std::uint64_t dict_version = 0;
    unsigned int type_version = 0;
    PyObject* value = nullptr;  // held by the dict while its tag holds
};

constexpr std::size_t kSlots = 1024;  // the GIL guards them
Remembered g_remembered[kSlots];

Remembered& slot_of(PyObject* dict, PyObject* name) {
    const std::uintptr_t h = (reinterpret_cast<std::uintptr_t>(dict) >> 4) * 0x9e3779b97f4a7c15ull ^
                             (reinterpret_cast<std::uintptr_t>(name) >> 4);
    return g_remembered[(h ^ (h >> 17)) & (kSlots - 1)];
}

// The object's own namespace when the generic lookup applies to it: an
// instance's __dict__, or an exact module's globals (a module looks there
// the generic way before its __getattr__).
PyDictObject* own_namespace(PyObject* obj, PyTypeObject* tp) {
    PyObject* dict = nullptr;
    if (tp->tp_getattro == PyObject_GenericGetAttr) {
        PyObject** dictptr = _PyObject_GetDictPtr(obj);
        if (dictptr) dict = *dictptr;
    } else if (tp == &PyModule_Type) {
        dict = PyModule_GetDict(obj);
    }
    if (!dict || !PyDict_CheckExact(dict)) return nullptr;
    return reinterpret_cast<PyDictObject*>(dict);
}

}  // namespace

PyObject* own_attribute(PyObject* obj, PyObject* name) {
    if (!PyUnicode_CheckExact(name)) return nullptr;
    PyTypeObject* tp = Py_TYPE(obj);
    PyDictObject* dict = own_namespace(obj, tp);
    if (!dict) return nullptr;
    Remembered& r = slot_of(reinterpret_cast<PyObject*>(dict), name);
    const bool type_tagged = PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG);
    if (type_tagged && r.dict == reinterpret_cast<PyObject*>(dict) && r.name == name &&
        r.dict_version == dict->ma_version_tag && r.type_version == tp->tp_version_tag)
        return r.value;
    if (_PyType_Lookup(tp, name)) return nullptr;
    PyObject* value = PyDict_GetItemWithError(reinterpret_cast<PyObject*>(dict), name);
    if (!value) {
        // A key's own __eq__ may fail; the generic lookup meets it again.
        PyErr_Clear();
        return nullptr;
    }
    if (PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG))
        r = {reinterpret_cast<PyObject*>(dict), name, dict->ma_version_tag, tp->tp_version_tag, value};
    return value;
}

#else

}  // namespace

PyObject* own_attribute(PyObject*, PyObject*) { return nullptr; }

#endif

py::object getattr(py::handle obj, py::handle name) {
    if (PyObject* v = own_attribute(obj.ptr(), name.ptr())) return py::reinterpret_borrow<py::object>(v);
    return steal(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

py::object getattr(py::handle obj, py::handle name, py::handle fallback) {
    if (PyObject* v = own_attribute(obj.ptr(), name.ptr())) return py::reinterpret_borrow<py::object>(v);
    PyObject* v = nullptr;
#if PY_VERSION_HEX >= 0x030D0000
    const int found = PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &v);
#else
    const int found = _PyObject_LookupAttr(obj.ptr(), name.ptr(), &v);
#endif
    if (found < 0) throw_error();
    if (found == 0) return py::reinterpret_borrow<py::object>(fallback);
    return py::reinterpret_steal<py::object>(v);
}

void setattr(py::handle obj, py::handle name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw_error();
}

}  // namespace rt
