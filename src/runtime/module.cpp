// Start-up: the create step (one interpreter, the module object with its
// spec attributes) and the exec step (version check, texts, sys.modules,
// builtins, the module body, and the "init <dotted name>" entry on failure).
#include "module.hpp"

#include "errors.hpp"
#include "function.hpp"
#include "internal.hpp"

#include <cstdint>
#include <string>

namespace rt {

namespace {

// Set by module_init before either step can run. Only the pointer is kept, so the ModuleInfo must
// live as long as the process uses the module.
const ModuleInfo* g_info = nullptr;
// The ID of the first interpreter to run the create step; -1 until then.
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
    // A repeated create hands back the module already made, with a new reference. module_exec then
    // finds it equal to st.module and returns 0, so the body does not run twice.
    if (g_module_state.module) return Py_NewRef(g_module_state.module);

    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (!name) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module);
    // allow_none is false only for __path__: its mere presence marks a package, so a spec whose
    // submodule_search_locations is None must leave the name unset, while the other three may hold
    // None.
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
            // A spec lacking the attribute is no failure: the name just stays unset. Any other
            // error ends the create step.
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

// Reads the two leading numbers of the interpreter's version text: "3.12.4 (main, ...)" gives rmaj
// 3 and rmin 12, and the rest is ignored.
void version_warning(const char* dotted) {
    const char* rt_version = Py_GetVersion();
    int rmaj = 0, rmin = 0;
    const char* p = rt_version;
    while (*p >= '0' && *p <= '9') rmaj = rmaj * 10 + (*p++ - '0');
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') rmin = rmin * 10 + (*p++ - '0');
    check_version(dotted, rmaj, rmin);
}

// The lock type's own __exit__ and release descriptors; when anything about
// them is unexpected, with blocks simply call __exit__.
void find_lock_methods(ModuleState& st) {
    PyObject* lock_type = nullptr;
    PyObject* module = PyImport_ImportModule("_thread");
    if (module) lock_type = PyObject_GetAttrString(module, "LockType");
    if (lock_type && PyType_Check(lock_type)) {
        PyObject* exit = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(lock_type)->tp_dict, "__exit__");
        PyObject* release = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(lock_type)->tp_dict, "release");
        // Both are stored or neither is. The flag on the type of release means it can be called
        // with the lock as first argument, without binding it first. The dict lookups lend their
        // results, hence the new references.
        if (exit && release && PyType_HasFeature(Py_TYPE(release), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
            st.lock_exit = Py_NewRef(exit);
            st.lock_release = Py_NewRef(release);
        }
    }
    Py_XDECREF(lock_type);
    Py_XDECREF(module);
    // A failed import or attribute lookup above is not an error of the start-up, so nothing may
    // stay set.
    PyErr_Clear();
}

// The objects the runtime itself uses on every call, made once.
void make_runtime_objects(ModuleState& st, const ModuleInfo& info) {
    auto make = [](PyObject*& slot, PyObject* value) {
        if (!slot) slot = value;
        if (!slot) throw_error();
    };
    make(st.empty_tuple, PyTuple_New(0));
    make(st.empty_unicode, PyUnicode_FromStringAndSize("", 0));
    make(st.module_name, PyUnicode_FromString(info.dotted_name));
    make(st.id_enter, PyUnicode_InternFromString("__enter__"));
    make(st.id_exit, PyUnicode_InternFromString("__exit__"));
    make(st.id_module, PyUnicode_InternFromString("__module__"));
    make(st.id_qualname, PyUnicode_InternFromString("__qualname__"));
    make(st.id_append, PyUnicode_InternFromString("append"));
    make(st.id_get, PyUnicode_InternFromString("get"));
    if (!st.lock_exit) find_lock_methods(st);
}

