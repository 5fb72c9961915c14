// tessaly_lib.voice_dictation.sollerin: streams audio buffers to the Aliyun NLS
// real-time transcription service through its client library `nls`, keeps the
// recognised sentences, keeps an open session alive with silence and closes it
// when idle.
#include "runtime.hpp"

#include <optional>
#include <vector>

namespace sollerin {

using rt::Call;
using rt::G;

namespace {

// ---------------------------------------------------------------- small helpers

py::object attr(py::handle o, py::handle name) { return rt::getattr(o, name); }
void set_attr(py::handle o, py::handle name, py::handle v) { rt::setattr(o, name, v); }

void nap(double seconds) { rt::call_method(G(NM("time")), NM("sleep"), rt::float_of(seconds)); }

py::object now() { return rt::call_method(G(NM("datetime")), NM("now")); }

double monotonic() { return rt::to_double(rt::call_method(G(NM("time")), NM("monotonic"))); }

// The waits for the service's callbacks give up after this many seconds.
constexpr double wait_bound = 10.0;

// Every session gets a mark ("nls-session-<serial>"), handed to the library as
// the session's callback argument and stored on its transcriber; a callback
// carrying another session's mark while that newer session is open is a late
// one and must not touch it. The GIL guards the counter.
long long session_serial = 0;
py::handle session_mark_prefix() { return TXT("nls-session-"); }

// ---------------------------------------------------------------- log lines
//
// Texts that carry outside values (service messages, exceptions, the host's
// values) may contain the token or an application key: those are masked before
// any line reaches the log.

// The texts no log line may show: the token, the application key and every
// application key of the mapping. The host may change any of them at any
// time, so they are read for every line, but gathered anew only when one of
// the three is another object or the mapping has changed since.
class Secrets {
public:
    py::object mask(py::handle self, py::handle text) {
        refresh(self);
        py::object out = py::reinterpret_borrow<py::object>(text);
        for (const py::object& s : list_)
            if (rt::str_contains(out, s)) out = rt::str_replace(out, s, TXT("***"));
        return out;
    }

private:
    py::object token_, app_key_, app_keys_;
    std::uint64_t version_ = 0;
    std::vector<py::object> list_;

    void add(py::handle v) {
        if (!rt::is_str(v) || rt::length(v) == 0) return;
        // The application key is one of the mapping's: masking it once is enough.
        for (const py::object& s : list_)
            if (s.is(v)) return;
        list_.push_back(py::reinterpret_borrow<py::object>(v));
    }

