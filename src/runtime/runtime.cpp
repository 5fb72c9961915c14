#include "runtime.hpp"

#include <frameobject.h>
#include <structmember.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace rt {

// ================================================================ texts

namespace {

struct TextEntry {
    unsigned char* buf;
    std::size_t n;
    PyObject** slot;
    bool intern;
};

std::vector<TextEntry>& text_registry() {
    static std::vector<TextEntry> entries;
    return entries;
}

// Makes the str objects of every text of this library (exec step).
bool make_text_objects() {
    for (auto& e : text_registry()) {
        if (*e.slot) continue;
        PyObject* s = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(e.buf),
                                           static_cast<Py_ssize_t>(e.n), "strict");
        if (!s) return false;
        if (e.intern) PyUnicode_InternInPlace(&s);
        *e.slot = s;
    }
    return true;
}

}  // namespace

void restore_text(unsigned char* buf, std::size_t n, std::uint32_t seed, PyObject** slot, bool intern,
                  void (*wipe)()) {
    std::atexit(wipe);
    if (buf[n] != 0) {
        for (std::size_t i = 0; i < n; ++i) buf[i] ^= key_byte(seed, i);
        buf[n] = 0;
    }
    text_registry().push_back({buf, n, slot, intern});
}

// ================================================================ errors

void raise(PyObject* type, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    PyErr_FormatV(type, fmt, va);
    va_end(va);
    throw py::error_already_set();
}

void throw_error() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw py::error_already_set();
}

void raise_object(py::handle exc) {
    if (PyExceptionInstance_Check(exc.ptr())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } else if (PyExceptionClass_Check(exc.ptr())) {
        PyErr_SetNone(exc.ptr());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    throw_error();
}

void set_error_from_current_exception() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    RT_PASS_FORCED_UNWIND
    catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
}

void add_traceback(const char* qualname, int line, const char* file) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyCodeObject* code = PyCode_NewEmpty(file, qualname, line);
    PyObject* globals = state().globals;
    PyObject* own_globals = nullptr;
    if (!globals) globals = own_globals = PyDict_New();
    PyFrameObject* frame = nullptr;
    if (code && globals) frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
    if (!frame) PyErr_Clear();
#if PY_VERSION_HEX < 0x030B0000
    if (frame) frame->f_lineno = line;
#endif
    PyErr_Restore(t, v, tb);
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
    Py_XDECREF(code);
    Py_XDECREF(own_globals);
}

// ================================================================ calls and helpers

void park_thread() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace detail {
py::object vcall(py::handle f, PyObject* const* args, std::size_t nargs, PyObject* kwnames) {
    PyObject* r = interpreter_call([&] { return PyObject_Vectorcall(f.ptr(), args, nargs, kwnames); });
    if (!r) throw_error();
    return py::reinterpret_steal<py::object>(r);
}
}  // namespace detail

py::object steal(PyObject* o) {
    if (!o) throw_error();
    return py::reinterpret_steal<py::object>(o);
}


bool truth(py::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw_error();
    return r != 0;
}

bool eq(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw_error();
    return r != 0;
}

bool compare(py::handle a, py::handle b, int op) {
    return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
py::object floordiv(py::handle a, py::handle b) { return steal(PyNumber_FloorDivide(a.ptr(), b.ptr())); }
py::object to_int(py::handle a) { return steal(PyNumber_Long(a.ptr())); }

bool is_none(py::handle h) { return h.ptr() == Py_None; }

py::object str_of(py::handle h) { return steal(PyObject_Str(h.ptr())); }

py::object repr_of(py::handle h) { return steal(PyObject_Repr(h.ptr())); }

py::object concat(std::initializer_list<py::handle> parts) {
    py::object list = steal(PyList_New(0));
    for (py::handle p : parts) {
        py::object s = PyUnicode_CheckExact(p.ptr()) ? py::reinterpret_borrow<py::object>(p) : str_of(p);
        if (PyList_Append(list.ptr(), s.ptr()) < 0) throw_error();
    }
    return steal(PyUnicode_Join(state().empty_unicode, list.ptr()));
}

py::object int_of(long long v) { return steal(PyLong_FromLongLong(v)); }
py::object float_of(double v) { return steal(PyFloat_FromDouble(v)); }
py::object none() { return py::none(); }
py::object boolean(bool b) { return py::bool_(b); }

Py_ssize_t length(py::handle h) {
    Py_ssize_t n = PyObject_Length(h.ptr());
    if (n < 0) throw_error();
    return n;
}

py::object getattr(py::handle obj, py::handle name) {
    return steal(PyObject_GetAttr(obj.ptr(), name.ptr()));
}

void setattr(py::handle obj, py::handle name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name.ptr(), value.ptr()) < 0) throw_error();
}

