// Module definition: multi-phase start-up (create and exec steps) of the one
// module that a library defines, and the state that the rest of the runtime
// reads.
#pragma once

#include "base.hpp"

namespace rt {

struct Call;

struct ModuleState {
    PyObject* module = nullptr;
    PyObject* globals = nullptr;        // module namespace (borrowed from module)
    PyObject* builtins = nullptr;       // builtins module
    PyObject* builtins_dict = nullptr;  // its namespace (borrowed)
    PyObject* support = nullptr;        // shared runtime support module
    PyObject* module_name = nullptr;    // the dotted name, for __module__
    PyObject* empty_tuple = nullptr;
    PyObject* empty_unicode = nullptr;
    PyTypeObject* function_type = nullptr;
    // The runtime's own identifiers, interned (special methods, class keys).
    PyObject* id_enter = nullptr;
    PyObject* id_exit = nullptr;
    PyObject* id_module = nullptr;
    PyObject* id_qualname = nullptr;
    PyObject* id_append = nullptr;
    PyObject* id_get = nullptr;
    // A lock's __exit__ and its release: the same C function, so a with
    // block on a lock can release it without making the three arguments.
    PyObject* lock_exit = nullptr;
    PyObject* lock_release = nullptr;
};

// The state of the module this library defines (one module per library).
extern ModuleState g_module_state;
inline ModuleState& state() { return g_module_state; }

struct ModuleInfo {
    const char* short_name;   // "velquist"
    const char* dotted_name;  // "tessaly_lib.account.velquist"
    const char* source_file;  // file name carried by traceback entries
    void (*body)(Call& c);
    // Names of the builtins the module uses (a tuple of NM() names, made once
    // the texts exist); each is looked up at exec, NameError if absent.
    py::object (*builtins)() = nullptr;
};

PyObject* module_init(const ModuleInfo* info);

const ModuleInfo& module_info();

// Warns (RuntimeWarning) when the running interpreter's version differs from
// the one the module was compiled for; the exec step calls it.
void check_version(const char* dotted, int run_major, int run_minor);

}  // namespace rt

// The module entry: RT_MODULE(velquist, info) defines PyInit_velquist.
#define RT_MODULE(short_name, info) \
    PyMODINIT_FUNC PyInit_##short_name(void) { return ::rt::module_init(&(info)); }