    void refresh(py::handle self) {
        py::object token = rt::getattr(self, NM("token"), Py_None);
        py::object app_key = rt::getattr(self, NM("app_key"), Py_None);
        py::object app_keys = rt::getattr(self, NM("app_keys"), Py_None);
        const std::uint64_t version = rt::dict_version(app_keys);
        if (version != 0 && version == version_ && token.is(token_) && app_key.is(app_key_) &&
            app_keys.is(app_keys_))
            return;
        list_.clear();
        add(token);
        add(app_key);
        if (rt::is_dict(app_keys))
            for (auto item : py::reinterpret_borrow<py::dict>(app_keys)) add(item.second);
        token_ = std::move(token);
        app_key_ = std::move(app_key);
        app_keys_ = std::move(app_keys);
        version_ = version;
    }
};

// Kept for the life of the process: its references must not be released
// after the interpreter has ended.
Secrets& secrets() {
    static Secrets* s = new Secrets;
    return *s;
}

py::object mask(py::handle self, py::handle text) {
    if (!rt::is_str(text)) return py::reinterpret_borrow<py::object>(text);
    return secrets().mask(self, text);
}

py::object logger_of(py::handle self) { return attr(self, NM("logger")); }

void info(py::handle self, py::handle text) { rt::call_method(logger_of(self), NM("info"), mask(self, text)); }

void error(py::handle self, py::handle text) { rt::call_method(logger_of(self), NM("error"), mask(self, text)); }

// A value that goes to a log call beside its text (an exception, a sentence
// entry): the object itself, unless its text would reveal a secret. A value
// whose text cannot be made is handed over as it is: the catch line must not
// fail on it (it shows no secret either, having no text).
py::object shown_value(py::handle self, py::handle value) {
    py::object text;
    rt::try_except([&] { text = rt::str_of(value); }, [](py::handle) {});
    if (!text) return py::reinterpret_borrow<py::object>(value);
    py::object masked = mask(self, text);
    if (masked.is(text)) return py::reinterpret_borrow<py::object>(value);
    return masked;
}

// A value that a log line shows by its text alone (a sentence entry): that
// text, made once and masked, goes to the log call in its place, so that the
// logger's %s does not make it again. A value whose text cannot be made is
// handed over as it is, as by shown_value.
py::object shown_text(py::handle self, py::handle value) {
    py::object text;
    rt::try_except([&] { text = rt::str_of(value); }, [](py::handle) {});
    if (!text) return py::reinterpret_borrow<py::object>(value);
    return mask(self, text);
}

void info_exc(py::handle self, py::handle text, py::handle exc) {
    rt::call_method(logger_of(self), NM("info"), text, shown_value(self, exc));
}

void error_exc(py::handle self, py::handle text, py::handle exc) {
    rt::call_method(logger_of(self), NM("error"), text, shown_value(self, exc));
}

// ---------------------------------------------------------------- sessions

bool is_started(py::handle tr) { return rt::truth(attr(tr, NM("started"))); }

// True when a callback carries the number of a session other than the one
// that is open now (a late callback of a dropped session).
bool from_older_session(py::handle self, const Call& c) {
    if (c.args_size() < 1) return false;
    py::handle mark = c.args_item(0);
    if (!rt::is_exact_str(mark) || !rt::str_startswith(mark, session_mark_prefix())) return false;
    py::object tr = attr(self, NM("transcriber"));
    if (tr.is_none()) return false;
    py::object own = rt::getattr(tr, NM("session_number"), py::handle());
    if (!own) return false;
    return !rt::eq(own, mark);
}

void ignore_late(py::handle self, py::handle callback_name) {
    info(self, rt::concat({TXT("Ignored a late "), callback_name, TXT(" of an earlier session")}));
}

// Asks an abandoned session's library object to stop, off the caller's thread.
py::object stop_abandoned(Call& c) {
    py::handle self = c.arg(0), tr = c.arg(1);
    c.at(136);
    rt::try_except([&] { rt::call_method(tr, NM("stop")); },
                   [&](py::handle e) { error_exc(self, TXT("Stopping an abandoned session failed"), e); });
    return rt::none();
}

const rt::FuncSpec stop_abandoned_spec{"stop_abandoned",
                                       "tessaly_lib.voice_dictation.sollerin.NlsStreamTranscriber.stop_abandoned", 136,
                                       stop_abandoned};

// The service did not call back in time: drop the session so that nothing
// keeps waiting with session_lock held, and try the library's stop without
// waiting for it.
void abandon_session(py::handle self, py::handle what) {
    py::object tr = attr(self, NM("transcriber"));
    if (!tr.is_none()) {
        set_attr(tr, NM("started"), Py_False);
        set_attr(self, NM("transcriber"), Py_None);
    }
    error(self, rt::concat({TXT("No answer from the transcription service within 10 s while "), what,
                            TXT("; the session is dropped")}));
    if (!tr.is_none()) {
        py::object fn = rt::make_function(stop_abandoned_spec, {NM("self"), NM("transcriber")});
        py::object worker = rt::call(attr(G(NM("threading")), NM("Thread")), rt::kw(NM("target"), fn),
                                     rt::kw(NM("args"), rt::make_tuple({self, tr})), rt::kw(NM("daemon"), Py_True));
        rt::call_method(worker, NM("start"));
    }
}

// Polls every `period` seconds while `waiting()` holds, at most wait_bound s.
template <class Cond>
void bounded_wait(py::handle self, double period, Cond waiting, py::handle what) {
    const double t0 = monotonic();
    while (waiting()) {
        if (monotonic() - t0 >= wait_bound) {
            abandon_session(self, what);
            return;
        }
        nap(period);
    }
}

bool transcriber_present(py::handle self) { return !attr(self, NM("transcriber")).is_none(); }

// ---------------------------------------------------------------- sentences

// Entries are [text, position, finished]; a filler entry is ["", None, False].
py::object filler() { return rt::make_list({TXT(""), Py_None, Py_False}); }

bool atomic_value(PyObject* v) {
    return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v) ||
           PyFloat_CheckExact(v);
}

// Native fast path: get_sentences is the host's way to read a list that
// grows by an entry per sentence, so copying it must not cost a deepcopy.
// When each entry is a plain list of immutable values (the entries this
// module makes), a shallow copy of every entry is the same as deepcopy's;
// otherwise an empty handle leaves it to deepcopy.
py::object copy_entries(PyObject* list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = PyList_GET_ITEM(list, i);
        if (!PyList_CheckExact(e)) return py::object();
        const Py_ssize_t m = PyList_GET_SIZE(e);
        for (Py_ssize_t j = 0; j < m; ++j)
            if (!atomic_value(PyList_GET_ITEM(e, j))) return py::object();
    }
    rt::CollectorPause pause;
    py::object out = rt::steal(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* e = PyList_GET_ITEM(list, i);
        PyList_SET_ITEM(out.ptr(), i, rt::steal(PyList_GetSlice(e, 0, PyList_GET_SIZE(e))).release().ptr());
    }
    return out;
}

}  // namespace

// ================================================================ module functions

// def get_resource_path(relative_path):
py::object get_resource_path(Call& c) {
    py::object base;
    c.at(16);
    rt::try_except(
        [&] {
            c.at(17);
            base = attr(G(NM("sys")), NM("_MEIPASS"));
        },
        [&](py::handle) {
            c.at(19);
            base = rt::call_method(attr(G(NM("os")), NM("path")), NM("abspath"), TXT("."));
        });
    c.at(21);
    return rt::call_method(attr(G(NM("os")), NM("path")), NM("join"), base, c.arg(0));
}

