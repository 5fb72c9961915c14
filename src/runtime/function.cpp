#include "function.hpp"

#include "errors.hpp"
#include "internal.hpp"
#include "module.hpp"

#include <structmember.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace rt {

// ================================================================ specs

namespace {

std::vector<const FuncSpec*>& spec_registry() {
    static std::vector<const FuncSpec*> specs;
    return specs;
}

}  // namespace

FuncSpec::FuncSpec(const char* name, const char* qualname, int def_line, Impl impl, bool star_args)
    : name(name), qualname(qualname), def_line(def_line), impl(impl), star_args(star_args) {
    spec_registry().push_back(this);
}

bool make_function_names() {
    for (const FuncSpec* s : spec_registry()) {
        if (!s->name_obj && !(s->name_obj = PyUnicode_InternFromString(s->name))) return false;
        if (!s->qualname_obj && !(s->qualname_obj = PyUnicode_FromString(s->qualname))) return false;
    }
    return true;
}

// ================================================================ running calls

namespace {
// Read on every call: the initial-exec model spares the lookup through
// __tls_get_addr that a dynamically loaded library's TLS needs otherwise.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Call* g_current = nullptr;
}  // namespace

Running::Running(Call& c) : prev_(g_current) { g_current = &c; }
Running::~Running() { g_current = prev_; }

Call* current_call() { return g_current; }

py::tuple Call::args() const {
    if (!star) {
        if (nextra == 0) {
            star = Py_NewRef(state().empty_tuple);
        } else {
            star = PyTuple_New(nextra);
            if (!star) throw_error();
            for (Py_ssize_t i = 0; i < nextra; ++i) PyTuple_SET_ITEM(star, i, Py_NewRef(extra[i]));
        }
    }
    return py::reinterpret_borrow<py::tuple>(star);
}

// ================================================================ the function type

namespace {

// The shared function type is found or registered in sys.modules under this
// name; every module of the process built with the same layout reuses it.
constexpr const char* kSupportModule = "_tessaly_runtime_v1";

PyObject* func_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FuncObject* f = reinterpret_cast<FuncObject*>(self);
    const FuncSpec* s = f->spec;
    const Py_ssize_t np = PyTuple_GET_SIZE(f->params);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);

    // Hold the defaults for the call: the attribute may be replaced meanwhile
    // (the closure cannot be).
    py::object defaults;
    PyObject* small[8];
    std::unique_ptr<PyObject*[]> big;
    PyObject* const* vals = args;
    const Py_ssize_t ndef = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    if (!kwnames && nargs < np && np <= 8 && nargs >= np - ndef) {
        // Positionals and the last defaults: what most calls of a def are.
        defaults = py::reinterpret_borrow<py::object>(f->defaults);
        for (Py_ssize_t i = 0; i < nargs; ++i) small[i] = args[i];
        for (Py_ssize_t i = nargs; i < np; ++i) small[i] = PyTuple_GET_ITEM(f->defaults, i - (np - ndef));
        vals = small;
    } else if (kwnames || nargs < np || (nargs > np && !s->star_args)) {
        defaults = py::reinterpret_borrow<py::object>(f->defaults);
        PyObject** bound = small;
        for (PyObject*& v : small) v = nullptr;
        if (np > 8) {
            // Nothing may throw out of here into the interpreter.
            big.reset(new (std::nothrow) PyObject*[np]());
            if (!big) {
                PyErr_NoMemory();
                add_traceback(s->qualname, s->def_line, f->file);
                return nullptr;
            }
            bound = big.get();
        }
        if (!bind_arguments(f, defaults.ptr(), args, nargs, kwnames, bound)) {
            add_traceback(s->qualname, s->def_line, f->file);
            return nullptr;
        }
        vals = bound;
    }

    Call c;
    c.params = vals;
    c.nparams = np;
    if (s->star_args && nargs > np) {
        c.extra = args + np;
        c.nextra = nargs - np;
    }
    c.closure = f->closure;
    c.func = self;
    c.line = s->def_line;
    c.qualname = s->qualname;
    c.file = f->file;
    Running running(c);
    struct ReleaseStar {
        Call& c;
        ~ReleaseStar() { Py_XDECREF(c.star); }
    } release_star{c};
    try {
        py::object r = s->impl(c);
        if (!r) return Py_NewRef(Py_None);
        return r.release().ptr();
    } catch (...) {
        pass_forced_unwind();
        set_error_from_current_exception();
    }
    add_traceback(s->qualname, c.line, f->file);
    return nullptr;
}

PyObject* func_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

int func_traverse(PyObject* self, visitproc visit, void* arg) {
    FuncObject* f = reinterpret_cast<FuncObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->params);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->dict);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->closure);
    Py_VISIT(f->globals);
    return 0;
}

int func_clear(PyObject* self) {
    FuncObject* f = reinterpret_cast<FuncObject*>(self);
    Py_CLEAR(f->params);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->closure);
    Py_CLEAR(f->globals);
    return 0;
}

