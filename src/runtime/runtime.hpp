// The layer every tessaly_lib extension module is written on.
//
// A module declares its texts with NM()/TXT(), its functions with rt::FuncSpec,
// and its body as one function; this layer does start-up, argument parsing,
// globals, closures, tracebacks and classes the way the interpreter would.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace py = pybind11;

namespace rt {

// ---------------------------------------------------------------- texts
//
// Every name and literal of a module is kept XOR-encoded in the library and
// restored by its own static initialiser at load, so that the built file does
// not carry the module's texts in the clear. The exec step turns the restored
// buffers into str objects (names interned).

template <std::size_t N>
struct Lit {
    char s[N]{};
    consteval Lit(const char (&a)[N]) {
        for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
    }
};

constexpr std::uint32_t text_seed(const char* s, std::size_t n, std::uint32_t salt) {
    std::uint32_t h = 2166136261u ^ salt;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(s[i]);
        h *= 16777619u;
    }
    return h ? h : 0x9e3779b9u;
}

constexpr unsigned char key_byte(std::uint32_t seed, std::size_t i) {
    std::uint32_t x = seed + static_cast<std::uint32_t>(i) * 0x9e3779b9u;
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return static_cast<unsigned char>(x);
}

constexpr unsigned char marker_byte(std::uint32_t seed) {
    unsigned char m = static_cast<unsigned char>(seed >> 24);
    return m ? m : 0xa5;
}

// Restores one buffer in place and enrols it for the exec step.
void restore_text(unsigned char* buf, std::size_t n, std::uint32_t seed, PyObject** slot,
                  bool intern, void (*wipe)());

template <Lit L, bool Intern>
struct TextConst {
    static constexpr std::size_t n = sizeof(L.s) - 1;
    static constexpr std::uint32_t seed = text_seed(L.s, n, Intern ? 0x6e616d65u : 0x74657874u);
    struct Buf {
        unsigned char b[n + 1];
    };
    static consteval Buf encode() {
        Buf r{};
        for (std::size_t i = 0; i < n; ++i)
            r.b[i] = static_cast<unsigned char>(static_cast<unsigned char>(L.s[i]) ^ key_byte(seed, i));
        r.b[n] = marker_byte(seed);
        return r;
    }
    static inline Buf buf = encode();
    static inline PyObject* obj = nullptr;
    static void wipe() {
        for (std::size_t i = 0; i <= n; ++i) buf.b[i] = 0;
    }
    static inline const bool restored = (restore_text(buf.b, n, seed, &obj, Intern, &wipe), true);
    static py::handle get() {
        (void)restored;
        return obj;
    }
};

}  // namespace rt

// An identifier: attribute, module, keyword or variable name (interned).
#define NM(s) (::rt::TextConst<::rt::Lit{s}, true>::get())
// Any other text of the module (messages, formats, fixed values).
#define TXT(s) (::rt::TextConst<::rt::Lit{s}, false>::get())

namespace rt {

// ---------------------------------------------------------------- errors

// A thread that the interpreter ends while it waits for the GIL at exit (a
// daemon thread after finalisation) is ended by a forced unwind on glibc.
// Unwinding C++ frames would run destructors that release references with no
// thread state, and a catch-all that swallows it aborts the process; the
// thread is parked instead (it holds no GIL, and the process is ending). The
// clause goes before every `catch (...)` and around calls into the interpreter.
[[noreturn]] void park_thread();
#if defined(__GLIBCXX__)
#define RT_PASS_FORCED_UNWIND \
    catch (abi::__forced_unwind&) { ::rt::park_thread(); }
#else
#define RT_PASS_FORCED_UNWIND
#endif

// Runs one call into the interpreter (returning a new reference or NULL); a
// thread ended inside it is parked before any C++ frame is unwound.
template <class F>
PyObject* interpreter_call(F&& f) {
#if defined(__GLIBCXX__)
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        park_thread();
    }
#else
    return f();
#endif
}

// Sets a Python exception and throws it as a C++ exception.
[[noreturn]] void raise(PyObject* type, const char* fmt, ...);
// Throws the Python exception that is currently set.
[[noreturn]] void throw_error();
// Raises `exc` (an exception instance or class), like the raise statement.
[[noreturn]] void raise_object(py::handle exc);

// Appends a traceback entry (qualified name, line, file) for the error set.
void add_traceback(const char* qualname, int line, const char* file);

// Turns any C++ exception escaping a function body into the Python error.
void set_error_from_current_exception();

// The `try: body except Exception as e: handler(e)` statement. While the
// handler runs, `e` is the exception being handled (sys.exc_info()), so
// traceback.format_exc() and logging's exc_info see it. Anything that is not
// an Exception (KeyboardInterrupt, SystemExit) passes through.
template <class Body, class Handler>
void try_except(Body&& body, Handler&& handler);

