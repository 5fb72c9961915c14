// Form encoding: the query text of a URL, as urllib.parse.urlencode writes it.
#pragma once

#include "base.hpp"

namespace rt {

// Native fast path: urllib.parse.urlencode(query) with its defaults, for a
// query that is an exact dict whose keys and values are all exact strs: each
// item in order as quote_plus(key) + "=" + quote_plus(value), joined by "&".
// quote_plus encodes a str as UTF-8, keeps A-Z a-z 0-9 and "_.-~", writes a
// space as "+" and every other byte as "%XX" (uppercase hex). An empty object
// (no error set) for any other query, and for a text that UTF-8 refuses (a
// lone surrogate): the caller then calls urlencode, which gives its own
// answer or raises its own error.
py::object form_urlencode(py::handle query);

}  // namespace rt
