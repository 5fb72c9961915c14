// The custom position, word editing and the module's own text-input dialog.
#include "../tarnwick.hpp"

namespace tarnwick {

using rt::Call;

py::object add_custom_checkbox_for_position(Call& c) {
    rt::raise(PyExc_NotImplementedError, "add_custom_checkbox_for_position");
}
py::object edit_custom_name(Call& c) { rt::raise(PyExc_NotImplementedError, "edit_custom_name"); }
py::object add_new_tarnwick_entry(Call& c) { rt::raise(PyExc_NotImplementedError, "add_new_tarnwick_entry"); }
py::object save_new_tarnwick(Call& c) { rt::raise(PyExc_NotImplementedError, "save_new_tarnwick"); }
py::object edit_tarnwick(Call& c) { rt::raise(PyExc_NotImplementedError, "edit_tarnwick"); }
py::object delete_tarnwick(Call& c) { rt::raise(PyExc_NotImplementedError, "delete_tarnwick"); }
py::object replace_tarnwick(Call& c) { rt::raise(PyExc_NotImplementedError, "replace_tarnwick"); }
py::object custom_askstring(Call& c) { rt::raise(PyExc_NotImplementedError, "custom_askstring"); }

}  // namespace tarnwick
