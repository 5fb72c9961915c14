#include "errors.hpp"

#include "module.hpp"

#include <frameobject.h>

#include <chrono>
#include <cstdarg>
#include <new>
#include <stdexcept>
#include <thread>

namespace rt {

void park_thread() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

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
    } catch (...) {
        pass_forced_unwind();
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
}

// A frame of an empty code object carries the entry: the interpreter's
// traceback printing reads the name and file from the code, the line from
// the frame.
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

}  // namespace rt
