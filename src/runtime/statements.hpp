// The compound statements a module body needs: `try: ... except Exception`
// and `with`.
#pragma once

#include "base.hpp"
#include "errors.hpp"

#include <type_traits>

namespace rt {

// Like the interpreter's except clause: the running function's own entry
// joins the traceback of the error being caught.
void note_caught();

// `try: body except Exception as e: handler(e)`. While the handler runs, `e`
// is the exception being handled (sys.exc_info()), so
// traceback.format_exc() and logging's exc_info see it. Anything that is not
// an Exception (KeyboardInterrupt, SystemExit) passes through.
template <class Body, class Handler>
void try_except(Body&& body, Handler&& handler);

// `with ctx: body()`, or `with ctx as value: body(value)` when the body takes
// the value that __enter__ returned.
template <class Body>
void with(py::handle ctx, Body&& body);

namespace detail {

// Takes the error set as the exception being handled until the guard ends.
class Handling {
public:
    Handling();
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;
    py::handle exception() const { return v_; }

private:
    PyObject *t_, *v_, *tb_;     // the caught exception
    PyObject *st_, *sv_, *stb_;  // the one handled before
};

// A context manager's __exit__, found on its type and bound as the
// interpreter binds special methods: `self` is put in front of the arguments
// when the method is a plain method of the type (no bound method is made).
struct ExitMethod {
    py::object fn;
    py::object self;
    bool takes_no_arguments = false;  // a lock's release standing for its __exit__
};

py::object with_enter(py::handle ctx, ExitMethod& exit_out);  // returns what __enter__ returned
bool with_exit_error(const ExitMethod& exit_fn);  // true when the error is suppressed
void with_exit_ok(const ExitMethod& exit_fn);

}  // namespace detail

template <class Body, class Handler>
void try_except(Body&& body, Handler&& handler) {
    try {
        body();
        return;
    } catch (Error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        e.restore();
    } catch (...) {
        pass_forced_unwind();
        set_error_from_current_exception();
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_error();
    }
    note_caught();
    detail::Handling handling;
    handler(handling.exception());
}

template <class Body>
void with(py::handle ctx, Body&& body) {
    detail::ExitMethod exit_fn;
    py::object value = detail::with_enter(ctx, exit_fn);
    try {
        if constexpr (std::is_invocable_v<Body&, py::handle>) {
            body(py::handle(value));
        } else {
            body();
        }
    } catch (...) {
        pass_forced_unwind();
        set_error_from_current_exception();
        if (detail::with_exit_error(exit_fn)) return;
        throw_error();
    }
    detail::with_exit_ok(exit_fn);
}

}  // namespace rt
