// Closures: the variables that a call shares with its inner functions.
#pragma once

#include "base.hpp"

#include <initializer_list>

namespace rt {

// Each variable is a cell; reading an unset one raises NameError
// "free variable '%s' referenced before assignment in enclosing scope".
// The tuple (names, cell0, cell1, ...) is the closure of the inner functions.
class Scope {
public:
    explicit Scope(std::initializer_list<py::handle> names);
    explicit Scope(py::tuple closure) : t_(std::move(closure)) {}
    py::object get(int i) const;
    void set(int i, py::handle v) const;
    const py::tuple& tuple() const { return t_; }

private:
    py::tuple t_;
};

}  // namespace rt
