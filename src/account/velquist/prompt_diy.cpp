// The role-prompt dialog: prompt_diy and its inner handlers.
#include "../velquist.hpp"

namespace velquist {

namespace {

py::object prompt_diy(rt::Call& c) {
    rt::raise(PyExc_NotImplementedError, "prompt_diy");
}

const rt::FuncSpec prompt_diy_spec{"prompt_diy", "tessaly_lib.account.velquist.prompt_diy", 29, prompt_diy};

}  // namespace

py::object make_prompt_diy() { return rt::make_function(prompt_diy_spec, {NM("parent")}); }

}  // namespace velquist