// def generate_silence():
py::object generate_silence(Call& c) {
    c.at(25);
    py::object path = rt::call(G(NM("get_resource_path")), TXT("resources/silence.wav"));
    c.at(26);
    rt::call_method(G(NM("logging")), NM("info"), rt::concat({TXT("Loading the silence clip from "), path}));
    c.at(27);
    py::object opened = rt::call_method(G(NM("wave")), NM("open"), path, TXT("rb"));
    py::object silence;
    rt::with(opened, [&](py::handle clip) {
        c.at(28);
        py::object sample_width = rt::call_method(clip, NM("getsampwidth"));
        c.at(29);
        py::object frame_rate = rt::call_method(clip, NM("getframerate"));
        c.at(30);
        py::object channels = rt::call_method(clip, NM("getnchannels"));
        c.at(31);
        py::object count = rt::call_method(clip, NM("getnframes"));
        py::object frames = rt::call_method(clip, NM("readframes"), count);
        c.at(32);
        rt::call_method(G(NM("logging")), NM("info"), rt::concat({TXT("Silence clip sample width: "), sample_width}));
        c.at(33);
        rt::call_method(G(NM("logging")), NM("info"), rt::concat({TXT("Silence clip frame rate: "), frame_rate}));
        c.at(34);
        rt::call_method(G(NM("logging")), NM("info"),
                        rt::concat({TXT("Silence clip has "), channels, TXT(" channel(s)")}));
        c.at(35);
        silence = rt::call(G(NM("convert_audio")), frames, sample_width, frame_rate, channels);
    });
    c.at(36);
    return silence;
}

// ================================================================ NlsStreamTranscriber

// def __init__(self, app_keys, token, enabled):
py::object init(Call& c) {
    py::handle self = c.arg(0);
    c.at(40);
    set_attr(self, NM("app_keys"), c.arg(1));
    c.at(41);
    set_attr(self, NM("app_key"), rt::get(c.arg(1), TXT("zh"), TXT("")));
    c.at(42);
    set_attr(self, NM("token"), c.arg(2));
    c.at(43);
    set_attr(self, NM("enabled"), c.arg(3));
    c.at(44);
    set_attr(self, NM("service_url"), G(NM("SERVICE_URL")));
    c.at(45);
    set_attr(self, NM("transcriber"), Py_None);
    c.at(46);
    set_attr(self, NM("session_lock"), rt::call_method(G(NM("threading")), NM("Lock")));
    c.at(47);
    set_attr(self, NM("sentences"), rt::make_list({}));
    c.at(48);
    set_attr(self, NM("sentences_lock"), rt::call_method(G(NM("threading")), NM("Lock")));
    c.at(49);
    set_attr(self, NM("sentence_offset"), rt::int_of(0));
    c.at(50);
    set_attr(self, NM("sentence_listener"), Py_None);
    c.at(51);
    set_attr(self, NM("trigger_since"), Py_None);
    c.at(52);
    set_attr(self, NM("idle_since"), Py_None);
    c.at(54);
    py::object stamp = rt::call_method(now(), NM("strftime"), TXT("%Y%m%d_%H%M%S"));
    c.at(55);
    py::object file_name = rt::concat({TXT("nls_transcriber_"), stamp, TXT(".log")});
    c.at(56);
    set_attr(self, NM("logger"), rt::call(G(NM("create_logger")), TXT("NlsStreamTranscriber"), file_name));
    c.at(57);
    set_attr(self, NM("silence_audio"), rt::call(G(NM("generate_silence"))));
    c.at(59);
    py::object first = rt::call(attr(G(NM("threading")), NM("Thread")),
                                rt::kw(NM("target"), attr(self, NM("send_trigger"))), rt::kw(NM("daemon"), Py_True));
    c.at(60);
    rt::call_method(first, NM("start"));
    c.at(61);
    py::object second = rt::call(attr(G(NM("threading")), NM("Thread")),
                                 rt::kw(NM("target"), attr(self, NM("actively_close"))), rt::kw(NM("daemon"), Py_True));
    c.at(62);
    rt::call_method(second, NM("start"));
    return rt::none();
}

// def change_language(self, language):
py::object change_language(Call& c) {
    py::handle self = c.arg(0), language = c.arg(1);
    c.at(65);
    rt::with(attr(self, NM("session_lock")), [&] {
        c.at(66);
        py::object tr = attr(self, NM("transcriber"));
        if (!tr.is_none()) {
            c.at(67);
            rt::call_method(tr, NM("stop"));
            c.at(68);
            bounded_wait(self, 0.2, [&] { return transcriber_present(self); }, TXT("changing the language"));
        }
        c.at(69);
        py::object keys = attr(self, NM("app_keys"));
        set_attr(self, NM("app_key"), rt::get(keys, language, attr(self, NM("app_key"))));
        c.at(70);
        info(self, rt::concat({TXT("Recognition language set to "), language}));
    });
    return rt::none();
}

// def try_start(self):
py::object try_start(Call& c) {
    py::handle self = c.arg(0);
    c.at(74);
    rt::with(attr(self, NM("session_lock")), [&] {
        c.at(75);
        if (transcriber_present(self)) return;
        c.at(76);
        info(self, TXT("Opening a transcription session"));
        c.at(77);
        rt::call_method(self, NM("start"));
        c.at(78);
        bounded_wait(
            self, 0.01,
            [&] {
                py::object tr = attr(self, NM("transcriber"));
                return !tr.is_none() && !is_started(tr);
            },
            TXT("opening a session"));
        c.at(81);
        info(self, TXT("Transcription session start finished"));
    });
    return rt::none();
}