py::object getitem(py::handle obj, py::handle key) {
    return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}

void setitem(py::handle obj, py::handle key, py::handle value) {
    if (PyObject_SetItem(obj.ptr(), key.ptr(), value.ptr()) < 0) throw_error();
}

py::object import(py::handle dotted_name) { return steal(PyImport_Import(dotted_name.ptr())); }

py::object import_from(py::handle module_name, py::handle attr) {
    py::object fromlist = steal(PyTuple_Pack(1, attr.ptr()));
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

py::object with_enter(py::handle ctx, py::object& exit_out) {
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(ctx.ptr())));
    py::object enter = steal(PyObject_GetAttrString(type.ptr(), "__enter__"));
    py::object exit = steal(PyObject_GetAttrString(type.ptr(), "__exit__"));
    exit_out = steal(PyMethod_New(exit.ptr(), ctx.ptr()));
    return steal(interpreter_call([&] { return PyObject_CallOneArg(enter.ptr(), ctx.ptr()); }));
}

bool with_exit_error(py::handle exit_fn) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb && v) PyException_SetTraceback(v, tb);
    PyObject* r = interpreter_call([&] {
        return PyObject_CallFunctionObjArgs(exit_fn.ptr(), t ? t : Py_None, v ? v : Py_None, tb ? tb : Py_None,
                                            nullptr);
    });
    if (!r) {
        // The error raised by __exit__ replaces the body's, chained to it.
        PyObject *t2, *v2, *tb2;
        PyErr_Fetch(&t2, &v2, &tb2);
        PyErr_NormalizeException(&t2, &v2, &tb2);
        if (v2 && v) {
            Py_INCREF(v);
            PyException_SetContext(v2, v);
        }
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        PyErr_Restore(t2, v2, tb2);
        return false;
    }
    int suppress = PyObject_IsTrue(r);
    Py_DECREF(r);
    if (suppress > 0) {
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        return true;
    }
    if (suppress < 0) {
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        return false;
    }
    PyErr_Restore(t, v, tb);
    return false;
}

void with_exit_ok(py::handle exit_fn) {
    steal(interpreter_call(
        [&] { return PyObject_CallFunctionObjArgs(exit_fn.ptr(), Py_None, Py_None, Py_None, nullptr); }));
}

// ================================================================ globals

py::object G(py::handle name) {
    PyObject* g = state().globals;
    PyObject* v = g ? PyDict_GetItemWithError(g, name.ptr()) : nullptr;
    if (!v && PyErr_Occurred()) throw_error();
    if (!v && state().builtins) {
        v = PyDict_GetItemWithError(PyModule_GetDict(state().builtins), name.ptr());
        if (!v && PyErr_Occurred()) throw_error();
    }
    if (!v) raise(PyExc_NameError, "name '%U' is not defined", name.ptr());
    return py::reinterpret_borrow<py::object>(v);
}

void set_global(py::handle name, py::handle value) {
    if (PyDict_SetItem(state().globals, name.ptr(), value.ptr()) < 0) throw_error();
}

// ================================================================ scopes

Scope::Scope(std::initializer_list<py::handle> names) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(names.size());
    py::tuple t(n + 1);
    py::tuple nt(n);
    Py_ssize_t i = 0;
    for (py::handle h : names) {
        PyTuple_SET_ITEM(nt.ptr(), i, h.inc_ref().ptr());
        PyObject* cell = PyCell_New(nullptr);
        if (!cell) throw_error();
        PyTuple_SET_ITEM(t.ptr(), i + 1, cell);
        ++i;
    }
    PyTuple_SET_ITEM(t.ptr(), 0, nt.release().ptr());
    t_ = std::move(t);
}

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

