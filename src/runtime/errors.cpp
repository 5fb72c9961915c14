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

#if PY_VERSION_HEX >= 0x030C0000
Error::Error() noexcept : exc_(PyErr_GetRaisedException()) {}
Error::Error(const Error& other) noexcept : exc_(Py_XNewRef(other.exc_)) {}
Error::Error(Error&& other) noexcept : exc_(other.exc_) { other.exc_ = nullptr; }
Error::~Error() { Py_XDECREF(exc_); }

bool Error::matches(PyObject* type) const noexcept {
    return exc_ && PyErr_GivenExceptionMatches(exc_, type);
}

void Error::restore() noexcept {
    if (!exc_) return;
    PyErr_SetRaisedException(exc_);
    exc_ = nullptr;
}
#else
Error::Error() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
Error::Error(const Error& other) noexcept
    : type_(Py_XNewRef(other.type_)), value_(Py_XNewRef(other.value_)), tb_(Py_XNewRef(other.tb_)) {}
Error::Error(Error&& other) noexcept : type_(other.type_), value_(other.value_), tb_(other.tb_) {
    other.type_ = other.value_ = other.tb_ = nullptr;
}
Error::~Error() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(tb_);
}

// Unnormalised, the type alone decides, as the interpreter's own test does.
bool Error::matches(PyObject* type) const noexcept {
    return type_ && PyErr_GivenExceptionMatches(type_, type);
}

void Error::restore() noexcept {
    if (!type_) return;
    PyErr_Restore(type_, value_, tb_);
    type_ = value_ = tb_ = nullptr;
}
#endif

void raise(PyObject* type, const char* fmt, ...) {
    va_list va;
    va_start(va, fmt);
    PyErr_FormatV(type, fmt, va);
    va_end(va);
    // Making the message can fail too; its MemoryError is then the error.
    throw Error();
}

void throw_error() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw Error();
}

void set_error_from_current_exception() {
    try {
        throw;
    } catch (Error& e) {
        e.restore();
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