void func_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    FuncObject* f = reinterpret_cast<FuncObject*>(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    func_clear(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject* func_repr(PyObject* self) {
    FuncObject* f = reinterpret_cast<FuncObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

template <PyObject* FuncObject::*M>
PyObject* get_field(PyObject* self, void*) {
    PyObject* v = reinterpret_cast<FuncObject*>(self)->*M;
    return Py_NewRef(v ? v : Py_None);
}

template <PyObject* FuncObject::*M>
int set_text_field(PyObject* self, PyObject* v, void*) {
    if (!v || !PyUnicode_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__name__ and __qualname__ must be set to a string object");
        return -1;
    }
    Py_INCREF(v);
    Py_XSETREF(reinterpret_cast<FuncObject*>(self)->*M, v);
    return 0;
}

template <PyObject* FuncObject::*M>
int set_any_field(PyObject* self, PyObject* v, void*) {
    PyObject* nv = (v == Py_None) ? nullptr : v;
    Py_XINCREF(nv);
    Py_XSETREF(reinterpret_cast<FuncObject*>(self)->*M, nv);
    return 0;
}

int set_defaults(PyObject* self, PyObject* v, void*) {
    if (v && v != Py_None && !PyTuple_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    return set_any_field<&FuncObject::defaults>(self, v, nullptr);
}

int set_kwdefaults(PyObject* self, PyObject* v, void*) {
    if (v && v != Py_None && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    return set_any_field<&FuncObject::kwdefaults>(self, v, nullptr);
}

int set_doc(PyObject* self, PyObject* v, void*) {
    PyObject* nv = v ? v : Py_None;
    Py_INCREF(nv);
    Py_XSETREF(reinterpret_cast<FuncObject*>(self)->doc, nv);
    return 0;
}

PyGetSetDef func_getset[] = {
    {"__name__", get_field<&FuncObject::name>, set_text_field<&FuncObject::name>, nullptr, nullptr},
    {"__qualname__", get_field<&FuncObject::qualname>, set_text_field<&FuncObject::qualname>, nullptr, nullptr},
    {"__module__", get_field<&FuncObject::module>, set_any_field<&FuncObject::module>, nullptr, nullptr},
    {"__doc__", get_field<&FuncObject::doc>, set_doc, nullptr, nullptr},
    {"__defaults__", get_field<&FuncObject::defaults>, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_field<&FuncObject::kwdefaults>, set_kwdefaults, nullptr, nullptr},
    {"__closure__", get_field<&FuncObject::closure>, nullptr, nullptr, nullptr},
    {"__globals__", get_field<&FuncObject::globals>, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMemberDef func_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FuncObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FuncObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FuncObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyType_Slot func_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(func_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(func_repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(func_descr_get)},
    {Py_tp_traverse, reinterpret_cast<void*>(func_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(func_clear)},
    {Py_tp_getset, func_getset},
    {Py_tp_members, func_members},
    {0, nullptr}};

PyType_Spec func_spec = {
    "tessaly_runtime.function", sizeof(FuncObject), 0,
    // Immutable, as the interpreter's own function type: its method-call
    // caches take only descriptors of immutable types.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE,
    func_slots};

}  // namespace

bool obtain_support(ModuleState& st) {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* support = PyDict_GetItemString(modules, kSupportModule);
    if (support) {
        PyObject* tp = PyObject_GetAttrString(support, "function_type");
        if (!tp) return false;
        if (!PyType_Check(tp) || reinterpret_cast<PyTypeObject*>(tp)->tp_basicsize != sizeof(FuncObject)) {
            Py_DECREF(tp);
            PyErr_Format(PyExc_TypeError, "shared function type in %s has an unexpected layout", kSupportModule);
            return false;
        }
        Py_INCREF(support);
        st.support = support;
        st.function_type = reinterpret_cast<PyTypeObject*>(tp);
        return true;
    }
    support = PyModule_New(kSupportModule);
    if (!support) return false;
    PyObject* tp = PyType_FromSpec(&func_spec);
    if (!tp || PyModule_AddObjectRef(support, "function_type", tp) < 0 ||
        PyDict_SetItemString(modules, kSupportModule, support) < 0) {
        Py_XDECREF(tp);
        Py_DECREF(support);
        return false;
    }
    st.support = support;
    st.function_type = reinterpret_cast<PyTypeObject*>(tp);
    return true;
}

py::object make_function(const FuncSpec& spec, std::initializer_list<py::handle> params, py::object defaults,
                         py::object closure) {
    ModuleState& st = state();
    py::object pt = steal(PyTuple_New(static_cast<Py_ssize_t>(params.size())));
    Py_ssize_t i = 0;
    for (py::handle p : params) PyTuple_SET_ITEM(pt.ptr(), i++, p.inc_ref().ptr());

    FuncObject* f = PyObject_GC_New(FuncObject, st.function_type);
    if (!f) throw_error();
    f->vectorcall = func_vectorcall;
    f->spec = &spec;
    f->file = module_info().source_file;
    f->params = pt.release().ptr();
    f->name = Py_NewRef(spec.name_obj);
    f->qualname = Py_NewRef(spec.qualname_obj);
    f->module = Py_NewRef(st.module_name);
    f->doc = Py_NewRef(Py_None);
    f->dict = nullptr;
    f->defaults = (defaults && !defaults.is_none()) ? defaults.release().ptr() : nullptr;
    f->kwdefaults = nullptr;
    f->closure = (closure && !closure.is_none()) ? closure.release().ptr() : nullptr;
    f->globals = Py_XNewRef(st.globals);
    f->weakrefs = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

}  // namespace rt