// def start(self, audio_format="pcm"):
py::object start(Call& c) {
    py::handle self = c.arg(0), audio_format = c.arg(1);
    // Each session numbers its sentences after every entry already listed, also
    // when the session before it ended without on_close.
    c.at(84);
    set_attr(self, NM("sentence_offset"), rt::int_of(rt::length(attr(self, NM("sentences")))));
    const long long serial = ++session_serial;
    py::object mark = rt::concat({session_mark_prefix(), rt::int_of(serial)});
    c.at(85);
    py::object cls = attr(G(NM("nls")), NM("NlsSpeechTranscriber"));
    // The library passes callback_args after the message of every callback
    // (alone to on_close); the session's mark travels that way.
    py::object callback_args = rt::make_list({});
    rt::append(callback_args, mark);
    c.at(86);
    py::object tr = rt::call(cls, rt::kw(NM("url"), attr(self, NM("service_url"))),
                             rt::kw(NM("token"), attr(self, NM("token"))),
                             rt::kw(NM("appkey"), attr(self, NM("app_key"))),
                             rt::kw(NM("on_sentence_begin"), attr(self, NM("on_sentence_begin"))),
                             rt::kw(NM("on_sentence_end"), attr(self, NM("on_sentence_end"))),
                             rt::kw(NM("on_start"), attr(self, NM("on_start"))),
                             rt::kw(NM("on_result_changed"), attr(self, NM("on_result_chg"))),
                             rt::kw(NM("on_completed"), attr(self, NM("on_completed"))),
                             rt::kw(NM("on_error"), attr(self, NM("on_error"))),
                             rt::kw(NM("on_close"), attr(self, NM("on_close"))),
                             rt::kw(NM("callback_args"), callback_args));
    set_attr(self, NM("transcriber"), tr);
    c.at(98);
    set_attr(tr, NM("started"), Py_False);
    set_attr(tr, NM("session_number"), mark);
    c.at(100);
    py::object ex = rt::dict_of({});
    rt::setitem(ex, NM("max_sentence_silence"), rt::int_of(1000));
    rt::setitem(ex, NM("disfluency"), py::bool_(true));
    return rt::call_method(attr(self, NM("transcriber")), NM("start"), rt::kw(NM("aformat"), audio_format),
                           rt::kw(NM("enable_intermediate_result"), Py_True),
                           rt::kw(NM("enable_punctuation_prediction"), Py_True), rt::kw(NM("ex"), ex));
}

// def on_start(self, message, *args):
py::object on_start(Call& c) {
    py::handle self = c.arg(0), message = c.arg(1);
    c.at(113);
    rt::try_except(
        [&] {
            c.at(114);
            info(self, rt::concat({TXT("Transcription session started: "), message}));
            if (from_older_session(self, c)) return ignore_late(self, NM("on_start"));
            c.at(115);
            set_attr(attr(self, NM("transcriber")), NM("started"), Py_True);
        },
        [&](py::handle e) {
            c.at(117);
            error_exc(self, TXT("Handling the session start failed"), e);
        });
    return rt::none();
}

// def on_error(self, message, *args):
py::object on_error(Call& c) {
    py::handle self = c.arg(0), message = c.arg(1);
    c.at(120);
    rt::try_except(
        [&] {
            c.at(121);
            error(self, rt::concat({TXT("Transcription error "), c.args(), TXT(": "), message}));
            c.at(122);
            py::object tr = attr(self, NM("transcriber"));
            if (tr.is_none()) return;
            if (from_older_session(self, c)) return ignore_late(self, NM("on_error"));
            c.at(123);
            set_attr(tr, NM("started"), Py_False);
            c.at(124);
            set_attr(self, NM("transcriber"), Py_None);
        },
        [&](py::handle e) {
            c.at(126);
            error_exc(self, TXT("Handling a transcription error failed"), e);
        });
    return rt::none();
}

// def stop(self):
py::object stop(Call& c) {
    py::handle self = c.arg(0);
    c.at(131);
    rt::with(attr(self, NM("session_lock")), [&] {
        c.at(132);
        rt::try_except(
            [&] {
                c.at(133);
                py::object tr = attr(self, NM("transcriber"));
                if (tr.is_none()) return;
                c.at(134);
                rt::call_method(tr, NM("stop"));
                c.at(135);
                bounded_wait(self, 0.2, [&] { return transcriber_present(self); }, TXT("closing the session"));
            },
            [&](py::handle e) {
                c.at(138);
                error_exc(self, TXT("Stopping the transcription session failed"), e);
            });
    });
    return rt::none();
}

// def stream_transcription(self, audio_data, extra_a, extra_b):
py::object stream_transcription(Call& c) {
    py::handle self = c.arg(0);
    c.at(142);
    rt::try_except(
        [&] {
            c.at(143);
            if (!rt::truth(attr(self, NM("enabled")))) return;
            c.at(144);
            info(self, rt::concat({TXT("Audio buffer received for "), c.arg(2), TXT(" / "), c.arg(3)}));
            c.at(145);
            rt::call_method(self, NM("_stream_transcription_"), c.arg(1), c.arg(2), c.arg(3));
        },
        [&](py::handle e) {
            c.at(147);
            info_exc(self, TXT("Streaming the audio buffer failed"), e);
        });
    return rt::none();
}

