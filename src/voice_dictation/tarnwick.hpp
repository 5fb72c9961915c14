// Pieces of tessaly_lib.voice_dictation.tarnwick shared between its sources:
// tarnwick.cpp (module body, data model, validation, store),
// tarnwick/window.cpp (window, list view, selection, copying, saving),
// tarnwick/editing.cpp (custom position, word editing, text-input dialog).
#pragma once

#include "runtime.hpp"

namespace tarnwick {

constexpr const char* kQual = "tessaly_lib.voice_dictation.tarnwick";

// ---- methods of Tarnwick (each `py::object f(rt::Call&)`, self is arg 0)
// tarnwick.cpp
py::object init(rt::Call& c);
py::object get_tarnwicks(rt::Call& c);
py::object is_word_valid(rt::Call& c);
py::object is_replace_word_valid(rt::Call& c);
py::object update_custom_tarnwick_db(rt::Call& c);
// tarnwick/window.cpp
py::object on_close(rt::Call& c);
py::object config_tarnwick(rt::Call& c);
py::object update_tarnwick_view(rt::Call& c);
py::object on_canvas_configure(rt::Call& c);
py::object position_selected(rt::Call& c);
py::object copy_position(rt::Call& c);
py::object toggle_checkboxes(rt::Call& c);
py::object show_tarnwick_controls(rt::Call& c);
py::object save_tarnwicks(rt::Call& c);
py::object close_tarnwicks_window(rt::Call& c);
// tarnwick/editing.cpp
py::object add_custom_checkbox_for_position(rt::Call& c);
py::object edit_custom_name(rt::Call& c);
py::object add_new_tarnwick_entry(rt::Call& c);
py::object save_new_tarnwick(rt::Call& c);
py::object edit_tarnwick(rt::Call& c);
py::object delete_tarnwick(rt::Call& c);
py::object replace_tarnwick(rt::Call& c);

// ---- module functions
py::object convert_list_to_json_str(rt::Call& c);  // tarnwick.cpp
py::object convert_map_to_json_str(rt::Call& c);   // tarnwick.cpp
py::object custom_askstring(rt::Call& c);          // tarnwick/editing.cpp

// ---- fixed texts used by more than one source file
inline py::handle list_colour() { return TXT("white"); }
inline py::handle notice_text() { return TXT("No words in this position yet."); }
inline py::handle acceptance_pattern() { return TXT("^[\u4e00-\u9fffA-Za-z0-9 ]+$"); }
inline py::handle first_counted_pattern() { return TXT("[\u4e00-\u9fff]"); }
inline py::handle second_counted_pattern() { return TXT("[A-Za-z]+"); }
inline py::handle replacement_separator() { return TXT(","); }
inline py::handle alternative_separator() { return TXT("\uff0c"); }
inline py::handle word_warning_title() { return TXT("Word not accepted"); }
inline py::handle cut_notice_title() { return TXT("Word list shortened"); }
inline py::handle cut_notice_message() {
    return TXT("The custom position holds at most 108 words; only the first 108 were kept.");
}
inline constexpr Py_ssize_t kCustomWordLimit = 108;


// ---- window, list view, selection and saving (tarnwick/window.cpp); the
// editing sources use the same font, sides, fills, anchors and colour options.
// Tk widgets have one background option; the second colour option a widget
// is given is laid on its highlight background.
inline py::handle first_colour_option() { return NM("bg"); }
inline py::handle second_colour_option() { return NM("highlightbackground"); }
inline py::handle label_font() { return TXT("Arial 12"); }
inline py::handle first_side() { return TXT("left"); }
inline py::handle second_side() { return TXT("right"); }
inline py::handle third_side() { return TXT("top"); }
inline py::handle first_fill() { return TXT("y"); }
inline py::handle second_fill() { return TXT("both"); }
inline py::handle input_fill() { return TXT("x"); }
inline py::handle label_anchor() { return TXT("w"); }
inline py::handle checkbox_anchor() { return TXT("w"); }
// The message-box call that shows the cut notice (messagebox.<name>).
inline py::handle cut_notice_box() { return NM("showinfo"); }
inline py::handle edit_name_label() { return TXT("Rename custom position"); }

}  // namespace tarnwick
