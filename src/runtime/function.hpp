// Function objects: one function type shared by all four modules, whose
// objects behave like Python functions (attributes, method binding, the
// interpreter's argument wording) and run a C++ body.
#pragma once

#include "base.hpp"
#include "scope.hpp"

#include <initializer_list>

namespace rt {

struct Call;
using Impl = py::object (*)(Call& c);

// What the interpreter would know about a `def`: names, the line of the
// definition (argument errors carry it), and whether the function collects
// further positional values (*args). Specs are static: each enrols itself so
// that the exec step makes its name objects once.
struct FuncSpec {
    const char* name;
    const char* qualname;
    int def_line;
    Impl impl;
    bool star_args;

    FuncSpec(const char* name, const char* qualname, int def_line, Impl impl, bool star_args = false);
    FuncSpec(const FuncSpec&) = delete;
    FuncSpec& operator=(const FuncSpec&) = delete;

    mutable PyObject* name_obj = nullptr;      // interned
    mutable PyObject* qualname_obj = nullptr;
};

// A function object of the shared type. `params` are the names of the
// positional-or-keyword parameters (use NM()); `defaults` apply to the last
// ones; `closure` is the Scope's tuple for inner functions.
py::object make_function(const FuncSpec& spec, std::initializer_list<py::handle> params,
                         py::object defaults = py::object(), py::object closure = py::object());

// What a running function sees: its parsed parameters, *args, closure, and
// the current source line, which a failing step leaves in the traceback.
struct Call {
    PyObject* const* params = nullptr;
    Py_ssize_t nparams = 0;
    PyObject* const* extra = nullptr;  // the positionals *args collects
    Py_ssize_t nextra = 0;
    mutable PyObject* star = nullptr;  // their tuple, made when first asked for
    PyObject* closure = nullptr;       // the function's closure tuple, or NULL
    PyObject* func = nullptr;
    int line = 0;
    const char* qualname = nullptr;  // for the traceback entry of a caught error
    const char* file = nullptr;

    void at(int l) { line = l; }
    py::handle arg(Py_ssize_t i) const { return params[i]; }
    py::tuple args() const;  // *args (empty tuple when none)
    // len(args) and args[i], without making the tuple.
    Py_ssize_t args_size() const { return nextra; }
    py::handle args_item(Py_ssize_t i) const { return extra[i]; }
    Scope scope() const { return Scope(py::reinterpret_borrow<py::tuple>(closure)); }
    py::object free(int i) const { return scope().get(i); }
};

// The innermost running function of this thread (NULL outside any).
Call* current_call();

}  // namespace rt