namespace {
thread_local Call* g_current = nullptr;

// Makes a Call the current one of its thread for as long as it runs.
struct Running {
    Call* prev;
    explicit Running(Call& c) : prev(g_current) { g_current = &c; }
    ~Running() { g_current = prev; }
};
}  // namespace

Call* current_call() { return g_current; }

void note_caught() {
    if (Call* c = g_current)
        if (c->qualname) add_traceback(c->qualname, c->line, c->file);
}

py::tuple Call::args() const {
    if (star) return py::reinterpret_borrow<py::tuple>(star);
    return py::reinterpret_borrow<py::tuple>(state().empty_tuple);
}

// ================================================================ function objects

namespace {

// The shared function type is found or registered in sys.modules under this
// name; every module of the process built with the same layout reuses it.
constexpr const char* kSupportModule = "_tessaly_runtime_v1";

struct FuncObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FuncSpec* spec;
    const char* file;
    PyObject* params;  // tuple of parameter names
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* dict;
    PyObject* defaults;    // tuple or NULL
    PyObject* kwdefaults;  // dict or NULL
    PyObject* closure;     // tuple or NULL
    PyObject* globals;
    PyObject* weakrefs;
};

void argtuple_invalid(const char* name, bool exact, Py_ssize_t min, Py_ssize_t max, Py_ssize_t found) {
    Py_ssize_t expected;
    const char* more_or_less;
    if (found < min) {
        expected = min;
        more_or_less = "at least";
    } else {
        expected = max;
        more_or_less = "at most";
    }
    if (exact) more_or_less = "exactly";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", name,
                 more_or_less, expected, (expected == 1) ? "" : "s", found);
}

Py_ssize_t find_param(PyObject* params, Py_ssize_t from, Py_ssize_t to, PyObject* key) {
    for (Py_ssize_t i = from; i < to; ++i)
        if (PyTuple_GET_ITEM(params, i) == key) return i;
    if (!PyUnicode_Check(key)) return -1;
    for (Py_ssize_t i = from; i < to; ++i) {
        PyObject* p = PyTuple_GET_ITEM(params, i);
        if (PyUnicode_GET_LENGTH(p) == PyUnicode_GET_LENGTH(key) && PyUnicode_Compare(p, key) == 0) return i;
    }
    return -1;
}

