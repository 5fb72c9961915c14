#include "calls.hpp"

#include "errors.hpp"
#include "internal.hpp"

#include <vector>

namespace rt {

namespace detail {

py::object vcall(PyObject* f, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return steal(interpreter_call([&] { return PyObject_Vectorcall(f, args, nargsf, kwnames); }));
}

py::object vcall_method(PyObject* name, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    // As the interpreter calls them: a plain method of the type with the
    // object in front, a function of a module or a callable of an instance's
    // __dict__ without it. The call may rebind the name, so the callable is
    // held while it runs.
    bool with_self = false;
    if (PyObject* f = method_attribute(args[0], name, with_self)) {
        py::object held = py::reinterpret_borrow<py::object>(f);
        return with_self ? vcall(f, args, nargsf, kwnames) : vcall(f, args + 1, nargsf - 1, kwnames);
    }
    return steal(interpreter_call([&] { return PyObject_VectorcallMethod(name, args, nargsf, kwnames); }));
}

namespace {

// Keyword names are the module's interned text constants, so a call site's
// names are the same objects every time: the table is keyed by identity and
// holds each tuple for the life of the process.
class KwnamesTable {
public:
    PyObject* get(PyObject* const* names, std::size_t n) {
        const std::size_t h = hash(names, n);
        if (!slots_.empty()) {
            for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
                Slot& s = slots_[i];
                if (!s.tuple) break;
                if (s.hash == h && same(s.tuple, names, n)) return s.tuple;
            }
        }
        // Room first: a table that cannot grow must not lose the new tuple.
        if (2 * (used_ + 1) > slots_.size()) grow();
        PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(n));
        if (!t) throw_error();
        for (std::size_t i = 0; i < n; ++i) PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), Py_NewRef(names[i]));
        insert({h, t});
        return t;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        PyObject* tuple = nullptr;
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;

    std::size_t mask() const { return slots_.size() - 1; }

    static std::size_t hash(PyObject* const* names, std::size_t n) {
        std::size_t h = n;
        for (std::size_t i = 0; i < n; ++i) h = (h ^ (reinterpret_cast<std::size_t>(names[i]) >> 4)) * 0x100000001b3ull;
        return h ^ (h >> 29);
    }

    static bool same(PyObject* tuple, PyObject* const* names, std::size_t n) {
        if (static_cast<std::size_t>(PyTuple_GET_SIZE(tuple)) != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (PyTuple_GET_ITEM(tuple, static_cast<Py_ssize_t>(i)) != names[i]) return false;
        return true;
    }

    void insert(Slot s) {
        std::size_t i = s.hash & mask();
        while (slots_[i].tuple) i = (i + 1) & mask();
        slots_[i] = s;
        ++used_;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        used_ = 0;
        for (const Slot& s : old)
            if (s.tuple) insert(s);
    }
};

}  // namespace

PyObject* kwnames(PyObject* const* names, std::size_t n) {
    static KwnamesTable table;  // the GIL guards it
    return table.get(names, n);
}

}  // namespace detail

}  // namespace rt