int module_exec(PyObject* module) {
    ModuleState& st = g_module_state;
    const ModuleInfo& info = *g_info;
    if (st.module) {
        if (st.module == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.", info.short_name);
        return -1;
    }
    st.module = Py_NewRef(module);
    // Until the text and name objects exist, a failure is reported without the "init" traceback
    // entry.
    bool texts_ready = false;
    Call c;
    c.line = 1;
    // Declared outside the try block because c.qualname points into it and the handler still needs
    // it.
    std::string init_entry = std::string("init ") + info.dotted_name;
    Running running(c);
    try {
        // Borrowed: st.module keeps the namespace alive, which is why the handler resets this
        // pointer when it drops the module.
        st.globals = PyModule_GetDict(module);
        if (!st.builtins) st.builtins = PyImport_ImportModule("builtins");
        if (!st.builtins) throw_error();
        st.builtins_dict = PyModule_GetDict(st.builtins);
        if (!st.support && !obtain_support(st)) throw_error();
        start_dict_tags(st);
        if (PyDict_SetItemString(st.globals, "__builtins__", st.builtins) < 0) throw_error();
        version_warning(info.dotted_name);
        make_runtime_objects(st, info);
        if (!make_text_objects() || !make_function_names()) throw_error();
        texts_ready = true;
        c.qualname = init_entry.c_str();
        c.file = info.source_file;

        PyObject* modules = PyImport_GetModuleDict();
        int has = PyDict_Contains(modules, st.module_name);
        // An entry already under this name is left as it is; 0 from the lookup means absent, -1 an
        // error.
        if (has == 0) has = PyDict_SetItem(modules, st.module_name, module) < 0 ? -1 : 1;
        if (has < 0) throw_error();

        // Looks up the listed builtins before the body starts, so a missing one fails the import
        // with NameError before any module code has had an effect.
        if (info.builtins) {
            py::object names = info.builtins();
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.ptr()); ++i) {
                PyObject* b = PyTuple_GET_ITEM(names.ptr(), i);
                PyObject* v = PyDict_GetItemWithError(st.builtins_dict, b);
                if (!v && PyErr_Occurred()) throw_error();
                if (!v) raise(PyExc_NameError, "name '%U' is not defined", b);
            }
        }
        // The body moves c.line along as it runs, and the handler below reads it for the
        // traceback.
        info.body(c);
    } catch (...) {
        pass_forced_unwind();
        set_error_from_current_exception();
        if (texts_ready) add_traceback(init_entry.c_str(), c.line, info.source_file);
        // Lets a later import try again instead of meeting the "already been imported" error.
        // st.builtins, st.support and the lock methods stay, and the tests above skip making them
        // anew.
        Py_CLEAR(st.module);
        st.globals = nullptr;
        // A -1 from an exec slot must come with an exception set.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "init %s failed", info.dotted_name);
        return -1;
    }
    return 0;
}

PyModuleDef_Slot g_slots[] = {{Py_mod_create, reinterpret_cast<void*>(module_create)},
                              {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
                              {0, nullptr}};

// The state size is 0 because the state lives in g_module_state, not in the module object.
// module_init fills in the name.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace

ModuleState g_module_state;

// Only major and minor count: built for 3.12, a run on 3.12.7 is silent and one on 3.13 warns. The
// name is cut at 100 characters to fit the buffer.
void check_version(const char* dotted, int run_major, int run_minor) {
    if (run_major == PY_MAJOR_VERSION && run_minor == PY_MINOR_VERSION) return;
    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d", PY_MAJOR_VERSION,
                  PY_MINOR_VERSION, dotted, "does not match", run_major, run_minor);
    // Negative when the warning filters turn warnings into errors; the import then fails with that
    // exception.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) < 0) throw_error();
}

const ModuleInfo& module_info() { return *g_info; }

// Returns the definition, not a module: the import system then runs the create and exec slots
// itself.
PyObject* module_init(const ModuleInfo* info) {
    g_info = info;
    g_def.m_name = info->short_name;
    return PyModuleDef_Init(&g_def);
}

}  // namespace rt
