#include "statements.hpp"

#include "function.hpp"
#include "internal.hpp"
#include "module.hpp"

namespace rt {

void note_caught() {
    if (Call* c = current_call())
        if (c->qualname) add_traceback(c->qualname, c->line, c->file);
}

namespace detail {

Handling::Handling() {
    PyErr_Fetch(&t_, &v_, &tb_);
    PyErr_NormalizeException(&t_, &v_, &tb_);
    if (tb_ && v_) PyException_SetTraceback(v_, tb_);
    PyErr_GetExcInfo(&st_, &sv_, &stb_);
    Py_XINCREF(t_);
    Py_XINCREF(v_);
    Py_XINCREF(tb_);
    PyErr_SetExcInfo(t_, v_, tb_);
}

Handling::~Handling() {
    PyErr_SetExcInfo(st_, sv_, stb_);
    Py_XDECREF(t_);
    Py_XDECREF(v_);
    Py_XDECREF(tb_);
}

namespace {

// The special methods of type(obj), as the interpreter finds them: on the
// type only, through the type's attribute cache (the names are interned).
// A with block on the same kind of object looks them up on every entry, so
// they are remembered while the type's version tag holds (the type holds
// them meanwhile).
struct Specials {
    unsigned int type_version = 0;
    PyObject* enter = nullptr;
    PyObject* exit = nullptr;
};
Specials g_specials[16];  // the GIL guards them

PyObject* special(PyTypeObject* tp, PyObject* name) {
    PyObject* descr = _PyType_Lookup(tp, name);
    if (!descr) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_AttributeError, "type object '%.50s' has no attribute '%U'", tp->tp_name, name);
        throw_error();
    }
    return descr;
}

Specials specials_of(PyTypeObject* tp) {
    const unsigned int tag = type_tag(tp);
    Specials& slot = g_specials[tag & 15];
    if (tag && slot.type_version == tag) return slot;
    const ModuleState& st = state();
    Specials found{0, special(tp, st.id_enter), special(tp, st.id_exit)};
    if ((found.type_version = assigned_type_tag(tp))) g_specials[found.type_version & 15] = found;
    return found;
}

// A special method bound as the interpreter binds it.
ExitMethod bound(py::handle obj, PyObject* descr) {
    ExitMethod m;
    const ModuleState& st = state();
    if (descr == st.lock_exit && st.lock_exit) {
        m.fn = py::reinterpret_borrow<py::object>(st.lock_release);
        m.self = py::reinterpret_borrow<py::object>(obj);
        m.takes_no_arguments = true;
    } else if (PyType_HasFeature(Py_TYPE(descr), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        m.fn = py::reinterpret_borrow<py::object>(descr);
        m.self = py::reinterpret_borrow<py::object>(obj);
    } else if (descrgetfunc get = Py_TYPE(descr)->tp_descr_get) {
        m.fn = steal(get(descr, obj.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))));
    } else {
        m.fn = py::reinterpret_borrow<py::object>(descr);
    }
    return m;
}

// A plain method called on `self` with no arguments. A C function of a
// built-in type (a lock's acquire and release) is called straight, as the
// interpreter's specialised calls of method descriptors do, without the
// argument tuple of a call through the descriptor.
PyObject* call_without_arguments(PyObject* descr, PyObject* self) {
    if (Py_IS_TYPE(descr, &PyMethodDescr_Type) && PyObject_TypeCheck(self, PyDescr_TYPE(descr))) {
        const PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(descr)->d_method;
        const int kind = def->ml_flags & (METH_VARARGS | METH_FASTCALL | METH_NOARGS | METH_O | METH_KEYWORDS);
        if (kind == METH_NOARGS) return interpreter_call([&] { return def->ml_meth(self, nullptr); });
        if (kind == (METH_VARARGS | METH_KEYWORDS)) {
            auto meth = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)(void)>(def->ml_meth));
            return interpreter_call([&] { return meth(self, state().empty_tuple, nullptr); });
        }
    }
    PyObject* argv[2] = {nullptr, self};
    return interpreter_call(
        [&] { return PyObject_Vectorcall(descr, argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr); });
}

PyObject* call_special(const ExitMethod& m, PyObject* a, PyObject* b, PyObject* c, std::size_t nargs) {
    if (m.takes_no_arguments) return call_without_arguments(m.fn.ptr(), m.self.ptr());
    PyObject* argv[5] = {nullptr, m.self.ptr(), a, b, c};
    PyObject* const* args = m.self ? argv + 1 : argv + 2;
    const std::size_t n = m.self ? nargs + 1 : nargs;
    return interpreter_call(
        [&] { return PyObject_Vectorcall(m.fn.ptr(), args, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr); });
}

}  // namespace

py::object with_enter(py::handle ctx, ExitMethod& exit_out) {
    const Specials sp = specials_of(Py_TYPE(ctx.ptr()));
    if (PyType_HasFeature(Py_TYPE(sp.enter), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        // Binding a plain method runs no code, so __exit__ may be bound first
        // and __enter__ called as it is, with ctx in front.
        exit_out = bound(ctx, sp.exit);
        return steal(call_without_arguments(sp.enter, ctx.ptr()));
    }
    ExitMethod enter = bound(ctx, sp.enter);
    exit_out = bound(ctx, sp.exit);
    return steal(call_special(enter, nullptr, nullptr, nullptr, 0));
}

bool with_exit_error(const ExitMethod& exit_fn) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb && v) PyException_SetTraceback(v, tb);
    PyObject* r = call_special(exit_fn, t ? t : Py_None, v ? v : Py_None, tb ? tb : Py_None, 3);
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
    if (suppress != 0) {
        // Suppressed, or the truth test failed and its error replaces the body's.
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        return suppress > 0;
    }
    PyErr_Restore(t, v, tb);
    return false;
}

void with_exit_ok(const ExitMethod& exit_fn) { steal(call_special(exit_fn, Py_None, Py_None, Py_None, 3)); }

}  // namespace detail

}  // namespace rt
