"""The runtime layer every module is built on, seen from the host: start-up,
function objects, argument errors, globals, closures, tracebacks, classes and
the text constants kept out of the built files."""
import collections
import ctypes
import importlib.util
import io
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import traceback
import types
import urllib.parse

import pytest

import tessaly_lib.account.velquist as velquist
from sanitizer_support import SANITIZER_SKIP, assert_no_sanitizer_report, is_sanitizer_build
from str_support import legacy_str, legacy_strs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture(scope="session")
def probe(tmp_path_factory):
    """The runtime's test-only module, built on demand when no build has it."""
    try:
        import rt_probe
    except ImportError:
        import cmake
        import ninja
        import pybind11

        # The test extra's tools: in a venv that is not activated they are not on PATH.
        cmake_exe = shutil.which("cmake", path=cmake.CMAKE_BIN_DIR)
        ninja_exe = shutil.which("ninja", path=ninja.BIN_DIR)
        # Built like the modules under test, so a sanitizer pass checks it too.
        sanitize = is_sanitizer_build(velquist.__file__)
        build = str(tmp_path_factory.mktemp("probe-build"))
        subprocess.run(
            [cmake_exe, "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_MAKE_PROGRAM=" + ninja_exe,
             "-DTESSALY_TEST_MODULES=ON", "-DTESSALY_SANITIZE=" + ("ON" if sanitize else "OFF"),
             "-DCMAKE_BUILD_TYPE=" + ("RelWithDebInfo" if sanitize else "Release"),
             "-Dpybind11_DIR=" + pybind11.get_cmake_dir(), "-DPython_EXECUTABLE=" + sys.executable],
            check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cmake_exe, "--build", build, "--target", "rt_probe"], check=True,
                       stdout=subprocess.DEVNULL)
        sys.path.insert(0, os.path.join(build, "pkg"))
        import rt_probe
    return rt_probe


def run_python(code):
    """Run code in a fresh interpreter that sees the same modules as the tests."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                       timeout=60)
    assert_no_sanitizer_report(r.stderr)
    return r


def last_entry(exc):
    frame = traceback.extract_tb(exc.__traceback__)[-1]
    return frame.name, frame.lineno, frame.filename


# ---------------------------------------------------------------- start-up

def test_module_attributes_come_from_the_spec():
    spec = velquist.__spec__
    assert velquist.__name__ == "tessaly_lib.account.velquist"
    assert velquist.__file__ == spec.origin
    assert velquist.__loader__ is spec.loader
    assert velquist.__package__ == "tessaly_lib.account"
    assert not hasattr(velquist, "__path__")  # an extension has no search locations
    assert sys.modules["tessaly_lib.account.velquist"] is velquist
    assert velquist.__builtins__ is __builtins__ or velquist.__builtins__.__name__ == "builtins"


def test_executing_the_spec_again_gives_the_same_module():
    again = importlib.util.module_from_spec(velquist.__spec__)
    assert again is velquist
    velquist.__spec__.loader.exec_module(again)
    assert velquist.count_words("a b") == 2


def test_a_second_module_object_is_refused():
    lib = ctypes.PyDLL(velquist.__file__)
    lib.PyInit_velquist.restype = ctypes.c_void_p
    module_def = lib.PyInit_velquist()
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
    exec_def.restype = ctypes.c_int
    other = type(sys)("velquist_copy")
    with pytest.raises(RuntimeError) as info:
        exec_def(other, module_def)
    assert str(info.value) == (
        "Module 'velquist' has already been imported. Re-initialisation is not supported.")


def test_a_failing_body_fails_the_import_with_an_init_entry():
    # Without the host module the body's second statement fails.
    code = (
        "import sys, traceback\n"
        "sys.path = [p for p in sys.path if not p.endswith('host')]\n"
        "try:\n"
        "    import tessaly_lib.account.velquist\n"
        "except ImportError as e:\n"
        "    f = traceback.extract_tb(e.__traceback__)[-1]\n"
        "    print(type(e).__name__, f.name, f.lineno, 'tessaly_lib.account.velquist' in sys.modules)\n"
    )
    r = run_python(code)
    assert r.stdout.split() == ["ModuleNotFoundError", "init", "tessaly_lib.account.velquist", "2", "False"], r.stderr


def test_a_missing_builtin_fails_the_import_with_name_error(probe):
    code = (
        "import builtins\n"
        "del builtins.len\n"
        "try:\n"
        "    import rt_probe\n"
        "except NameError as e:\n"
        "    print(e)\n"
    )
    assert run_python(code).stdout.strip() == "name 'len' is not defined"


OWN_REFUSAL = ("ImportError: Interpreter change detected - "
               "this module can only be loaded into one interpreter per process.")
ISOLATED_REFUSAL = "ImportError: module tessaly_lib.account.velquist does not support loading in subinterpreters"


def subinterpreter_kinds():
    """The low-level interpreters module of this version, how it makes each
    kind of subinterpreter, and what an import of the module meets in it."""
    if sys.version_info >= (3, 13):
        return "_interpreters", {"legacy": ("'legacy'", OWN_REFUSAL), "isolated": ("'isolated'", ISOLATED_REFUSAL)}
    if sys.version_info >= (3, 12):
        # An isolated interpreter refuses a module that does not declare
        # per-interpreter support before the module's own check runs.
        return "_xxsubinterpreters", {"legacy": ("isolated=False", OWN_REFUSAL),
                                      "isolated": ("isolated=True", ISOLATED_REFUSAL)}
    # Before 3.12 every subinterpreter shares the process's settings: legacy.
    return "_xxsubinterpreters", {"legacy": ("", OWN_REFUSAL)}


SUBINTERPRETER_IMPORT = r"""
import re
import {module} as interpreters
import tessaly_lib.account.velquist as velquist

