// Version tags: a number for each state of a dict, the signal under which the
// runtime remembers what a lookup found (the interpreter's own caches rest on
// the same signals).
//
// 3.10 and 3.11 keep one in every dict (ma_version_tag). 3.12 deprecates it
// and 3.13 no longer renews it on every path that changes a dict, so from 3.12
// on the runtime keeps its own tags for the dicts it reads, renewed by a dict
// watcher. The interpreter has only a few watcher ids, so all modules of this
// runtime share one watcher and one table, kept in the support module; when no
// id is left, or the table is full, there are no tags and every read is a
// lookup.
#include "errors.hpp"
#include "internal.hpp"
#include "module.hpp"

#include <cstdint>
#include <new>

namespace rt {

#if PY_VERSION_HEX >= 0x030C0000

namespace {

// Open addressing on the dict's address (tags::home). The table holds no
// reference: a dict leaves it when the interpreter reports it deallocated, so
// an entry always names a live dict.
using tags::Entry;
using tags::home;
using tags::kBits;
constexpr std::size_t kSlots = std::size_t(1) << kBits;
constexpr std::size_t kMask = kSlots - 1;
constexpr std::size_t kMostUsed = kSlots / 4 * 3;  // beyond that, no new dicts are watched
// A slot whose dict has gone: probes go on past it. Never an object's address,
// and the same in every module sharing the table.
PyObject* const kLeft = reinterpret_cast<PyObject*>(std::uintptr_t(1));

struct Table {
    std::uint32_t layout;  // kLayout: a module built otherwise does not share it
    int watcher_id;        // -1: no watcher, so no tags
    std::uint64_t last_tag;
    std::size_t used;  // live entries and kLeft slots
    Entry slots[kSlots];
};
constexpr std::uint32_t kLayout = 0x74670000u + static_cast<std::uint32_t>(sizeof(Table) & 0xffff);
constexpr const char* kCapsule = "_tessaly_runtime_v1.dict_tags";

Table* g_table = nullptr;  // the shared table, kept for the life of the process; the GIL guards it

Entry* find(Table& t, PyObject* d) {
    for (std::size_t i = home(d), n = 0; n < kSlots; i = (i + 1) & kMask, ++n) {
        Entry& e = t.slots[i];
        if (e.dict == d) return &e;
        if (!e.dict) return nullptr;
    }
    return nullptr;
}

// Called by the interpreter just before a watched dict changes and when it is
// deallocated; it must not fail, raise or run Python code.
int on_dict_event(PyDict_WatchEvent event, PyObject* d, PyObject*, PyObject*) {
    Table* t = g_table;
    if (!t) return 0;
    if (Entry* e = find(*t, d)) {
        if (event == PyDict_EVENT_DEALLOCATED) {
            e->dict = kLeft;
        } else {
            e->tag = ++t->last_tag;
        }
    }
    return 0;
}

// Moves the live entries to their home slots again, dropping the kLeft ones.
void compact(Table& t) {
    Entry* live = new (std::nothrow) Entry[kSlots];
    if (!live) return;
    std::size_t n = 0;
    for (Entry& e : t.slots) {
        if (e.dict && e.dict != kLeft) live[n++] = e;
        e = Entry{nullptr, 0};
    }
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t i = home(live[k].dict);
        while (t.slots[i].dict) i = (i + 1) & kMask;
        t.slots[i] = live[k];
    }
    t.used = n;
    delete[] live;
}

std::uint64_t watch(Table& t, PyObject* d) {
    if (t.watcher_id < 0) return 0;
    if (t.used >= kMostUsed) {
        compact(t);
        if (t.used >= kMostUsed) return 0;
    }
    std::size_t i = home(d);
    while (t.slots[i].dict && t.slots[i].dict != kLeft) i = (i + 1) & kMask;
    if (PyDict_Watch(t.watcher_id, d) < 0) {
        PyErr_Clear();
        return 0;
    }
    if (!t.slots[i].dict) ++t.used;
    t.slots[i] = Entry{d, ++t.last_tag};
    return t.slots[i].tag;
}

}  // namespace

namespace tags {

Entry* g_slots = nullptr;

std::uint64_t tag_of(PyObject* d) {
    Table* t = g_table;
    // A split table holds an instance's attributes, which 3.13 changes
    // through the instance without telling the dict's watchers.
    if (!t || reinterpret_cast<PyDictObject*>(d)->ma_values) return 0;
    if (Entry* e = find(*t, d)) return e->tag;
    return watch(*t, d);
}

}  // namespace tags

void start_dict_tags(ModuleState& st) {
    if (g_table) return;
    PyObject* capsule = PyObject_GetAttrString(st.support, "dict_tags");
    if (capsule) {
        Table* t = static_cast<Table*>(PyCapsule_GetPointer(capsule, kCapsule));
        Py_DECREF(capsule);
        if (t && t->layout == kLayout) {
            g_table = t;
            tags::g_slots = t->slots;
        }
        PyErr_Clear();  // another layout: this module goes without tags
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    Table* t = new (std::nothrow) Table{};
    if (!t) {
        PyErr_NoMemory();
        throw_error();
    }
    t->layout = kLayout;
    t->watcher_id = PyDict_AddWatcher(on_dict_event);
    if (t->watcher_id < 0) PyErr_Clear();  // none left: lookups every time
    capsule = PyCapsule_New(t, kCapsule, nullptr);
    if (!capsule || PyObject_SetAttrString(st.support, "dict_tags", capsule) < 0) {
        Py_XDECREF(capsule);
        if (t->watcher_id >= 0) PyDict_ClearWatcher(t->watcher_id);
        delete t;
        throw_error();
    }
    Py_DECREF(capsule);
    g_table = t;
    tags::g_slots = t->slots;
}

#else

void start_dict_tags(ModuleState&) {}

#endif

}  // namespace rt
