// What the runtime's own sources share and modules never see.
#pragma once

#include "base.hpp"

#include <cstddef>
#include <cstdint>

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

// ---------------------------------------------------------------- version tags

// Makes the dict watcher and the table of dict tags, or finds those another
// module of this runtime made (tags.cpp).
void start_dict_tags(ModuleState& st);
// A number for the present state of dict d: the same while d is unchanged,
// never given to another state of d or to another dict; 0 when there is none
// to be had, and the caller looks up every time.
#if PY_VERSION_HEX >= 0x030C0000
namespace tags {
struct Entry {
    PyObject* dict;  // borrowed: the entry goes when the dict does
    std::uint64_t tag;
};
constexpr unsigned kBits = 10;
inline std::size_t home(PyObject* d) {
    return static_cast<std::size_t>(((reinterpret_cast<std::uintptr_t>(d) >> 4) * 0x9e3779b97f4a7c15ull) >>
                                    (64 - kBits));
}
extern Entry* g_slots;  // the shared table's slots; NULL without one
std::uint64_t tag_of(PyObject* d);
}  // namespace tags

inline std::uint64_t dict_tag(PyObject* d) {
    // Most dicts read are found in their home slot.
    if (const tags::Entry* slots = tags::g_slots)
        if (slots[tags::home(d)].dict == d) return slots[tags::home(d)].tag;
    return tags::tag_of(d);
}
#else
inline std::uint64_t dict_tag(PyObject* d) { return reinterpret_cast<PyDictObject*>(d)->ma_version_tag; }
#endif

// The type's version tag, unique to its present state (its dict and those of
// its bases), or 0 when it has no valid one.
inline unsigned int type_tag(PyTypeObject* tp) {
#if PY_VERSION_HEX >= 0x030D0000
    return tp->tp_version_tag;  // 0 is invalid; the flag is no longer kept
#else
    return PyType_HasFeature(tp, Py_TPFLAGS_VALID_VERSION_TAG) ? tp->tp_version_tag : 0;
#endif
}

// The same, giving the type a tag first when it has none: the interpreter
// assigns them when a lookup first needs one (before 3.12, _PyType_Lookup is
// that lookup).
inline unsigned int assigned_type_tag(PyTypeObject* tp) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!type_tag(tp)) PyUnstable_Type_AssignVersionTag(tp);
#endif
    return type_tag(tp);
}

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
