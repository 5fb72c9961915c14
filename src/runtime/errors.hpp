// Errors: Python exceptions carried through C++ frames, traceback entries,
// and threads that the interpreter ends at exit.
#pragma once

#include "base.hpp"

#include <exception>

namespace rt {

// A thread that the interpreter ends while it waits for the GIL at exit (a
// daemon thread after finalisation) is ended by a forced unwind on glibc.
// Unwinding C++ frames would run destructors that release references with no
// thread state, and a catch-all that swallows it aborts the process; the
// thread is parked instead (it holds no GIL, and the process is ending).
[[noreturn]] void park_thread();

// First statement of every `catch (...)` that may see such a thread end. The
// forced unwind is a foreign exception, the one kind that
// std::current_exception cannot hold; matching it by type instead would bind
// a reference to the null object that glibc hands over.
inline void pass_forced_unwind() {
    if (!std::current_exception()) park_thread();
}

// Runs one call into the interpreter (returning a new reference or NULL); a
// thread ended inside it is parked before any C++ frame is unwound.
template <class F>
PyObject* interpreter_call(F&& f) {
    try {
        return f();
    } catch (...) {
        pass_forced_unwind();
        throw;
    }
}

// A Python exception on its way through C++ frames. Thrown while the error
// is set, it takes the error from the interpreter, and the function's
// boundary (or the except clause that catches it) hands it back. Holding it
// needs nothing that can fail (no allocation, no pybind11 state), so an
// error still travels soundly when memory has run out. Like every frame of
// the runtime it lives with the GIL held.
class Error {
public:
    Error() noexcept;  // takes the error set
    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept;
    Error& operator=(const Error&) = delete;
    ~Error();

    // Whether the exception is an instance of `type` (an except clause's test).
    bool matches(PyObject* type) const noexcept;
    // Makes the exception the interpreter's error set again; the object is
    // empty afterwards.
    void restore() noexcept;

private:
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc_ = nullptr;
#else
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* tb_ = nullptr;
#endif
};

// Sets a Python exception and throws it as a C++ exception.
[[noreturn]] void raise(PyObject* type, const char* fmt, ...);
// Throws the Python exception that is currently set.
[[noreturn]] void throw_error();

// A new reference, or throw the error set.
inline py::object steal(PyObject* o) {
    if (!o) throw_error();
    return py::reinterpret_steal<py::object>(o);
}

// Appends a traceback entry (qualified name, line, file) for the error set.
void add_traceback(const char* qualname, int line, const char* file);

// Turns any C++ exception escaping a function body into the Python error.
void set_error_from_current_exception();

}  // namespace rt