def attempt(kind, sub):
    try:
        failure = interpreters.run_string(sub, "import tessaly_lib.account.velquist")
    except Exception as e:  # before 3.13 the failure is raised, its text "<class 'T'>: message"
        print(kind, re.sub(r"^<class '(\w+)'>", r"\1", str(e)))
    else:  # 3.13 returns it
        print(kind, "%s: %s" % (failure.type.__name__, failure.msg) if failure else "imported")
"""


def test_another_interpreter_is_refused():
    module, kinds = subinterpreter_kinds()
    code = SUBINTERPRETER_IMPORT.format(module=module) + "".join(
        "attempt(%r, interpreters.create(%s))\n" % (kind, config) for kind, (config, _) in kinds.items())
    # The refusals leave the main interpreter's module working.
    r = run_python(code + "print('main', velquist.count_words('a b'))\n")
    assert r.returncode == 0, r.stderr
    seen = dict(line.split(" ", 1) for line in r.stdout.splitlines())
    assert seen == dict({kind: refusal for kind, (_, refusal) in kinds.items()}, main="2"), r.stdout


# ---------------------------------------------------------------- function objects

def test_function_objects_share_one_type_across_modules(probe):
    assert type(velquist.count_words) is type(probe.star)
    assert sys.modules["_tessaly_runtime_v1"].function_type is type(probe.star)


def test_function_object_attributes(probe):
    f = velquist.count_words
    assert (f.__name__, f.__qualname__, f.__module__) == (
        "count_words", "tessaly_lib.account.velquist.count_words", "tessaly_lib.account.velquist")
    assert f.__defaults__ is None and f.__kwdefaults__ is None and f.__closure__ is None
    assert probe.star.__defaults__ == (2,)
    probe.star.note = "kept"
    assert probe.star.__dict__ == {"note": "kept"}
    assert repr(f).startswith("<function tessaly_lib.account.velquist.count_words at ")


def test_replaced_defaults_take_effect(probe):
    saved = probe.star.__defaults__
    try:
        probe.star.__defaults__ = (9,)
        assert probe.star(1) == (1, 9, ())
    finally:
        probe.star.__defaults__ = saved


@pytest.mark.parametrize("call, message", [
    (lambda m, p: m.count_words(), "count_words() takes exactly 1 positional argument (0 given)"),
    (lambda m, p: m.count_words("a", "b"), "count_words() takes exactly 1 positional argument (2 given)"),
    (lambda m, p: m.count_words("a", text="b"),
     "count_words() got multiple values for keyword argument 'text'"),
    (lambda m, p: m.change_resp_language(lang="x"),
     "change_resp_language() takes exactly 1 positional argument (0 given)"),
    (lambda m, p: p.star(), "star() takes at least 1 positional argument (0 given)"),
    (lambda m, p: p.star(1, c=3), "star() got an unexpected keyword argument 'c'"),
    (lambda m, p: p.Probe(), "__init__() takes exactly 2 positional arguments (1 given)"),
    (lambda m, p: p.Probe(1, 2), "__init__() takes exactly 2 positional arguments (3 given)"),
    (lambda m, p: p.Probe(1).get(1, 2), "get() takes at most 2 positional arguments (3 given)"),
    (lambda m, p: p.make_counter()[0](1, 2), "bump() takes at most 1 positional argument (2 given)"),
])
def test_argument_errors_use_the_interpreters_wording(probe, call, message):
    with pytest.raises(TypeError) as info:
        call(velquist, probe)
    assert str(info.value) == message


def test_arguments_by_keyword_and_star_args(probe):
    assert probe.star(a=1) == (1, 2, ())
    assert probe.star(1, 2, 3, 4) == (1, 2, (3, 4))
    assert probe.star(b=5, a=6) == (6, 5, ())
    assert velquist.count_words(text="x y") == 2


def test_argument_error_entry_carries_the_definition_line(probe):
    with pytest.raises(TypeError) as info:
        probe.Probe()
    assert last_entry(info.value) == ("rt_probe.Probe.__init__", 20, "rt_probe.py")


def test_failing_step_entry_carries_qualified_name_and_line(probe):
    with pytest.raises(AttributeError) as info:
        velquist.count_words(5)
    assert last_entry(info.value) == (
        "tessaly_lib.account.velquist.count_words", 17, "tessaly_lib/account/velquist.py")
    with pytest.raises(AttributeError) as info:
        probe.Probe(1).fail()
    assert last_entry(info.value)[:2] == ("rt_probe.Probe.fail", 26)


# ---------------------------------------------------------------- globals and closures

def test_globals_are_looked_up_at_use(probe):
    with pytest.raises(NameError, match="^name 'helper' is not defined$"):
        probe.call_global()
    probe.helper = lambda: "first"
    assert probe.call_global() == "first"
    probe.helper = lambda: "second"
    assert probe.call_global() == "second"
    del probe.helper
    assert probe.call_global.__globals__ is vars(probe)


def test_globals_follow_rebinding_in_the_module_and_in_builtins(probe):
    import builtins

    builtins.helper = lambda: "builtin"
    try:
        assert probe.call_global() == probe.call_global() == "builtin"
        probe.helper = lambda: "module"
        assert probe.call_global() == "module"
        del probe.helper
        assert probe.call_global() == "builtin"
        builtins.helper = lambda: "builtin again"
        assert probe.call_global() == "builtin again"
    finally:
        del builtins.helper


def test_instance_attribute_reads_follow_every_change(probe):
    obj, other = probe.Probe(1), probe.Probe(2)
    assert obj.get() == obj.get() == 1 and other.get() == 2
    obj.x = 3
    assert obj.get() == 3
    obj.__dict__ = {"x": 4}
    assert obj.get() == 4
    probe.Probe.x = "class value"  # a plain class attribute: the instance's own still wins
    try:
        assert obj.get() == 4
        del obj.x
        assert obj.get() == "class value"
        obj.x = 5
        probe.Probe.x = property(lambda self: "property")  # a data descriptor wins
        assert (obj.get(), other.get()) == ("property", "property")
    finally:
        del probe.Probe.x
    assert (obj.get(), other.get()) == (5, 2)

    class Sub(probe.Probe):
        x = property(lambda self: "subclass")

    obj.__class__ = Sub
    assert obj.get() == "subclass"
    del other.x
    with pytest.raises(AttributeError):
        other.get()

    # A namespace that is a dict of its own, not kept inline by the instance.
    def plain():
        pass

    plain.x = 1
    get = probe.Probe.get
    assert get(plain) == get(plain) == 1
    plain.x = 2
    assert get(plain) == 2
    vars(plain).update(x=3)
    assert get(plain) == 3
    vars(plain).clear()
    with pytest.raises(AttributeError):
        get(plain)
    plain.__dict__ = {"x": 4}
    assert get(plain) == 4


def test_method_calls_follow_module_and_instance_namespaces(probe):
    module = types.ModuleType("scratch")
    module.helper = lambda: "first"
    assert probe.call_helper(module) == probe.call_helper(module) == "first"
    module.helper = lambda: "second"
    assert probe.call_helper(module) == "second"
    del module.helper
    module.__getattr__ = lambda name: (lambda: "from __getattr__")
    assert probe.call_helper(module) == "from __getattr__"

    class Owner:
        def helper(self):
            return "method"

    owner = Owner()
    assert probe.call_helper(owner) == probe.call_helper(owner) == "method"
    owner.helper = lambda: "instance"  # called as it is, without the instance
    assert probe.call_helper(owner) == "instance"
    del owner.helper
    assert probe.call_helper(owner) == "method"
    Owner.helper = lambda self: "replaced on the class"
    assert probe.call_helper(owner) == "replaced on the class"

    class Slotted:  # no namespace of its own: only its type decides
        __slots__ = ()

        def helper(self):
            return "slotted"

    assert probe.call_helper(Slotted()) == probe.call_helper(Slotted()) == "slotted"
    Slotted.helper = lambda self: "slotted, replaced"
    assert probe.call_helper(Slotted()) == "slotted, replaced"

    space = types.SimpleNamespace(helper=lambda: "first")
    assert probe.call_helper(space) == probe.call_helper(space) == "first"
    vars(space)["helper"] = lambda: "second"
    assert probe.call_helper(space) == "second"


def test_remembered_reads_never_outlive_their_namespace(probe):
    # A freed dict's memory soon holds the next one: what was read from the
    # first must never be taken for the second.
    for i in range(300):
        module = types.ModuleType("scratch")
        module.helper = lambda i=i: i
        space = types.SimpleNamespace(x=i)
        assert (probe.call_helper(module), probe.Probe.get(space)) == (i, i)


DICT_WATCHERS = sys.version_info >= (3, 12)
NO_DICT_WATCHERS = "dict watchers exist from 3.12 on; before, every dict carries its own version tag"


def free_dict_watchers_code(name):
    """Python that counts the dict watcher ids left (as `name`), giving them back."""
    return (
        "import _testcapi\n"
        "ids = []\n"
        "try:\n"
        "    while True: ids.append(_testcapi.add_dict_watcher(0))\n"
        "except RuntimeError: pass\n"
        "for i in ids: _testcapi.clear_dict_watcher(i)\n"
        "%s = len(ids)\n" % name)


@pytest.mark.skipif(not DICT_WATCHERS, reason=NO_DICT_WATCHERS)
def test_all_modules_share_one_dict_watcher(probe):
    pytest.importorskip("_testcapi")
    code = (free_dict_watchers_code("before")
            + "import rt_probe, tessaly_lib.account.velquist, tessaly_lib.voice_dictation.tarnwick\n"
            + "import tessaly_lib.voice_dictation.sollerin, tessaly_lib.voice_dictation.vessamor\n"
            + free_dict_watchers_code("after")
            + "print(before - after)\n")
    r = run_python(code)
    assert r.stdout.split() == ["1"], r.stderr


@pytest.mark.skipif(not DICT_WATCHERS, reason=NO_DICT_WATCHERS)
def test_without_a_dict_watcher_every_read_is_a_lookup(probe):
    pytest.importorskip("_testcapi")
    # Every id taken before the modules load: they must still see every change.
    code = (
        "import _testcapi, builtins, types\n"
        "try:\n"
        "    while True: _testcapi.add_dict_watcher(0)\n"
        "except RuntimeError: pass\n"
        "import rt_probe as p\n"
        "seen = []\n"
        "builtins.helper = lambda: 'builtin'\n"
        "seen.append(p.call_global())\n"
        "p.helper = lambda: 'module'\n"
        "seen.append(p.call_global())\n"
        "del p.helper\n"
        "seen.append(p.call_global())\n"
        "m = types.ModuleType('m'); m.helper = lambda: 'first'\n"
        "seen.append(p.call_helper(m)); m.helper = lambda: 'second'; seen.append(p.call_helper(m))\n"
        "s = types.SimpleNamespace(x=1); seen.append(p.Probe.get(s)); s.x = 2; seen.append(p.Probe.get(s))\n"
        "print(seen)\n")
    r = run_python(code)
    assert r.stdout.strip() == "['builtin', 'module', 'builtin', 'first', 'second', 1, 2]", r.stderr


INT_EDGES = [0, 1, -1, 2, 255, 256, 257, 2**30 - 1, 2**30, -(2**30), 2**61 - 1, 2**61, -(2**61), 2**63, -(2**63) - 1,
             10**30, True, False]


def test_int_arithmetic_and_comparisons_match_the_interpreters(probe):
    # Small ints take a shortcut through their digits; every other value the
    # interpreter's operators.
    values = INT_EDGES + [-v for v in INT_EDGES if not isinstance(v, bool)] + [2.5, -0.5]
    for a in values:
        for b in values:
            got = probe.arith(a, b)
            assert got == (a + b, a - b, a < b, a <= b, a == b, a > b), (a, b)
            assert [type(v) for v in got[:2]] == [type(a + b), type(a - b)], (a, b)
    for n in [-1, 0, 2, 3, 2**62, -(2**62), 2**64, -(2**64), 2.5]:
        assert probe.count_at_most([1, 2, 3], n) is (3 <= n), n


def test_str_joining_and_equality_match_the_interpreters(probe):
    class Text(str):
        def __add__(self, other):
            return "added by the subclass"

        def __eq__(self, other):
            return True

        __hash__ = str.__hash__

    texts = ["", "a", "ab", "a" * 3, "é", "语音", "\U0001f600", "".join(["a", "b"])]
    for a in texts:
        for b in texts:
            assert probe.joined(a, b) == (a + b, a == b, a != b), (a, b)
    text = Text("x")
    assert probe.joined(text, "y") == (text + "y", text == "y", text != "y") == ("added by the subclass", True, True)
    with pytest.raises(TypeError):
        probe.joined("x", 1)


def test_str_search_across_character_widths(probe):
    texts = ["", "a", "abc", "xyzabc", "语音abc", "abc语音", "\U0001f600abc", "ÿabc", "aaaab"]
    needles = ["", "a", "abc", "bc", "c", "语", "音a", "\U0001f600", "ÿa", "aab", "abcd", "ā"]
    for s in texts:
        for sub in needles:
            assert probe.within(sub, s) is (sub in s), (sub, s)


def test_closures_share_cells_per_call(probe):
    bump, peek = probe.make_counter()
    other, _ = probe.make_counter()
    assert (bump(), bump(5), other()) == (1, 6, 1)
    assert bump.__qualname__ == "rt_probe.make_counter.bump"
    with pytest.raises(NameError) as info:
        peek()
    assert str(info.value) == "free variable 'pending' referenced before assignment in enclosing scope"
    assert last_entry(info.value)[:2] == ("rt_probe.make_counter.peek", 16)


# ---------------------------------------------------------------- classes, with, except

def test_classes_behave_like_python_classes(probe):
    obj = probe.Probe(7)
    assert type(obj).__module__ == "rt_probe" and type(obj).__qualname__ == "Probe"
    assert obj.get() == 7 and obj.__dict__ == {"x": 7}
    assert obj.get.__self__ is obj and obj.get.__func__ is probe.Probe.get
    assert probe.Probe.get(obj) == 7

    class Sub(probe.Probe):
        def get(self, extra=None):
            return super().get() * 2

    assert Sub(4).get() == 8


def test_with_block_releases_on_success_and_failure(probe):
    lock = threading.Lock()
    assert probe.guarded(lock, lock.locked) is True and not lock.locked()

    def boom():
        raise KeyError("x")

    with pytest.raises(KeyError):
        probe.guarded(lock, boom)
    assert not lock.locked()


def test_with_as_binds_what_enter_returns(probe):
    class Context:
        def __enter__(self):
            return "entered value"

        def __exit__(self, *exc):
            return False

    assert probe.entered(Context()) == "entered value"
    assert probe.entered(Context()) == "entered value"
    Context.__enter__ = lambda self: "replaced on the class"
    assert probe.entered(Context()) == "replaced on the class"

    stream = io.BytesIO()  # a built-in type's own C methods
    assert probe.entered(stream) is stream and stream.closed


def test_caught_exception_is_the_one_being_handled(probe):
    def boom():
        raise KeyError("x")

    exc, handled = probe.caught(boom)
    assert isinstance(exc, KeyError) and handled is exc
    # As with an except clause, the catching function's entry leads the traceback.
    entries = traceback.extract_tb(exc.__traceback__)
    assert (entries[0].name, entries[0].lineno) == ("rt_probe.caught", 35)
    assert entries[-1].name == "boom"
    assert sys.exc_info() == (None, None, None)

    def interrupt():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        probe.caught(interrupt)


# ---------------------------------------------------------------- form encoding

# Texts that quote_plus treats differently: the always-safe set, the space and
# "+", the query's own separators, "%", the rest of ASCII (controls included),
# and UTF-8 of two, three and four bytes.
FORM_TEXTS = [
    "", " ", "  a  b  ", "a+b", "a&b=c&", "100%", "%2B", "/v2/iat?x=1", "~user", "_.-~",
    "ABCXYZabcxyz0123456789", "".join(map(chr, range(128))), "\x80\xff é ü", "中文 字符",
    "\u07ff\u0800\ud7ff\ue000\uffff", "😀 \U00010000\U0010ffff", "mixed 中 é 😀 + & = %",
]
MANY = {"k%d %s" % (i, chr(0x4e00 + i)): "v %d+%s" % (i, "é" * (i % 3)) for i in range(300)}


def _reinserted():
    d = {"a": "1", "b": "2", "c": "3"}
    del d["a"]
    d["a"] = "4"  # now last
    return d


@pytest.mark.parametrize("query", [
    {}, {"k": "v"}, MANY, _reinserted(), {"z": "1", "a": "2", "m": "3"},
    {"": ""}, {"": "v"}, {"k": ""},
    {"long": "é" * 100_001},  # past the size at which urlencode quotes in chunks
    {"authorization": "YXBpX2tleT0iYSIsIHNpZ25hdHVyZT0iKy89Ig==", "date": "Thu, 01 Jan 2026 00:00:00 GMT",
     "host": "ws-api.xfyun.cn"},
] + [{t: "v"} for t in FORM_TEXTS] + [{"k": t} for t in FORM_TEXTS] + [dict(zip(FORM_TEXTS, reversed(FORM_TEXTS)))])
def test_form_encoding_is_urlencodes_text(probe, query):
    got = probe.form_urlencode(query)
    assert type(got) is str and got == urllib.parse.urlencode(query)


class _Text(str):
    pass


@pytest.mark.parametrize("query", [
    {"k": 1}, {1: "v"}, {"k": b"v"}, {b"k": "v"}, {"k": None}, {"k": ["a", "b"]}, {"a": "1", "k": _Text("v")},
    {_Text("k"): "v"}, collections.OrderedDict(k="v"), type("Query", (dict,), {})(k="v"), [("k", "v")], "k=v",
    # Strict UTF-8 refuses a lone surrogate: urlencode raises its own UnicodeEncodeError.
    {"k": "\ud800"}, {"a": "b", "\udfff": "v"}, {"k": "😀\udc00"},
])
def test_form_encoding_leaves_other_queries_to_urlencode(probe, query):
    assert probe.form_urlencode(query) is None


# ---------------------------------------------------------------- JSON text

# Texts over every escape class of both modes: the named escapes, all of
# ASCII (controls and 0x7f included), characters of two, three and four UTF-8
# bytes, lone surrogates and mixed widths.
JSON_TEXTS = [
    "", "plain words", '"', "\\", "\b\f\n\r\t", "/", "".join(map(chr, range(128))), "\x7f", "\x80\xff é",
    "\u07ff\u0800 中文 \uffff", "😀 \U00010000\U0010ffff", "\ud800", "a\udfffb", "\ud83d\ude00",
    "mixed \x00 é 中 😀 \x7f",
]


def _nested(depth):
    value = ["bottom"]
    for i in range(depth - 1):
        value = [value] if i % 2 else {"k": value}
    return value


SHARED = ["shared", 1]


@pytest.mark.parametrize("obj", JSON_TEXTS + [
    JSON_TEXTS, tuple(JSON_TEXTS), dict(zip(JSON_TEXTS, reversed(JSON_TEXTS))),
    [], (), {}, [[]], [(), {}, []], {"": {}}, {"a": {"b": [1, (2, 3)], "c": None}, "d": []}, [SHARED, SHARED],
    ["ascii", "é"], ["é", "中"], {"ascii": "😀"}, {"中": "ascii"}, _nested(20),
    0, 1, -1, 10**18, 2**63 - 1, -(2**63), [2**63 - 1, -(2**63), 0], True, False, None, [True, False, None],
])
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_json_text_is_json_dumps_text(probe, obj, ensure_ascii):
    got = probe.json_text(obj, ensure_ascii)
    # Equal strs have one kind: a text made wider than its characters fails here.
    assert type(got) is str and got == json.dumps(obj, ensure_ascii=ensure_ascii)


@legacy_strs
def test_json_text_of_strs_made_without_a_kind(probe):
    texts = ["a\n\x7f", "\xe9 \u4e2d", "\U0001f600 \ud800"]
    assert probe.json_text([legacy_str(t) for t in texts], True) == json.dumps(texts)
    assert probe.json_text([legacy_str(t) for t in texts], False) == json.dumps(texts, ensure_ascii=False)


def _circular():
    items = ["a"]
    items.append(items)
    return items


def _circular_dict():
    d = {}
    d["self"] = [d]
    return d


class _Int(int):
    pass


@pytest.mark.parametrize("obj", [
    1.5, float("nan"), ["a", 0.0], 2**63, -(2**63) - 1, {"k": [1, 2**100]},
    {1: "a"}, {None: "a"}, {True: "a"}, {1.5: "a"}, {"a": 1, ("t",): 2},
    _Text("a"), [_Text("a")], {_Text("k"): 1}, _Int(1), [True, _Int(2)],
    type("Items", (list,), {})(["a"]), type("Map", (dict,), {})(a=1), collections.OrderedDict(a=1),
    _circular(), _circular_dict(), _nested(1000), {"a"}, frozenset(), b"a", ["a", bytearray(b"b")], object(),
])
@pytest.mark.parametrize("ensure_ascii", [True, False])
def test_json_text_leaves_other_data_to_the_library(probe, obj, ensure_ascii):
    assert probe.json_text(obj, ensure_ascii) is None


# ---------------------------------------------------------------- str of a list

class _Shown(str):
    def __repr__(self):
        return "shown"


@pytest.mark.parametrize("items", [
    ["u", 0, True], ["", None, False], ["it's", 'say "x"', "both ' \"", "\\ \n \t \x00 \x7f"],
    ["\x80 \xa0 é 中 \u2028 \ufeff", "😀 \U000e0001 \ud800"], [2**64, -(10**30), 0, -1], [True, False, None],
    ["a"] * 8,
    # left to list's own repr: other items, more of them, none at all
    [], ["a"] * 9, [["nested"]], [_Shown("x"), 1], [1.5], [_Int(7)], [b"b"], [("t",)],
])
def test_str_of_a_list_is_list_repr(probe, items):
    got = probe.text_of(items)
    assert type(got) is str and got == str(items)


@legacy_strs
def test_str_of_a_list_of_strs_made_without_a_kind(probe):
    texts = ["a'\n", "\xe9 \u4e2d", "\U0001f600 \ud800"]
    assert probe.text_of([legacy_str(t) for t in texts]) == str(texts)


def test_str_of_a_list_fails_as_list_repr(probe):
    too_long = [10 ** 5000]
    with pytest.raises(ValueError) as expected:
        str(too_long)
    with pytest.raises(ValueError) as got:
        probe.text_of(too_long)
    assert str(got.value) == str(expected.value)


# ---------------------------------------------------------------- text constants

def printable_runs(path):
    with open(path, "rb") as f:
        data = f.read()
    return [m.group().decode("ascii") for m in re.finditer(rb"[\x20-\x7e]{4,}", data)]


@pytest.mark.parametrize("module, hidden, plain", [
    ("tessaly_lib.account.velquist",
     ["role_requirement_limit", "diy_role_requirement", "role_placeholder", "display_scaling",
      "scaling_enabled", "tkinter", "Toplevel", "Chinese", "patient English teacher", "WM_DELETE_WINDOW"],
     ["tessaly_lib.account.velquist.count_words", "tessaly_lib/account/velquist.py"]),
    ("tessaly_lib.voice_dictation.sollerin",
     ["stash_result", "sentenceId", "silence.wav", "TRIGGER_DELAY_BASE", "create_logger", "dictation_config",
      "NlsSpeechTranscriber", "nls-gateway", "max_sentence_silence", "sentences_lock"],
     ["tessaly_lib.voice_dictation.sollerin.NlsStreamTranscriber.get_sentences"]),
    ("tessaly_lib.voice_dictation.vessamor",
     ["ws-api.xfyun.cn", "hmac-sha256", "audio/L16", "business_args", "format_date_time", "mediainfo"],
     ["tessaly_lib.voice_dictation.vessamor.on_open.run"]),
    ("tessaly_lib.voice_dictation.tarnwick",
     ["store_custom_vocabulary", "custom_vocabulary", "replacements", "WM_DELETE_WINDOW", "position_words"],
     ["tessaly_lib.voice_dictation.tarnwick.Tarnwick.config_tarnwick"]),
    ("rt_probe", ["probe-literal-that-must-stay-hidden", "secret_marker", "make_counter.pending"],
     ["rt_probe.make_counter.bump"]),
])
def test_module_texts_are_not_readable_in_the_built_file(probe, module, hidden, plain):
    path = importlib.import_module(module).__file__
    if is_sanitizer_build(path):
        pytest.skip(SANITIZER_SKIP)
    runs = "\n".join(printable_runs(path))
    for text in hidden:
        assert text not in runs, text
    for text in plain:
        assert text in runs, text


def test_the_build_kind_is_told_from_the_built_file(probe):
    # A sanitizer build only loads with the sanitizer runtime in the process, and a
    # release build must never be taken for one: its file checks would be skipped.
    asan_loaded = hasattr(ctypes.CDLL(None), "__asan_init")
    for module in [velquist, probe]:
        assert is_sanitizer_build(module.__file__) == asan_loaded, module.__file__


def test_all_modules_share_one_function_type(probe):
    names = ["tessaly_lib.account.velquist", "tessaly_lib.voice_dictation.sollerin",
             "tessaly_lib.voice_dictation.vessamor", "tessaly_lib.voice_dictation.tarnwick"]
    functions = [velquist.count_words, probe.star] + [
        importlib.import_module(n).__dict__[f] for n, f in zip(names[1:], [
            "get_resource_path", "check_sample_rate", "convert_list_to_json_str"])]
    assert len({type(f) for f in functions}) == 1
