// Text constants: every name and literal of a module is kept XOR-encoded in
// the library and restored by its own static initialiser at load, so that the
// built file does not carry the module's texts in the clear. The exec step
// turns the restored buffers into str objects (names interned); a module
// writes NM("name") or TXT("text") where Python has a literal.
#pragma once

#include "base.hpp"

#include <cstddef>
#include <cstdint>

namespace rt {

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
void restore_text(unsigned char* buf, std::size_t n, std::uint32_t seed, PyObject** slot, bool intern,
                  void (*wipe)());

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
