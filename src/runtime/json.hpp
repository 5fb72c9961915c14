// JSON text of plain data, as the json module writes it.
#pragma once

#include "base.hpp"

namespace rt {

// What json.dumps(obj) gives with its defaults (ensure_ascii true), or
// json.dumps(obj, ensure_ascii=False) with ensure_ascii false, for plain data:
// exact str, list, tuple, dict with exact-str keys, None, True, False, and
// exact int within 64 bits, nested at most a few levels deep. For anything
// else an empty object, with no error set: the caller makes the library's
// call, which gives its own text or error (floats, other keys, subclasses,
// circular references). Throws only when memory runs out.
py::object json_text(py::handle obj, bool ensure_ascii);

}  // namespace rt
