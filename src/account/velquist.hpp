// Pieces of tessaly_lib.account.velquist shared between its source files.
#pragma once

#include "runtime.hpp"

namespace velquist {

// The role placeholder that the module starts with; the dialog's save handler
// stores it as the role when the entry still shows the placeholder.
inline py::handle initial_role_placeholder() { return TXT("For example: a patient English teacher"); }

// The function object `prompt_diy` (the role-prompt dialog).
py::object make_prompt_diy();

}  // namespace velquist
