// Classes: made by calling type(name, bases, namespace), so that instances
// have a __dict__ and behave like instances of a Python class.
#pragma once

#include "base.hpp"

#include <initializer_list>
#include <utility>

namespace rt {

// `type(name, (), namespace)` with __module__ and __qualname__ set, the
// methods being function objects of the shared type.
py::object make_class(py::handle name, std::initializer_list<std::pair<py::handle, py::handle>> members);

}  // namespace rt
