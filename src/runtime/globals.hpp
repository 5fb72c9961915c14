// Globals: module-level names looked up at the moment of use, so that the
// host can rebind any of them exactly as in a Python module.
#pragma once

#include "base.hpp"

namespace rt {

// The module namespace, then builtins, else NameError "name '%U' is not defined".
py::object G(py::handle name);
void set_global(py::handle name, py::handle value);

}  // namespace rt