namespace {
void stamp_timers(py::handle self) {
    set_attr(self, NM("trigger_since"), now());
    set_attr(self, NM("idle_since"), now());
}

// Sends `data` in slices of 3200 bytes to the open session, re-reading the
// session for every slice; `pause` seconds after each slice (none when 0).
void send_slices(Call& c, py::handle self, py::handle data, double pause, int slice_line, int send_line,
                 int pause_line) {
    c.at(slice_line);
    const Py_ssize_t n = rt::length(data);
    for (Py_ssize_t i = 0; i < n; i += 3200) {
        c.at(slice_line);
        py::object chunk = rt::slice(data, i, i + 3200);
        if (!rt::is_exact_bytes(chunk)) chunk = rt::call(G(NM("bytes")), chunk);
        c.at(send_line);
        rt::call_method(attr(self, NM("transcriber")), NM("send_audio"), chunk);
        if (pause > 0) {
            c.at(pause_line);
            nap(pause);
        }
    }
}
}  // namespace

// def _stream_transcription_(self, audio_data, extra_a, extra_b):
py::object stream_transcription_inner(Call& c) {
    py::handle self = c.arg(0), audio = c.arg(1), extra_a = c.arg(2), extra_b = c.arg(3);
    c.at(151);
    set_attr(self, NM("trigger_since"), now());
    c.at(152);
    set_attr(self, NM("idle_since"), now());
    c.at(154);
    rt::call_method(self, NM("try_start"));
    c.at(156);
    rt::with(attr(self, NM("session_lock")), [&] {
        c.at(157);
        info(self, rt::concat({TXT("Sending audio for "), extra_a, TXT(" / "), extra_b}));
        c.at(158);
        stamp_timers(self);
        c.at(160);
        py::object tr = attr(self, NM("transcriber"));
        if (tr.is_none() || !is_started(tr)) {
            c.at(161);
            error(self, TXT("No transcription session is started; the audio buffer is not sent"));
            return;
        }
        send_slices(c, self, audio, 0.006, 164, 166, 167);
        c.at(169);
        info(self, rt::concat({TXT("Audio sent for "), extra_a, TXT(" / "), extra_b}));
        c.at(171);
        stamp_timers(self);
    });
    return rt::none();
}

namespace {
// The payload mapping of a service message.
py::object payload_of(py::handle message) {
    py::object parsed = rt::call_method(G(NM("json")), NM("loads"), message);
    return rt::get_or(parsed, NM("payload"), [] { return rt::dict_of({}); });
}

// The session-local index of a sentence number; false (with an error line)
// when it is below 0, which designates no entry of this session.
bool local_index(py::handle self, py::handle number, py::object& out) {
    out = rt::sub(number, 1);
    if (rt::lt(out, 0)) {
        error(self, rt::concat({TXT("Sentence number "), number, TXT(" is below 1; nothing is written")}));
        return false;
    }
    return true;
}
}  // namespace

// def on_sentence_begin(self, message, *args):
py::object on_sentence_begin(Call& c) {
    py::handle self = c.arg(0), message = c.arg(1);
    c.at(183);
    rt::try_except(
        [&] {
            if (from_older_session(self, c)) return ignore_late(self, NM("on_sentence_begin"));
            c.at(184);
            py::object payload = payload_of(message);
            c.at(185);
            py::object number = rt::get(payload, NM("index"), Py_None);
            c.at(186);
            if (number.is_none()) return;
            py::object index;
            if (!local_index(self, number, index)) return;
            c.at(187);
            rt::call_method(self, NM("update_sentences"), index, TXT(""));
        },
        [&](py::handle e) {
            c.at(190);
            error_exc(self, TXT("Handling a sentence begin failed"), e);
        });
    return rt::none();
}

// def on_sentence_end(self, message, *args):
py::object on_sentence_end(Call& c) {
    py::handle self = c.arg(0), message = c.arg(1);
    c.at(194);
    rt::try_except(
        [&] {
            if (from_older_session(self, c)) return ignore_late(self, NM("on_sentence_end"));
            c.at(195);
            py::object payload = payload_of(message);
            c.at(196);
            py::object number = rt::get(payload, NM("index"), Py_None);
            py::object text = rt::get(payload, NM("result"), TXT(""));
            py::object index;
            c.at(197);
            if (!number.is_none() && local_index(self, number, index)) {
                c.at(199);
                rt::call_method(self, NM("update_sentences"), index, text, Py_True);
                c.at(200);
                py::object pos = rt::add(index, attr(self, NM("sentence_offset")));
                rt::call_method(logger_of(self), NM("info"), TXT("Sentence %s finished: %s"), index,
                                shown_text(self, rt::getitem(attr(self, NM("sentences")), pos)));
                c.at(201);
                py::object listener = attr(self, NM("sentence_listener"));
                if (!listener.is_none()) {
                    c.at(202);
                    py::object at = rt::add(index, attr(self, NM("sentence_offset")));
                    rt::call_method(listener, NM("sentence_finished"), at);
                }
            }
            c.at(204);
            py::object next = rt::get(payload, NM("stash_result"), Py_None);
            if (next.is_none()) return;
            c.at(206);
            py::object next_text = rt::get(next, NM("text"), TXT(""));
            c.at(207);
            py::object next_number = rt::get(next, NM("sentenceId"), rt::int_of(0));
            c.at(208);
            if (!rt::ne(next_text, TXT(""))) return;
            py::object next_index;
            if (!local_index(self, next_number, next_index)) return;
            c.at(209);
            rt::call_method(self, NM("update_sentences"), next_index, next_text);
        },
        [&](py::handle e) {
            c.at(211);
            error_exc(self, TXT("Handling a sentence end failed"), e);
        });
    c.at(213);
    info(self, TXT("Sentence end handled"));
    return rt::none();
}