PyObject* func_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FuncObject* f = reinterpret_cast<FuncObject*>(self);
    const FuncSpec* s = f->spec;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t np = PyTuple_GET_SIZE(f->params);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;

    // Hold the defaults for the call: the attribute may be replaced meanwhile.
    py::object defaults = f->defaults ? py::reinterpret_borrow<py::object>(f->defaults) : py::object();
    const Py_ssize_t ndef = defaults ? PyTuple_GET_SIZE(defaults.ptr()) : 0;
    const Py_ssize_t min = np - (ndef < np ? ndef : np);
    const bool exact = (min == np) && !s->star_args;

    PyObject* small[8] = {nullptr};
    std::unique_ptr<PyObject*[]> big;
    PyObject** vals = small;
    if (np > 8) {
        big.reset(new PyObject*[np]());
        vals = big.get();
    }

    auto fail = [&]() -> PyObject* {
        add_traceback(s->qualname, s->def_line, f->file);
        return nullptr;
    };

    if (nargs > np && !s->star_args) {
        argtuple_invalid(s->name, exact, min, np, nargs);
        return fail();
    }
    const Py_ssize_t npos = nargs < np ? nargs : np;
    for (Py_ssize_t i = 0; i < npos; ++i) vals[i] = args[i];

    if (nkw) {
        Py_ssize_t used = 0;
        for (Py_ssize_t i = npos; i < np; ++i) {
            PyObject* pname = PyTuple_GET_ITEM(f->params, i);
            for (Py_ssize_t j = 0; j < nkw; ++j) {
                PyObject* key = PyTuple_GET_ITEM(kwnames, j);
                if (key == pname || (PyUnicode_Check(key) && PyUnicode_Compare(key, pname) == 0)) {
                    vals[i] = args[nargs + j];
                    ++used;
                    break;
                }
            }
            if (PyErr_Occurred()) return fail();
            if (!vals[i] && i < min) {
                argtuple_invalid(s->name, exact, min, np, i);
                return fail();
            }
        }
        if (used < nkw) {
            for (Py_ssize_t j = 0; j < nkw; ++j) {
                PyObject* key = PyTuple_GET_ITEM(kwnames, j);
                if (find_param(f->params, npos, np, key) >= 0) continue;
                if (find_param(f->params, 0, npos, key) >= 0) {
                    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", s->name,
                                 key);
                } else if (!PyUnicode_Check(key)) {
                    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s->name);
                } else {
                    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s->name, key);
                }
                return fail();
            }
        }
    } else if (nargs < min) {
        argtuple_invalid(s->name, exact, min, np, nargs);
        return fail();
    }
    for (Py_ssize_t i = min; i < np; ++i)
        if (!vals[i]) vals[i] = PyTuple_GET_ITEM(defaults.ptr(), i - min);

    py::object star;
    if (s->star_args) {
        Py_ssize_t extra = nargs > np ? nargs - np : 0;
        PyObject* t = PyTuple_New(extra);
        if (!t) return fail();
        for (Py_ssize_t i = 0; i < extra; ++i) {
            Py_INCREF(args[np + i]);
            PyTuple_SET_ITEM(t, i, args[np + i]);
        }
        star = py::reinterpret_steal<py::object>(t);
    }

    Call c;
    c.params = vals;
    c.nparams = np;
    c.star = star ? star.ptr() : nullptr;
    c.closure = f->closure;
    c.func = self;
    c.line = s->def_line;
    c.qualname = s->qualname;
    c.file = f->file;
    Running running(c);
    py::object keep_closure = f->closure ? py::reinterpret_borrow<py::object>(f->closure) : py::object();
    try {
        py::object r = s->impl(c);
        if (!r) return Py_NewRef(Py_None);
        return r.release().ptr();
    }
    RT_PASS_FORCED_UNWIND
    catch (...) {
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
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR,
    func_slots};

// Finds the support module with the shared function type, or makes it.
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

}  // namespace

py::object make_function(const FuncSpec& spec, std::initializer_list<py::handle> params, py::object defaults,
                         py::object closure) {
    ModuleState& st = state();
    py::tuple pt(params.size());
    Py_ssize_t i = 0;
    for (py::handle p : params) PyTuple_SET_ITEM(pt.ptr(), i++, p.inc_ref().ptr());
    py::object name = steal(PyUnicode_InternFromString(spec.name));
    py::object qualname = steal(PyUnicode_FromString(spec.qualname));
    py::object module = steal(PyUnicode_FromString(module_info().dotted_name));

    FuncObject* f = PyObject_GC_New(FuncObject, st.function_type);
    if (!f) throw_error();
    f->vectorcall = func_vectorcall;
    f->spec = &spec;
    f->file = module_info().source_file;
    f->params = pt.release().ptr();
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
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

// ================================================================ classes

py::object make_class(py::handle name, std::initializer_list<std::pair<py::handle, py::handle>> members) {
    py::object ns = steal(PyDict_New());
    py::object mod = steal(PyUnicode_FromString(module_info().dotted_name));
    if (PyDict_SetItemString(ns.ptr(), "__module__", mod.ptr()) < 0 ||
        PyDict_SetItemString(ns.ptr(), "__qualname__", name.ptr()) < 0)
        throw_error();
    for (auto& m : members)
        if (PyDict_SetItem(ns.ptr(), m.first.ptr(), m.second.ptr()) < 0) throw_error();
    return steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyType_Type), name.ptr(),
                                                       state().empty_tuple, ns.ptr(), nullptr));
}

// ================================================================ module start-up

