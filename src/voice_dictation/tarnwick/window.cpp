// The vocabulary window: building it, the word list view, position
// selection and copying, saving and closing.
#include "../tarnwick.hpp"

namespace tarnwick {

using rt::Call;

py::object on_close(Call& c) { rt::raise(PyExc_NotImplementedError, "on_close"); }
py::object config_tarnwick(Call& c) { rt::raise(PyExc_NotImplementedError, "config_tarnwick"); }
py::object update_tarnwick_view(Call& c) { rt::raise(PyExc_NotImplementedError, "update_tarnwick_view"); }
py::object on_canvas_configure(Call& c) { rt::raise(PyExc_NotImplementedError, "on_canvas_configure"); }
py::object position_selected(Call& c) { rt::raise(PyExc_NotImplementedError, "position_selected"); }
py::object copy_position(Call& c) { rt::raise(PyExc_NotImplementedError, "copy_position"); }
py::object toggle_checkboxes(Call& c) { rt::raise(PyExc_NotImplementedError, "toggle_checkboxes"); }
py::object show_tarnwick_controls(Call& c) { rt::raise(PyExc_NotImplementedError, "show_tarnwick_controls"); }
py::object save_tarnwicks(Call& c) { rt::raise(PyExc_NotImplementedError, "save_tarnwicks"); }
py::object close_tarnwicks_window(Call& c) { rt::raise(PyExc_NotImplementedError, "close_tarnwicks_window"); }

}  // namespace tarnwick