// `with ctx: body()`, or `with ctx as value: body(value)` when the body takes
// the value that __enter__ returned.
template <class Body>
void with(py::handle ctx, Body&& body);

// ---------------------------------------------------------------- module

struct ModuleState {
    PyObject* module = nullptr;
    PyObject* globals = nullptr;   // module namespace (borrowed from module)
    PyObject* builtins = nullptr;  // builtins module
    PyObject* support = nullptr;   // shared runtime support module
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    PyObject* empty_unicode = nullptr;
    PyTypeObject* function_type = nullptr;
};

// The state of the module this library defines (one module per library).
ModuleState& state();

struct ModuleInfo {
    const char* short_name;   // "velquist"
    const char* dotted_name;  // "tessaly_lib.account.velquist"
    const char* source_file;  // file name carried by traceback entries
    void (*body)(struct Call& c);
    // Names of the builtins the module uses (a tuple of NM() names, made once
    // the texts exist); each is looked up at exec, NameError if absent.
    py::tuple (*builtins)() = nullptr;
};

PyObject* module_init(const ModuleInfo* info);

const ModuleInfo& module_info();

// Warns (RuntimeWarning) when the running interpreter's version differs from
// the one the module was compiled for; the exec step calls it.
void check_version(const char* dotted, int run_major, int run_minor);

// ---------------------------------------------------------------- globals

// Module-level name, looked up at the moment of use: module namespace, then
// builtins, else NameError "name '%U' is not defined".
py::object G(py::handle name);
void set_global(py::handle name, py::handle value);

// ---------------------------------------------------------------- functions

struct Call;
using Impl = py::object (*)(Call& c);

// What the interpreter would know about a `def`: names, the line of the
// definition (argument errors carry it), the parameters and whether the
// function collects further positional values (*args).
struct FuncSpec {
    const char* name;
    const char* qualname;
    int def_line;
    Impl impl;
    bool star_args = false;
};

// A function object of the shared type. `params` are the names of the
// positional-or-keyword parameters (use NM()); `defaults` apply to the last
// ones; `closure` is the Scope's tuple for inner functions.
py::object make_function(const FuncSpec& spec, std::initializer_list<py::handle> params,
                         py::object defaults = py::object(), py::object closure = py::object());

// A closure scope: the variables that a call shares with its inner functions.
// Each variable is a cell; reading an unset one raises NameError
// "free variable '%s' referenced before assignment in enclosing scope".
class Scope {
public:
    explicit Scope(std::initializer_list<py::handle> names);
    explicit Scope(py::tuple closure) : t_(std::move(closure)) {}
    py::object get(int i) const;
    void set(int i, py::handle v) const;
    const py::tuple& tuple() const { return t_; }

private:
    py::tuple t_;  // (names, cell0, cell1, ...)
};

// What a running function sees: its parsed parameters, *args, closure, and
// the current source line, which a failing step leaves in the traceback.
struct Call {
    PyObject* const* params = nullptr;
    Py_ssize_t nparams = 0;
    PyObject* star = nullptr;     // tuple of extra positionals, or NULL
    PyObject* closure = nullptr;  // the function's closure tuple, or NULL
    PyObject* func = nullptr;
    int line = 0;
    const char* qualname = nullptr;  // for the traceback entry of a caught error
    const char* file = nullptr;

    void at(int l) { line = l; }
    py::handle arg(Py_ssize_t i) const { return params[i]; }
    py::tuple args() const;  // *args (empty tuple when none)
    Scope scope() const { return Scope(py::reinterpret_borrow<py::tuple>(closure)); }
    py::object free(int i) const { return scope().get(i); }
};

// The innermost running function of this thread (NULL outside any).
Call* current_call();

// Like the interpreter's except clause: the running function's own entry
// joins the traceback of the error being caught.
void note_caught();

// ---------------------------------------------------------------- classes

// `type(name, (), namespace)` with __module__ and __qualname__ set, the
// methods being function objects of the shared type.
py::object make_class(py::handle name, std::initializer_list<std::pair<py::handle, py::handle>> members);

// ---------------------------------------------------------------- calls

struct KwArg {
    py::handle name;
    py::handle value;
};
inline KwArg kw(py::handle name, py::handle value) { return {name, value}; }

namespace detail {
py::object vcall(py::handle f, PyObject* const* args, std::size_t nargs, PyObject* kwnames);
template <class T>
constexpr bool is_kw = std::is_same_v<std::decay_t<T>, KwArg>;
template <class T>
inline void put(PyObject**& p, PyObject**& k, const T& a) {
    if constexpr (is_kw<T>) {
        *k++ = a.value.ptr();
    } else {
        *p++ = py::handle(a).ptr();
    }
}
}  // namespace detail