namespace {

ModuleState g_state;
const ModuleInfo* g_info = nullptr;
std::int64_t g_interpreter = -1;

PyObject* module_create(PyObject* spec, PyModuleDef*) {
    std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (g_interpreter == -1) {
        g_interpreter = current;
    } else if (current != g_interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per "
                        "process.");
        return nullptr;
    }
    if (g_state.module) return Py_NewRef(g_state.module);

    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module);
    struct {
        const char* from;
        const char* to;
        bool allow_none;
    } const copies[] = {{"loader", "__loader__", true},
                        {"origin", "__file__", true},
                        {"parent", "__package__", true},
                        {"submodule_search_locations", "__path__", false}};
    for (auto& c : copies) {
        PyObject* v = PyObject_GetAttrString(spec, c.from);
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                Py_DECREF(module);
                return nullptr;
            }
            PyErr_Clear();
            continue;
        }
        int r = 0;
        if (c.allow_none || v != Py_None) r = PyDict_SetItemString(dict, c.to, v);
        Py_DECREF(v);
        if (r < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

void version_warning(const char* dotted) {
    const char* rt_version = Py_GetVersion();
    int rmaj = 0, rmin = 0;
    const char* p = rt_version;
    while (*p >= '0' && *p <= '9') rmaj = rmaj * 10 + (*p++ - '0');
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') rmin = rmin * 10 + (*p++ - '0');
    check_version(dotted, rmaj, rmin);
}

int module_exec(PyObject* module) {
    ModuleState& st = g_state;
    const ModuleInfo& info = *g_info;
    if (st.module) {
        if (st.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", info.short_name);
        return -1;
    }
    st.module = Py_NewRef(module);
    bool texts_ready = false;
    Call c;
    c.line = 1;
    std::string init_entry = std::string("init ") + info.dotted_name;
    Running running(c);
    try {
        st.globals = PyModule_GetDict(module);
        if (!st.builtins) st.builtins = PyImport_ImportModule("builtins");
        if (!st.builtins) throw_error();
        if (!st.support && !obtain_support(st)) throw_error();
        if (PyDict_SetItemString(st.globals, "__builtins__", st.builtins) < 0) throw_error();
        version_warning(info.dotted_name);
        if (!st.empty_tuple) st.empty_tuple = PyTuple_New(0);
        if (!st.empty_bytes) st.empty_bytes = PyBytes_FromStringAndSize("", 0);
        if (!st.empty_unicode) st.empty_unicode = PyUnicode_FromStringAndSize("", 0);
        if (!st.empty_tuple || !st.empty_bytes || !st.empty_unicode) throw_error();
        if (!make_text_objects()) throw_error();
        texts_ready = true;
        c.qualname = init_entry.c_str();
        c.file = info.source_file;

        PyObject* modules = PyImport_GetModuleDict();
        PyObject* key = PyUnicode_FromString(info.dotted_name);
        if (!key) throw_error();
        int has = PyDict_Contains(modules, key);
        if (has == 0) has = PyDict_SetItem(modules, key, module) < 0 ? -1 : 1;
        Py_DECREF(key);
        if (has < 0) throw_error();

        if (info.builtins) {
            py::tuple names = info.builtins();
            PyObject* bdict = PyModule_GetDict(st.builtins);
            for (py::handle b : names) {
                PyObject* v = PyDict_GetItemWithError(bdict, b.ptr());
                if (!v && PyErr_Occurred()) throw_error();
                if (!v) raise(PyExc_NameError, "name '%U' is not defined", b.ptr());
            }
        }
        info.body(c);
    }
    RT_PASS_FORCED_UNWIND
    catch (...) {
        set_error_from_current_exception();
        if (texts_ready) add_traceback(init_entry.c_str(), c.line, info.source_file);
        Py_CLEAR(st.module);
        st.globals = nullptr;
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ImportError, "init %s failed", info.dotted_name);
        return -1;
    }
    return 0;
}

PyModuleDef_Slot g_slots[] = {{Py_mod_create, reinterpret_cast<void*>(module_create)},
                              {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
                              {0, nullptr}};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace

ModuleState& state() { return g_state; }

void check_version(const char* dotted, int run_major, int run_minor) {
    if (run_major == PY_MAJOR_VERSION && run_minor == PY_MINOR_VERSION) return;
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d", PY_MAJOR_VERSION,
                  PY_MINOR_VERSION, dotted, "does not match", run_major, run_minor);
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) throw_error();
}

const ModuleInfo& module_info() { return *g_info; }

PyObject* module_init(const ModuleInfo* info) {
    g_info = info;
    g_def.m_name = info->short_name;
    return PyModuleDef_Init(&g_def);
}

}  // namespace rt