// def on_result_chg(self, message, *args):
py::object on_result_chg(Call& c) {
    py::handle self = c.arg(0), message = c.arg(1);
    c.at(218);
    rt::try_except(
        [&] {
            if (from_older_session(self, c)) return ignore_late(self, NM("on_result_chg"));
            c.at(219);
            py::object payload = payload_of(message);
            c.at(220);
            py::object number = rt::get(payload, NM("index"), Py_None);
            py::object text = rt::get(payload, NM("result"), TXT(""));
            c.at(221);
            if (number.is_none()) return;
            py::object index;
            if (!local_index(self, number, index)) return;
            c.at(223);
            rt::call_method(self, NM("update_sentences"), index, text);
        },
        [&](py::handle e) {
            c.at(226);
            error_exc(self, TXT("Handling an intermediate result failed"), e);
        });
    return rt::none();
}

// def on_completed(self, message, *args):
py::object on_completed(Call& c) {
    py::handle self = c.arg(0), message = c.arg(1);
    c.at(230);
    rt::try_except(
        [&] {
            if (from_older_session(self, c)) return ignore_late(self, NM("on_completed"));
            c.at(231);
            set_attr(self, NM("trigger_since"), Py_None);
            set_attr(self, NM("idle_since"), Py_None);
            c.at(232);
            info(self, rt::call_method(TXT("Transcription completed {} {}"), NM("format"), rt::str_of(c.args()),
                                       rt::str_of(message)));
            c.at(233);
            py::object tr = attr(self, NM("transcriber"));
            if (!tr.is_none()) set_attr(tr, NM("started"), Py_False);
            c.at(235);
            set_attr(self, NM("transcriber"), Py_None);
        },
        [&](py::handle e) {
            c.at(237);
            error(self, rt::concat({TXT("Handling the completion failed: "), e}));
        });
    return rt::none();
}

// def on_close(self, *args):
py::object on_close(Call& c) {
    py::handle self = c.arg(0);
    c.at(241);
    info(self, TXT("Transcription connection closed"));
    c.at(242);
    rt::try_except(
        [&] {
            if (from_older_session(self, c)) return ignore_late(self, NM("on_close"));
            c.at(243);
            set_attr(self, NM("trigger_since"), Py_None);
            set_attr(self, NM("idle_since"), Py_None);
            c.at(244);
            py::object tr = attr(self, NM("transcriber"));
            if (!tr.is_none()) set_attr(tr, NM("started"), Py_False);
            c.at(245);
            set_attr(self, NM("transcriber"), Py_None);
            c.at(246);
            py::object sentences = attr(self, NM("sentences"));
            if (rt::length(sentences) == 0) return;
            c.at(247);
            set_attr(self, NM("sentence_offset"), rt::int_of(rt::length(sentences)));
            c.at(248);
            nap(0.01);
            c.at(249);
            py::object listener = attr(self, NM("sentence_listener"));
            if (listener.is_none()) return;
            py::object last = rt::getitem(sentences, rt::int_of(-1));
            if (rt::truth(rt::getitem(last, rt::int_of(2)))) return;
            c.at(250);
            rt::setitem(last, rt::int_of(2), Py_True);
            c.at(251);
            py::object pos = rt::sub(attr(self, NM("sentence_offset")), 1);
            rt::call_method(listener, NM("sentence_finished"), pos);
        },
        [&](py::handle e) {
            c.at(254);
            error(self, rt::concat({TXT("Closing off the session failed: "), e}));
            c.at(255);
            info(self, rt::call_method(G(NM("traceback")), NM("format_exc")));
        });
    return rt::none();
}

// def update_sentences(self, index, text, final=False):
py::object update_sentences(Call& c) {
    py::handle self = c.arg(0), index = c.arg(1), text = c.arg(2), final = c.arg(3);
    if (rt::is_int(index) && rt::lt(index, 0)) {
        error(self, rt::concat({TXT("Sentence index "), index, TXT(" is below 0; nothing is written")}));
        return rt::none();
    }
    c.at(261);
    rt::with(attr(self, NM("sentences_lock")), [&] {
        c.at(262);
        py::object position = rt::add(index, attr(self, NM("sentence_offset")));
        py::object sentences = attr(self, NM("sentences"));
        c.at(263);
        bool short_of = rt::le(rt::length(sentences), position);
        // A far position appends many fillers at once; a plain list runs no
        // Python code meanwhile. Most events append none.
        std::optional<rt::CollectorPause> pause;
        if (short_of && rt::is_exact_list(sentences)) pause.emplace();
        while (short_of) {
            c.at(264);
            rt::append(sentences, filler());
            short_of = rt::le(rt::length(sentences), position);
        }
        c.at(265);
        py::object entry = rt::getitem(sentences, position);
        rt::setitem(entry, 0, text);
        rt::setitem(entry, 1, position);
        rt::setitem(entry, 2, final);
    });
    return rt::none();
}

// def get_sentences(self):
py::object get_sentences(Call& c) {
    py::handle self = c.arg(0);
    py::object result;
    c.at(270);
    rt::with(attr(self, NM("sentences_lock")), [&] {
        c.at(271);
        py::object sentences = attr(self, NM("sentences"));
        if (rt::is_exact_list(sentences)) result = copy_entries(sentences.ptr());
        if (!result) result = rt::call_method(G(NM("copy")), NM("deepcopy"), sentences);
    });
    c.at(272);
    return result;
}

