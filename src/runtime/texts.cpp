#include "texts.hpp"

#include "internal.hpp"

#include <cstdlib>
#include <vector>

namespace rt {

namespace {

struct TextEntry {
    unsigned char* buf;
    std::size_t n;
    PyObject** slot;
    bool intern;
};

std::vector<TextEntry>& text_registry() {
    static std::vector<TextEntry> entries;
    return entries;
}

}  // namespace

void restore_text(unsigned char* buf, std::size_t n, std::uint32_t seed, PyObject** slot, bool intern,
                  void (*wipe)()) {
    std::atexit(wipe);
    if (buf[n] != 0) {
        for (std::size_t i = 0; i < n; ++i) buf[i] ^= key_byte(seed, i);
        buf[n] = 0;
    }
    text_registry().push_back({buf, n, slot, intern});
}

bool make_text_objects() {
    for (auto& e : text_registry()) {
        if (*e.slot) continue;
        PyObject* s = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(e.buf), static_cast<Py_ssize_t>(e.n),
                                           "strict");
        if (!s) return false;
        if (e.intern) PyUnicode_InternInPlace(&s);
        *e.slot = s;
    }
    return true;
}

}  // namespace rt
