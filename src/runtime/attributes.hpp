// Attributes: reading and setting them as the interpreter does, with the
// interpreter's trick for the reads that repeat on every event.
#pragma once

#include "base.hpp"

namespace rt {

py::object getattr(py::handle obj, py::handle name);
// getattr(obj, name, fallback); an empty object when there is no such
// attribute and `fallback` is empty.
py::object getattr(py::handle obj, py::handle name, py::handle fallback);
void setattr(py::handle obj, py::handle name, py::handle value);

}  // namespace rt