// def send_trigger(self):
py::object send_trigger(Call& c) {
    py::handle self = c.arg(0);
    while (true) {
        c.at(276);
        nap(0.1);
        c.at(277);
        {
            py::object since = attr(self, NM("trigger_since"));
            if (since.is_none()) continue;
            c.at(278);
            py::object age = rt::sub(now(), since);
            py::object delay = rt::add(rt::mul(rt::int_of(2), G(NM("TRIGGER_DELAY_BASE"))), rt::float_of(0.1));
            py::object limit = rt::call(G(NM("timedelta")), rt::kw(NM("seconds"), delay));
            if (rt::lt(age, limit)) continue;
        }
        c.at(279);
        info(self, TXT("No audio for a while; sending silence to keep the session alive"));
        c.at(280);
        rt::try_except(
            [&] {
                c.at(281);
                rt::with(attr(self, NM("session_lock")), [&] {
                    c.at(282);
                    py::object tr = attr(self, NM("transcriber"));
                    if (!tr.is_none() && is_started(tr))
                        send_slices(c, self, attr(self, NM("silence_audio")), 0, 283, 284, 284);
                });
                c.at(285);
                set_attr(self, NM("trigger_since"), Py_None);
            },
            [&](py::handle e) {
                c.at(287);
                error(self, rt::concat({TXT("Sending silence failed: "), e}));
            });
        c.at(288);
        info(self, TXT("Silence trigger handled"));
        c.at(289);
        nap(3);
    }
    return rt::none();
}

// def actively_close(self):
py::object actively_close(Call& c) {
    py::handle self = c.arg(0);
    while (true) {
        c.at(302);
        nap(1);
        c.at(303);
        {
            py::object since = attr(self, NM("idle_since"));
            if (since.is_none()) continue;
            c.at(304);
            py::object age = rt::sub(now(), since);
            py::object limit = rt::call(G(NM("timedelta")), rt::kw(NM("seconds"), rt::int_of(6)));
            if (rt::lt(age, limit)) continue;
        }
        c.at(305);
        rt::try_except(
            [&] {
                c.at(306);
                info(self, TXT("No audio for 6 s; closing the transcription session"));
                c.at(307);
                set_attr(self, NM("trigger_since"), Py_None);
                c.at(308);
                rt::call_method(self, NM("stop"));
                c.at(309);
                set_attr(self, NM("idle_since"), Py_None);
            },
            [&](py::handle e) {
                c.at(311);
                error(self, rt::concat({TXT("Closing the idle session failed: "), e}));
            });
        c.at(313);
        nap(3);
    }
    return rt::none();
}

// def set_tarnwick_list(self, words):
py::object set_tarnwick_list(Call& c) {
    c.at(317);
    info(c.arg(0), TXT("Vocabulary list received; the transcription session is left unchanged"));
    return rt::none();
}

