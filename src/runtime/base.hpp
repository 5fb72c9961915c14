// What every part of the runtime builds on: the interpreter's headers and
// pybind11's object API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