// f(args..., name=value...): positional values first, rt::kw() for keywords.
template <class... A>
py::object call(py::handle f, const A&... a) {
    constexpr std::size_t nk = (0 + ... + (detail::is_kw<A> ? 1 : 0));
    constexpr std::size_t np = sizeof...(A) - nk;
    PyObject* argv[np + nk + 1];
    [[maybe_unused]] PyObject** p = argv;
    [[maybe_unused]] PyObject** k = argv + np;
    (detail::put(p, k, a), ...);
    if constexpr (nk == 0) {
        return detail::vcall(f, argv, np, nullptr);
    } else {
        py::tuple names(nk);
        std::size_t i = 0;
        auto add = [&](const auto& x) {
            if constexpr (detail::is_kw<decltype(x)>) {
                PyTuple_SET_ITEM(names.ptr(), i++, x.name.inc_ref().ptr());
            }
        };
        (add(a), ...);
        return detail::vcall(f, argv, np, names.ptr());
    }
}

// obj.name(args...)
template <class... A>
py::object call_method(py::handle obj, py::handle name, const A&... a) {
    py::object m = py::reinterpret_steal<py::object>(PyObject_GetAttr(obj.ptr(), name.ptr()));
    if (!m) throw_error();
    return call(m, a...);
}

// ---------------------------------------------------------------- helpers

py::object steal(PyObject* o);                   // a new reference, or throw the error set
bool truth(py::handle h);                        // bool(h)
bool eq(py::handle a, py::handle b);             // a == b (the identity shortcut of `in`)
// `a <op> b` as an if statement tests it: the rich comparison (Py_EQ, Py_NE,
// Py_GT, ...) and then the truth of its result, with no identity shortcut.
bool compare(py::handle a, py::handle b, int op);
py::object add(py::handle a, py::handle b);      // a + b
py::object sub(py::handle a, py::handle b);      // a - b
py::object mul(py::handle a, py::handle b);      // a * b
py::object floordiv(py::handle a, py::handle b); // a // b
py::object to_int(py::handle a);                 // int(a)
bool is_none(py::handle h);
py::object str_of(py::handle h);                 // str(h)
py::object repr_of(py::handle h);                // repr(h)
py::object concat(std::initializer_list<py::handle> parts);  // "".join(str parts)
py::object int_of(long long v);
py::object float_of(double v);
py::object none();
py::object boolean(bool b);
Py_ssize_t length(py::handle h);                 // len(h)
py::object getattr(py::handle obj, py::handle name);
void setattr(py::handle obj, py::handle name, py::handle value);
py::object getitem(py::handle obj, py::handle key);
void setitem(py::handle obj, py::handle key, py::handle value);
py::object import(py::handle dotted_name);       // __import__ + walk
py::object import_from(py::handle module_name, py::handle attr);  // from m import a

// ---------------------------------------------------------------- templates

template <class Body, class Handler>
void try_except(Body&& body, Handler&& handler) {
    PyObject* caught = nullptr;
    try {
        body();
        return;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        e.restore();
    }
    RT_PASS_FORCED_UNWIND
    catch (...) {
        set_error_from_current_exception();
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_error();
    }
    note_caught();
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb && v) PyException_SetTraceback(v, tb);
    caught = v;
    PyObject *st, *sv, *stb;
    PyErr_GetExcInfo(&st, &sv, &stb);
    Py_XINCREF(t);
    Py_XINCREF(v);
    Py_XINCREF(tb);
    PyErr_SetExcInfo(t, v, tb);
    struct Restore {
        PyObject *st, *sv, *stb, *t, *v, *tb;
        ~Restore() {
            PyErr_SetExcInfo(st, sv, stb);
            Py_XDECREF(t);
            Py_XDECREF(v);
            Py_XDECREF(tb);
        }
    } restore{st, sv, stb, t, v, tb};
    handler(py::handle(caught));
}

py::object with_enter(py::handle ctx, py::object& exit_out);  // returns what __enter__ returned
bool with_exit_error(py::handle exit_fn);  // true when the error is suppressed
void with_exit_ok(py::handle exit_fn);

template <class Body>
void with(py::handle ctx, Body&& body) {
    py::object exit_fn;
    py::object value = with_enter(ctx, exit_fn);
    try {
        if constexpr (std::is_invocable_v<Body&, py::handle>) {
            body(py::handle(value));
        } else {
            body();
        }
    }
    RT_PASS_FORCED_UNWIND
    catch (...) {
        set_error_from_current_exception();
        if (with_exit_error(exit_fn)) return;
        throw_error();
    }
    with_exit_ok(exit_fn);
}

}  // namespace rt

// The module entry: RT_MODULE(velquist, info) defines PyInit_velquist.
#define RT_MODULE(short_name, info) \
    PyMODINIT_FUNC PyInit_##short_name(void) { return ::rt::module_init(&(info)); }