namespace {

#define SOLLERIN_METHOD(var, name, line, fn, star) \
    const rt::FuncSpec var{name, "tessaly_lib.voice_dictation.sollerin.NlsStreamTranscriber." name, line, fn, star}

SOLLERIN_METHOD(init_spec, "__init__", 39, init, false);
SOLLERIN_METHOD(change_language_spec, "change_language", 64, change_language, false);
SOLLERIN_METHOD(try_start_spec, "try_start", 73, try_start, false);
SOLLERIN_METHOD(start_spec, "start", 83, start, false);
SOLLERIN_METHOD(on_start_spec, "on_start", 112, on_start, true);
SOLLERIN_METHOD(on_error_spec, "on_error", 119, on_error, true);
SOLLERIN_METHOD(stop_spec, "stop", 130, stop, false);
SOLLERIN_METHOD(stream_transcription_spec, "stream_transcription", 141, stream_transcription, false);
SOLLERIN_METHOD(stream_inner_spec, "_stream_transcription_", 150, stream_transcription_inner, false);
SOLLERIN_METHOD(on_sentence_begin_spec, "on_sentence_begin", 182, on_sentence_begin, true);
SOLLERIN_METHOD(on_sentence_end_spec, "on_sentence_end", 193, on_sentence_end, true);
SOLLERIN_METHOD(on_result_chg_spec, "on_result_chg", 217, on_result_chg, true);
SOLLERIN_METHOD(on_completed_spec, "on_completed", 229, on_completed, true);
SOLLERIN_METHOD(on_close_spec, "on_close", 240, on_close, true);
SOLLERIN_METHOD(update_sentences_spec, "update_sentences", 260, update_sentences, false);
SOLLERIN_METHOD(get_sentences_spec, "get_sentences", 269, get_sentences, false);
SOLLERIN_METHOD(send_trigger_spec, "send_trigger", 274, send_trigger, false);
SOLLERIN_METHOD(actively_close_spec, "actively_close", 300, actively_close, false);
SOLLERIN_METHOD(set_tarnwick_list_spec, "set_tarnwick_list", 316, set_tarnwick_list, false);

const rt::FuncSpec get_resource_path_spec{"get_resource_path", "tessaly_lib.voice_dictation.sollerin.get_resource_path",
                                          15, get_resource_path};
const rt::FuncSpec generate_silence_spec{"generate_silence", "tessaly_lib.voice_dictation.sollerin.generate_silence", 24,
                                         generate_silence};

py::object make_transcriber_class() {
    auto m = [](const rt::FuncSpec& s, std::initializer_list<py::handle> params, py::object defaults = py::object()) {
        return rt::make_function(s, params, std::move(defaults));
    };
    py::object f_init = m(init_spec, {NM("self"), NM("app_keys"), NM("token"), NM("enabled")});
    py::object f_change = m(change_language_spec, {NM("self"), NM("language")});
    py::object f_try = m(try_start_spec, {NM("self")});
    py::object f_start = m(start_spec, {NM("self"), NM("audio_format")}, rt::make_tuple({TXT("pcm")}));
    py::object f_on_start = m(on_start_spec, {NM("self"), NM("message")});
    py::object f_on_error = m(on_error_spec, {NM("self"), NM("message")});
    py::object f_stop = m(stop_spec, {NM("self")});
    py::object f_stream = m(stream_transcription_spec, {NM("self"), NM("audio_data"), NM("extra_a"), NM("extra_b")});
    py::object f_inner = m(stream_inner_spec, {NM("self"), NM("audio_data"), NM("extra_a"), NM("extra_b")});
    py::object f_begin = m(on_sentence_begin_spec, {NM("self"), NM("message")});
    py::object f_end = m(on_sentence_end_spec, {NM("self"), NM("message")});
    py::object f_chg = m(on_result_chg_spec, {NM("self"), NM("message")});
    py::object f_completed = m(on_completed_spec, {NM("self"), NM("message")});
    py::object f_close = m(on_close_spec, {NM("self")});
    py::object f_update = m(update_sentences_spec, {NM("self"), NM("index"), NM("text"), NM("final")},
                            rt::make_tuple({py::bool_(false)}));
    py::object f_get = m(get_sentences_spec, {NM("self")});
    py::object f_trigger = m(send_trigger_spec, {NM("self")});
    py::object f_close_idle = m(actively_close_spec, {NM("self")});
    py::object f_tarnwick = m(set_tarnwick_list_spec, {NM("self"), NM("words")});
    return rt::make_class(NM("NlsStreamTranscriber"), {
                                                          {NM("__init__"), f_init},
                                                          {NM("change_language"), f_change},
                                                          {NM("try_start"), f_try},
                                                          {NM("start"), f_start},
                                                          {NM("on_start"), f_on_start},
                                                          {NM("on_error"), f_on_error},
                                                          {NM("stop"), f_stop},
                                                          {NM("stream_transcription"), f_stream},
                                                          {NM("_stream_transcription_"), f_inner},
                                                          {NM("on_sentence_begin"), f_begin},
                                                          {NM("on_sentence_end"), f_end},
                                                          {NM("on_result_chg"), f_chg},
                                                          {NM("on_completed"), f_completed},
                                                          {NM("on_close"), f_close},
                                                          {NM("update_sentences"), f_update},
                                                          {NM("get_sentences"), f_get},
                                                          {NM("send_trigger"), f_trigger},
                                                          {NM("actively_close"), f_close_idle},
                                                          {NM("set_tarnwick_list"), f_tarnwick},
                                                      });
}

// ---------------------------------------------------------------- module body

void body(Call& c) {
    c.at(2);
    rt::set_global(NM("time"), rt::import(NM("time")));
    rt::set_global(NM("math"), rt::import(NM("math")));
    c.at(3);
    rt::set_global(NM("datetime"), rt::import_from(NM("datetime"), NM("datetime")));
    rt::set_global(NM("timedelta"), rt::import_from(NM("datetime"), NM("timedelta")));
    c.at(4);
    for (py::handle name : {NM("sys"), NM("json"), NM("wave")}) rt::set_global(name, rt::import(name));
    c.at(5);
    for (py::handle name : {NM("copy"), NM("string")}) rt::set_global(name, rt::import(name));
    c.at(6);
    for (py::handle name : {NM("nls"), NM("traceback")}) rt::set_global(name, rt::import(name));
    c.at(7);
    for (py::handle name : {NM("threading"), NM("logging"), NM("os")}) rt::set_global(name, rt::import(name));
    c.at(8);
    rt::set_global(NM("TRIGGER_DELAY_BASE"), rt::import_from(NM("dictation_config"), NM("TRIGGER_DELAY_BASE")));
    c.at(9);
    rt::set_global(NM("create_logger"), rt::import_from(NM("log_setup"), NM("create_logger")));
    c.at(10);
    rt::set_global(NM("convert_audio"), rt::import_from(NM("audio_convert"), NM("convert_audio")));
    c.at(13);
    rt::set_global(NM("SERVICE_URL"), TXT("wss://nls-gateway.cn-shanghai.aliyuncs.com/ws/v1"));
    c.at(15);
    rt::set_global(NM("get_resource_path"), rt::make_function(get_resource_path_spec, {NM("relative_path")}));
    c.at(24);
    rt::set_global(NM("generate_silence"), rt::make_function(generate_silence_spec, {}));
    c.at(38);
    rt::set_global(NM("NlsStreamTranscriber"), make_transcriber_class());
}

// The builtin the module calls: the bytes constructor, for slices of buffers
// that are not bytes already.
py::object used_builtins() { return rt::make_tuple({NM("bytes")}); }

}  // namespace

const rt::ModuleInfo module_info{"sollerin", "tessaly_lib.voice_dictation.sollerin",
                                 "tessaly_lib/voice_dictation/sollerin.py", body, used_builtins};

}  // namespace sollerin

RT_MODULE(sollerin, sollerin::module_info)
