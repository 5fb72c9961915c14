// Calls into Python, made the way the interpreter makes them: vectorcall with
// the arguments on the stack, methods without a bound method.
#pragma once

#include "base.hpp"

#include <cstddef>
#include <type_traits>

namespace rt {

struct KwArg {
    py::handle name;
    py::handle value;
};
inline KwArg kw(py::handle name, py::handle value) { return {name, value}; }

namespace detail {

py::object vcall(PyObject* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);
py::object vcall_method(PyObject* name, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);
// The tuple of a call's keyword names (borrowed), made once per combination.
PyObject* kwnames(PyObject* const* names, std::size_t n);

template <class T>
constexpr bool is_kw = std::is_same_v<std::decay_t<T>, KwArg>;

// Lays out positional values, then keyword values, and the keyword names.
template <std::size_t NP, std::size_t NK>
struct Args {
    // Slot 0 is the spare slot PY_VECTORCALL_ARGUMENTS_OFFSET lends the callee
    // (a bound method puts its instance there instead of copying).
    PyObject* argv[1 + NP + NK];
    PyObject* names[NK ? NK : 1];
    PyObject** p = argv + 1;
    PyObject** k = argv + 1 + NP;
    PyObject** n = names;

    template <class T>
    void put(const T& a) {
        if constexpr (is_kw<T>) {
            *k++ = a.value.ptr();
            *n++ = a.name.ptr();
        } else {
            *p++ = py::handle(a).ptr();
        }
    }
    PyObject* const* values() const { return argv + 1; }
    PyObject* kwnames() const { return NK ? detail::kwnames(names, NK) : nullptr; }
};

template <class... A>
constexpr std::size_t count_kw = (0 + ... + (is_kw<A> ? 1 : 0));

}  // namespace detail

// f(args..., name=value...): positional values first, rt::kw() for keywords.
template <class... A>
py::object call(py::handle f, const A&... a) {
    constexpr std::size_t nk = detail::count_kw<A...>;
    constexpr std::size_t np = sizeof...(A) - nk;
    detail::Args<np, nk> args;
    (args.put(a), ...);
    return detail::vcall(f.ptr(), args.values(), np | PY_VECTORCALL_ARGUMENTS_OFFSET, args.kwnames());
}

// obj.name(args...): the method is found as getattr would find it, and called
// with obj in front of the arguments when it is a method of obj's type.
template <class... A>
py::object call_method(py::handle obj, py::handle name, const A&... a) {
    constexpr std::size_t nk = detail::count_kw<A...>;
    constexpr std::size_t np = sizeof...(A) - nk;
    detail::Args<np + 1, nk> args;
    args.put(obj);
    (args.put(a), ...);
    return detail::vcall_method(name.ptr(), args.values(), (np + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                args.kwnames());
}

}  // namespace rt
