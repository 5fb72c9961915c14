// A test-only module that reaches the runtime's parts no product module shows
// in isolation: closures, *args, classes, with-blocks, caught exceptions and
// globals looked up at use.
#include "runtime.hpp"

namespace probe {

using rt::Call;
using rt::G;

// def call_global(): return helper()
py::object call_global(Call& c) {
    c.at(3);
    return rt::call(G(NM("helper")));
}

// def star(a, b=2, *args): return (a, b, args)
py::object star(Call& c) {
    c.at(7);
    return rt::make_tuple({c.arg(0), c.arg(1), c.args()});
}

// def make_counter():
//     count = 0
//     def bump(step=1): nonlocal count; count += step; return count
//     def peek(): return pending      # 'pending' is never set
//     return bump, peek
enum { kCount, kPending };

py::object bump(Call& c) {
    c.at(13);
    py::object v = rt::add(c.free(kCount), c.arg(0));
    c.scope().set(kCount, v);
    return v;
}

py::object peek(Call& c) {
    c.at(16);
    return c.free(kPending);
}

const rt::FuncSpec bump_spec{"bump", "rt_probe.make_counter.bump", 12, bump};
const rt::FuncSpec peek_spec{"peek", "rt_probe.make_counter.peek", 15, peek};

py::object make_counter(Call& c) {
    rt::Scope sc({NM("count"), NM("pending")});
    c.at(11);
    sc.set(kCount, rt::int_of(0));
    c.at(12);
    py::object b = rt::make_function(bump_spec, {NM("step")}, rt::make_tuple({rt::int_of(1)}), sc.tuple());
    c.at(15);
    py::object p = rt::make_function(peek_spec, {}, {}, sc.tuple());
    c.at(17);
    return rt::make_tuple({b, p});
}

// class Probe:
//     def __init__(self, x): self.x = x
//     def get(self, extra=None): return self.x
//     def fail(self): self.x.missing
py::object probe_init(Call& c) {
    c.at(21);
    rt::setattr(c.arg(0), NM("x"), c.arg(1));
    return rt::none();
}

py::object probe_get(Call& c) {
    c.at(23);
    return rt::getattr(c.arg(0), NM("x"));
}

py::object probe_fail(Call& c) {
    c.at(26);
    return rt::getattr(rt::getattr(c.arg(0), NM("x")), NM("missing"));
}

// def guarded(ctx, fn): with ctx: return fn()
py::object guarded(Call& c) {
    py::object r = rt::none();
    c.at(30);
    rt::with(c.arg(0), [&] {
        c.at(31);
        r = rt::call(c.arg(1));
    });
    return r;
}

// def entered(ctx): with ctx as value: return value
py::object entered(Call& c) {
    py::object r;
    c.at(45);
    rt::with(c.arg(0), [&](py::handle value) { r = py::reinterpret_borrow<py::object>(value); });
    return r;
}

const rt::FuncSpec entered_spec{"entered", "rt_probe.entered", 44, entered};

// def caught(fn):
//     try: fn()
//     except Exception as e: return (e, sys.exc_info()[1])
py::object caught(Call& c) {
    py::object r = rt::none();
    c.at(35);
    rt::try_except([&] { rt::call(c.arg(0)); },
                   [&](py::handle e) {
                       c.at(37);
                       py::object info = rt::call(rt::getattr(rt::import(NM("sys")), NM("exc_info")));
                       r = rt::make_tuple({e, rt::getitem(info, rt::int_of(1))});
                   });
    return r;
}

// def call_helper(owner): return owner.helper()
py::object call_helper(Call& c) {
    c.at(48);
    return rt::call_method(c.arg(0), NM("helper"));
}

const rt::FuncSpec call_helper_spec{"call_helper", "rt_probe.call_helper", 47, call_helper};

// def arith(a, b): return (a + b, a - b, a < b, a <= b, a == b, a > b)
py::object arith(Call& c) {
    py::handle a = c.arg(0), b = c.arg(1);
    c.at(52);
    return rt::make_tuple({rt::add(a, b), rt::sub(a, b), rt::boolean(rt::lt(a, b)), rt::boolean(rt::le(a, b)),
                          rt::boolean(rt::equal(a, b)), rt::boolean(rt::gt(a, b))});
}

// def count_at_most(items, n): return len(items) <= n
py::object count_at_most(Call& c) {
    c.at(56);
    return rt::boolean(rt::le(rt::length(c.arg(0)), c.arg(1)));
}

// def joined(a, b): return (a + b, a == b, a != b)
py::object joined(Call& c) {
    py::handle a = c.arg(0), b = c.arg(1);
    c.at(59);
    return rt::make_tuple({rt::add(a, b), rt::boolean(rt::equal(a, b)), rt::boolean(rt::ne(a, b))});
}

// def within(sub, s): return sub in s      (both str)
py::object within(Call& c) {
    c.at(63);
    return rt::boolean(rt::str_contains(c.arg(1), c.arg(0)));
}

// The runtime's JSON text of obj, or None where it leaves obj to the library.
py::object json_text(Call& c) {
    c.at(69);
    py::object text = rt::json_text(c.arg(0), rt::truth(c.arg(1)));
    return text ? text : rt::none();
}

// def text_of(x): return str(x)
py::object text_of(Call& c) {
    c.at(71);
    return rt::str_of(c.arg(0));
}

const rt::FuncSpec text_of_spec{"text_of", "rt_probe.text_of", 70, text_of};
const rt::FuncSpec json_text_spec{"json_text", "rt_probe.json_text", 68, json_text};
const rt::FuncSpec within_spec{"within", "rt_probe.within", 62, within};
const rt::FuncSpec arith_spec{"arith", "rt_probe.arith", 51, arith};
const rt::FuncSpec joined_spec{"joined", "rt_probe.joined", 58, joined};
const rt::FuncSpec count_at_most_spec{"count_at_most", "rt_probe.count_at_most", 55, count_at_most};

// The version check of the start-up, for a runtime version of the caller's choice.
py::object check_version(Call& c) {
    c.at(42);
    rt::check_version("rt_probe", static_cast<int>(PyLong_AsLong(c.arg(0).ptr())),
                      static_cast<int>(PyLong_AsLong(c.arg(1).ptr())));
    return rt::none();
}

const rt::FuncSpec check_version_spec{"check_version", "rt_probe.check_version", 41, check_version};
const rt::FuncSpec call_global_spec{"call_global", "rt_probe.call_global", 2, call_global};
const rt::FuncSpec star_spec{"star", "rt_probe.star", 6, star, true};
const rt::FuncSpec make_counter_spec{"make_counter", "rt_probe.make_counter", 10, make_counter};
const rt::FuncSpec probe_init_spec{"__init__", "rt_probe.Probe.__init__", 20, probe_init};
const rt::FuncSpec probe_get_spec{"get", "rt_probe.Probe.get", 22, probe_get};
const rt::FuncSpec probe_fail_spec{"fail", "rt_probe.Probe.fail", 25, probe_fail};
const rt::FuncSpec guarded_spec{"guarded", "rt_probe.guarded", 29, guarded};
const rt::FuncSpec caught_spec{"caught", "rt_probe.caught", 34, caught};

// ---- form encoding (forms.hpp)

// def form_urlencode(query): the runtime's query text, or None where it
// leaves the query to urllib.parse.urlencode.
py::object form_urlencode(Call& c) {
    c.at(66);
    py::object text = rt::form_urlencode(c.arg(0));
    return text ? text : rt::none();
}

const rt::FuncSpec form_urlencode_spec{"form_urlencode", "rt_probe.form_urlencode", 65, form_urlencode};

void define_form_encoding() {
    rt::set_global(NM("form_urlencode"), rt::make_function(form_urlencode_spec, {NM("query")}));
}

// ---- (end of form encoding)

void body(Call& c) {
    c.at(1);
    rt::set_global(NM("secret_marker"), TXT("probe-literal-that-must-stay-hidden"));
    rt::set_global(NM("call_global"), rt::make_function(call_global_spec, {}));
    rt::set_global(NM("star"), rt::make_function(star_spec, {NM("a"), NM("b")}, rt::make_tuple({rt::int_of(2)})));
    rt::set_global(NM("make_counter"), rt::make_function(make_counter_spec, {}));
    c.at(19);
    py::handle self = NM("self");
    rt::set_global(NM("Probe"),
                   rt::make_class(NM("Probe"),
                                  {{NM("__init__"), rt::make_function(probe_init_spec, {self, NM("x")})},
                                   {NM("get"), rt::make_function(probe_get_spec, {self, NM("extra")},
                                                                 rt::make_tuple({rt::none()}))},
                                   {NM("fail"), rt::make_function(probe_fail_spec, {self})}}));
    rt::set_global(NM("guarded"), rt::make_function(guarded_spec, {NM("ctx"), NM("fn")}));
    rt::set_global(NM("caught"), rt::make_function(caught_spec, {NM("fn")}));
    rt::set_global(NM("entered"), rt::make_function(entered_spec, {NM("ctx")}));
    rt::set_global(NM("call_helper"), rt::make_function(call_helper_spec, {NM("owner")}));
    rt::set_global(NM("arith"), rt::make_function(arith_spec, {NM("a"), NM("b")}));
    rt::set_global(NM("joined"), rt::make_function(joined_spec, {NM("a"), NM("b")}));
    rt::set_global(NM("within"), rt::make_function(within_spec, {NM("sub"), NM("s")}));
    rt::set_global(NM("text_of"), rt::make_function(text_of_spec, {NM("x")}));
    rt::set_global(NM("json_text"), rt::make_function(json_text_spec, {NM("obj"), NM("ensure_ascii")}));
    rt::set_global(NM("count_at_most"), rt::make_function(count_at_most_spec, {NM("items"), NM("n")}));
    rt::set_global(NM("check_version"), rt::make_function(check_version_spec, {NM("major"), NM("minor")}));
    define_form_encoding();
}

py::object used_builtins() { return rt::make_tuple({NM("ValueError"), NM("len")}); }

const rt::ModuleInfo info{"rt_probe", "rt_probe", "rt_probe.py", body, used_builtins};

}  // namespace probe

RT_MODULE(rt_probe, probe::info)
