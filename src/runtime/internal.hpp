// What the runtime's own sources share and modules never see.
#pragma once

#include "base.hpp"

namespace rt {

struct Call;
struct FuncSpec;
struct ModuleState;

// ---------------------------------------------------------------- start-up

// The exec step's parts: str objects of every text constant, and the name
// objects of every function spec of this library.
bool make_text_objects();
bool make_function_names();
// Finds the support module with the shared function type, or makes it.
bool obtain_support(ModuleState& st);

// ---------------------------------------------------------------- attributes

// obj.name when the generic lookup finds it in obj's own namespace (an
// instance's __dict__, a module's globals), remembered while that dict and
// the type are unchanged: borrowed, NULL without an error in every other case.
PyObject* own_attribute(PyObject* obj, PyObject* name);
// What obj.name(...) calls, found and remembered the same way: the callable
// (borrowed), and with_self when it is a plain method of obj's type that
// takes obj in front; NULL without an error when the general way must decide.
PyObject* method_attribute(PyObject* obj, PyObject* name, bool& with_self);

// ---------------------------------------------------------------- functions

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

// Binds a call's arguments to the parameters of `f` as the interpreter binds
// them for a def: `vals` receives one borrowed value per parameter; the
// positionals beyond them are what *args collects. False with the
// interpreter's TypeError set.
bool bind_arguments(const FuncObject* f, PyObject* defaults, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** vals);

// Makes a Call the current one of its thread for as long as it runs.
class Running {
public:
    explicit Running(Call& c);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    Call* prev_;
};

}  // namespace rt
