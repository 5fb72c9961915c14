// tessaly_lib.voice_dictation.tarnwick: the vocabulary window in which the
// user keeps named word sets (positions) and one custom position.
#include "tarnwick.hpp"

namespace tarnwick {

using rt::Call;

py::object init(Call& c) { rt::raise(PyExc_NotImplementedError, "__init__"); }
py::object get_tarnwicks(Call& c) { rt::raise(PyExc_NotImplementedError, "get_tarnwicks"); }
py::object is_word_valid(Call& c) { rt::raise(PyExc_NotImplementedError, "is_word_valid"); }
py::object is_replace_word_valid(Call& c) { rt::raise(PyExc_NotImplementedError, "is_replace_word_valid"); }
py::object update_custom_tarnwick_db(Call& c) { rt::raise(PyExc_NotImplementedError, "update_custom_tarnwick_db"); }
py::object convert_list_to_json_str(Call& c) { rt::raise(PyExc_NotImplementedError, "convert_list_to_json_str"); }
py::object convert_map_to_json_str(Call& c) { rt::raise(PyExc_NotImplementedError, "convert_map_to_json_str"); }

namespace {

#define TARNWICK_METHOD(fn, line) \
    const rt::FuncSpec fn##_spec{#fn, "tessaly_lib.voice_dictation.tarnwick.Tarnwick." #fn, line, fn}
const rt::FuncSpec init_spec{"__init__", "tessaly_lib.voice_dictation.tarnwick.Tarnwick.__init__", 12, init};
TARNWICK_METHOD(on_close, 50);
TARNWICK_METHOD(config_tarnwick, 54);
TARNWICK_METHOD(update_tarnwick_view, 158);
TARNWICK_METHOD(on_canvas_configure, 196);
TARNWICK_METHOD(position_selected, 203);
TARNWICK_METHOD(add_custom_checkbox_for_position, 210);
TARNWICK_METHOD(edit_custom_name, 255);
TARNWICK_METHOD(copy_position, 317);
TARNWICK_METHOD(toggle_checkboxes, 332);
TARNWICK_METHOD(get_tarnwicks, 351);
TARNWICK_METHOD(add_new_tarnwick_entry, 363);
TARNWICK_METHOD(save_new_tarnwick, 381);
TARNWICK_METHOD(edit_tarnwick, 395);
TARNWICK_METHOD(delete_tarnwick, 420);
TARNWICK_METHOD(replace_tarnwick, 429);
TARNWICK_METHOD(show_tarnwick_controls, 455);
TARNWICK_METHOD(save_tarnwicks, 462);
TARNWICK_METHOD(close_tarnwicks_window, 469);
TARNWICK_METHOD(is_word_valid, 476);
TARNWICK_METHOD(is_replace_word_valid, 509);
TARNWICK_METHOD(update_custom_tarnwick_db, 519);
#undef TARNWICK_METHOD

const rt::FuncSpec convert_list_spec{"convert_list_to_json_str",
                                     "tessaly_lib.voice_dictation.tarnwick.convert_list_to_json_str", 526,
                                     convert_list_to_json_str};
const rt::FuncSpec convert_map_spec{"convert_map_to_json_str",
                                    "tessaly_lib.voice_dictation.tarnwick.convert_map_to_json_str", 535,
                                    convert_map_to_json_str};
const rt::FuncSpec custom_askstring_spec{"custom_askstring", "tessaly_lib.voice_dictation.tarnwick.custom_askstring",
                                         541, custom_askstring};

void body(Call& c) {
    // Imports (lines 2-9) are written by the data-model step.
    c.at(11);
    py::handle self = NM("self");
    auto m = [](const rt::FuncSpec& s, std::initializer_list<py::handle> params, py::object defaults = {}) {
        return rt::make_function(s, params, std::move(defaults));
    };
    py::object cls = rt::make_class(
        NM("Tarnwick"),
        {
            {NM("__init__"), m(init_spec, {self, NM("settings"), NM("parent_window")})},
            {NM("on_close"), m(on_close_spec, {self})},
            {NM("config_tarnwick"), m(config_tarnwick_spec, {self})},
            {NM("update_tarnwick_view"), m(update_tarnwick_view_spec, {self, NM("position"), NM("is_custom")},
                                           py::make_tuple(py::bool_(false)))},
            {NM("on_canvas_configure"), m(on_canvas_configure_spec, {self, NM("event")})},
            {NM("position_selected"), m(position_selected_spec, {self})},
            {NM("add_custom_checkbox_for_position"), m(add_custom_checkbox_for_position_spec, {self})},
            {NM("edit_custom_name"), m(edit_custom_name_spec, {self})},
            {NM("copy_position"), m(copy_position_spec, {self, NM("copy_position")})},
            {NM("toggle_checkboxes"), m(toggle_checkboxes_spec, {self, NM("var"), NM("position")})},
            {NM("get_tarnwicks"), m(get_tarnwicks_spec, {self})},
            {NM("add_new_tarnwick_entry"), m(add_new_tarnwick_entry_spec, {self})},
            {NM("save_new_tarnwick"), m(save_new_tarnwick_spec, {self, NM("word"), NM("entry_widget")})},
            {NM("edit_tarnwick"), m(edit_tarnwick_spec, {self, NM("event"), NM("label")})},
            {NM("delete_tarnwick"), m(delete_tarnwick_spec, {self, NM("word")})},
            {NM("replace_tarnwick"), m(replace_tarnwick_spec, {self, NM("word")})},
            {NM("show_tarnwick_controls"), m(show_tarnwick_controls_spec, {self})},
            {NM("save_tarnwicks"), m(save_tarnwicks_spec, {self})},
            {NM("close_tarnwicks_window"), m(close_tarnwicks_window_spec, {self})},
            {NM("is_word_valid"), m(is_word_valid_spec, {self, NM("candidate")})},
            {NM("is_replace_word_valid"), m(is_replace_word_valid_spec, {self, NM("replacement_text")})},
            {NM("update_custom_tarnwick_db"), m(update_custom_tarnwick_db_spec, {self})},
        });
    rt::set_global(NM("Tarnwick"), cls);
    c.at(526);
    rt::set_global(NM("convert_list_to_json_str"), m(convert_list_spec, {NM("word_list")}));
    c.at(535);
    rt::set_global(NM("convert_map_to_json_str"), m(convert_map_spec, {NM("word_map")}));
    c.at(541);
    rt::set_global(NM("custom_askstring"),
                   m(custom_askstring_spec, {NM("title"), NM("prompt"), NM("parent"), NM("initialvalue")},
                     py::make_tuple(TXT(""))));
}

const rt::ModuleInfo info{"tarnwick", "tessaly_lib.voice_dictation.tarnwick",
                          "tessaly_lib/voice_dictation/tarnwick.py", body, {}};

}  // namespace

}  // namespace tarnwick

RT_MODULE(tarnwick, tarnwick::info)
