// Argument binding with the interpreter's wording. Like an extension
// function's, a missing required argument is reported before an unexpected
// or repeated keyword.
#include "function.hpp"
#include "internal.hpp"

namespace rt {

namespace {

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

}  // namespace

bool bind_arguments(const FuncObject* f, PyObject* defaults, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** vals) {
    const FuncSpec* s = f->spec;
    const Py_ssize_t np = PyTuple_GET_SIZE(f->params);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const Py_ssize_t ndef = defaults ? PyTuple_GET_SIZE(defaults) : 0;
    const Py_ssize_t min = np - (ndef < np ? ndef : np);
    const bool exact = (min == np) && !s->star_args;

    if (nargs > np && !s->star_args) {
        argtuple_invalid(s->name, exact, min, np, nargs);
        return false;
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
            if (PyErr_Occurred()) return false;
            if (!vals[i] && i < min) {
                argtuple_invalid(s->name, exact, min, np, i);
                return false;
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
                return false;
            }
        }
    } else if (nargs < min) {
        argtuple_invalid(s->name, exact, min, np, nargs);
        return false;
    }
    for (Py_ssize_t i = min; i < np; ++i)
        if (!vals[i]) vals[i] = PyTuple_GET_ITEM(defaults, i - min);
    return true;
}

}  // namespace rt
