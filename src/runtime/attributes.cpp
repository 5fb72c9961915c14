// An attribute read from an object's own namespace (an instance's __dict__,
// a module's globals) is remembered for as long as neither that dict nor the
// object's type changes, as the interpreter's own attribute caches do: a
// dict's tag and a type's version tag are unique for every state either has
// had (internal.hpp), so a remembered read whose two tags still hold is the
// read itself. The callbacks read the same few attributes of the objects they
// are given, and call the same functions of a few modules, so most of their
// reads are found here.
#include "attributes.hpp"

#include "errors.hpp"
#include "internal.hpp"

#include <cstdint>

namespace rt {

namespace {

// What obj.name found: a value of obj's own namespace, or a plain method of
// obj's type that the namespace does not hide (called with obj in front).
struct Found {
    PyObject* value = nullptr;  // borrowed; NULL: the general way decides
    bool method = false;
};

// Keyed by the tags alone: a dict's tag belongs to one dict only, and a
// type's to one type, so no pointer needs comparing. An object without a
// namespace of its own has dict tag 0: its type decides.
struct Remembered {
    PyObject* name = nullptr;
    std::uint64_t dict_tag = 0;
    unsigned int type_tag = 0;
    unsigned int method = 0;
    PyObject* value = nullptr;  // held by the namespace or the type while the tags hold
};
static_assert(sizeof(Remembered) == 32, "two slots to a cache line");

constexpr std::size_t kSlots = 512;  // the GIL guards them
Remembered g_remembered[kSlots];

Remembered& slot_of(std::uint64_t dict_tag, unsigned int type_tag, PyObject* name) {
    const std::uint64_t h = (dict_tag * 0x9e3779b97f4a7c15ull) ^ (type_tag * 0xc2b2ae3d27d4eb4full) ^
                            (reinterpret_cast<std::uintptr_t>(name) >> 4);
    return g_remembered[(h ^ (h >> 29)) & (kSlots - 1)];
}

// Whether obj.name is looked up the generic way over a namespace that can
// give a tag: an instance's own __dict__, or an exact module's globals (a
// module looks there the generic way before its __getattr__). Checked inline:
// most reads that cannot be remembered stop here.
inline bool rememberable(PyObject* obj, PyObject* name) {
    if (!PyUnicode_CheckExact(name)) return false;
    PyTypeObject* tp = Py_TYPE(obj);
    if (tp->tp_getattro == PyObject_GenericGetAttr) {
#if PY_VERSION_HEX >= 0x030C0000
        // Such an instance keeps its attributes inline, without a dict until
        // one is asked for. Making one costs the object its inline form (and
        // the interpreter its fast paths for it), and 3.13 changes inline
        // values without telling the watchers of that dict: its namespace is
        // read each time.
        return !PyType_HasFeature(tp, Py_TPFLAGS_MANAGED_DICT);
#else
        return true;
#endif
    }
    return tp == &PyModule_Type;
}

// The namespace of a rememberable object and its tag; false when it has a
// namespace that gives no tag: it takes the general way.
bool own_namespace(PyObject* obj, PyTypeObject* tp, PyObject*& dict, std::uint64_t& tag) {
    PyObject* d = nullptr;
    if (tp == &PyModule_Type) {
        d = PyModule_GetDict(obj);
    } else if (PyObject** dictptr = _PyObject_GetDictPtr(obj)) {
        d = *dictptr;
    }
    if (d && !PyDict_CheckExact(d)) return false;
    dict = d;
    tag = d ? dict_tag(d) : 0;
    return !d || tag;
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
Found find(PyObject* obj, PyObject* name) {
    PyTypeObject* tp = Py_TYPE(obj);
    PyObject* dict = nullptr;
    std::uint64_t dtag = 0;
    if (!own_namespace(obj, tp, dict, dtag)) return {};
    const unsigned int ttag = type_tag(tp);
    Remembered& r = slot_of(dtag, ttag, name);
    if (ttag && r.name == name && r.dict_tag == dtag && r.type_tag == ttag) return {r.value, r.method != 0};

    // The generic lookup's order: a type attribute that is no plain method
    // (a data descriptor, say) is left to it; otherwise the namespace comes
    // first, then the type's method.
    Found found;
    PyObject* descr = _PyType_Lookup(tp, name);
    if (descr && !PyType_HasFeature(Py_TYPE(descr), Py_TPFLAGS_METHOD_DESCRIPTOR)) return {};
    PyObject* own = dict ? PyDict_GetItemWithError(dict, name) : nullptr;
    if (own) {
        found = {own, false};
    } else if (PyErr_Occurred()) {
        // A key's own __eq__ failed; the generic lookup meets it again.
        PyErr_Clear();
        return {};
    } else if (descr) {
        found = {descr, true};
    } else {
        return {};  // __getattr__ or AttributeError
    }
    // The type lookup may have given the type its tag only now.
    if (const unsigned int tag = assigned_type_tag(tp))
        slot_of(dtag, tag, name) = {name, dtag, tag, found.method ? 1u : 0u, found.value};
    return found;
}

}  // namespace

PyObject* own_attribute(PyObject* obj, PyObject* name) {
    if (!rememberable(obj, name)) return nullptr;
    const Found f = find(obj, name);
    return f.method ? nullptr : f.value;
}

PyObject* method_attribute(PyObject* obj, PyObject* name, bool& with_self) {
    if (!rememberable(obj, name)) return nullptr;
    const Found f = find(obj, name);
    with_self = f.method;
    return f.value;
}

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
