// tessaly_lib.voice_dictation.vessamor: the client side of a Xun Fei
// real-time dictation over one WebSocket connection per audio file. The host
// owns the client and its loop; this module signs the connection URL, sends
// the audio file frame by frame from a worker thread, reports the service's
// replies and rewrites audio files at 16000 Hz.
#include "runtime.hpp"

namespace vessamor {

using rt::Call;
using rt::G;

namespace {

// The library functions as the body imported them: native paths below stand
// in for their calls while the globals still hold them.
rt::Original imported_urlencode;
rt::Original imported_loads;

// ---------------------------------------------------------------- service texts

// The service's published interface fixes these; they are kept in one place
// so that the signed text, the query and the frames cannot drift apart.
py::handle text_encoding() { return TXT("utf-8"); }
py::handle code_key() { return TXT("code"); }
py::handle sid_key() { return TXT("sid"); }
py::handle message_key() { return TXT("message"); }
py::handle data_key() { return TXT("data"); }
py::handle result_key() { return TXT("result"); }
py::handle words_key() { return TXT("ws"); }

// base64.b64encode(raw).decode(encoding=<encoding>)
py::object b64_text(py::handle raw) {
    return rt::decode(rt::call_method(G(NM("base64")), NM("b64encode"), raw), text_encoding());
}

// ---------------------------------------------------------------- Ws_Param

// def __init__(self, app_id, api_key, api_secret, audio_file=None):
py::object ws_param_init(Call& c) {
    py::handle self = c.arg(0);
    c.at(46);
    rt::setattr(self, NM("app_id"), c.arg(1));
    c.at(47);
    rt::setattr(self, NM("api_key"), c.arg(2));
    c.at(48);
    rt::setattr(self, NM("api_secret"), c.arg(3));
    c.at(49);
    rt::setattr(self, NM("audio_file"), c.arg(4));

    c.at(52);
    rt::setattr(self, NM("common_args"), rt::dict_of({{TXT("app_id"), rt::getattr(self, NM("app_id"))}}));

    c.at(54);
    rt::setattr(self, NM("business_args"),
                rt::dict_of({{TXT("domain"), TXT("iat")},
                             {TXT("language"), TXT("zh_cn")},
                             {TXT("accent"), TXT("mandarin")},
                             {TXT("dwa"), TXT("wpgs")},
                             {TXT("vad_eos"), rt::int_of(10000)}}));
    return rt::none();
}

// Native fast path: urlencode(query). While the global is the function the
// body imported, a query of plain texts (the one create_url makes, unless the
// host's date formatter hands back something else) is encoded here, as that
// function encodes it; anything else is the call as it stands.
py::object encode_query(py::handle fn, py::handle query) {
    if (imported_urlencode.is(fn))
        if (py::object text = rt::form_urlencode(query)) return text;
    return rt::call(fn, query);
}

// (end of the native fast path)

// def create_url(self):
py::object create_url(Call& c) {
    py::handle self = c.arg(0);
    c.at(62);
    py::object url = py::reinterpret_borrow<py::object>(TXT("wss://ws-api.xfyun.cn/v2/iat"));

    // One reading of the clock serves the signed text and the query alike.
    c.at(63);
    py::object now = rt::call_method(G(NM("datetime")), NM("now"));
    c.at(64);
    py::object formatter = G(NM("format_date_time"));
    py::object to_seconds = G(NM("mktime"));
    py::object seconds = rt::call(to_seconds, rt::call_method(now, NM("timetuple")));
    py::object date = rt::call(formatter, seconds);

    c.at(67);
    py::object origin = py::reinterpret_borrow<py::object>(TXT("host: ws-api.xfyun.cn\n"));
    c.at(68);
    rt::iadd(origin, rt::add(rt::add(TXT("date: "), date), TXT("\n")));
    c.at(69);
    rt::iadd(origin, TXT("GET /v2/iat HTTP/1.1"));

    // hmac.new(...).digest(): the function is found before its arguments are
    // made, as the interpreter finds it.
    c.at(71);
    py::object hmac_new = rt::getattr(G(NM("hmac")), NM("new"));
    py::object key = rt::encode(rt::getattr(self, NM("api_secret")), text_encoding());
    py::object msg = rt::encode(origin, text_encoding());
    c.at(72);
    py::object algorithm = rt::getattr(G(NM("hashlib")), NM("sha256"));
    c.at(71);
    py::object mac = rt::call(hmac_new, key, msg, rt::kw(NM("digestmod"), algorithm));
    c.at(72);
    py::object digest = rt::call_method(mac, NM("digest"));
    c.at(73);
    py::object signature = b64_text(digest);

    c.at(76);
    py::object api_key = rt::getattr(self, NM("api_key"));
    c.at(75);
    py::object auth_origin = rt::concat({TXT("api_key=\""), api_key,
                                         TXT("\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", "
                                             "signature=\""),
                                         signature, TXT("\"")});
    // base64.b64encode(auth_origin.encode(...)): found before its argument is made.
    c.at(77);
    py::object b64encode = rt::getattr(G(NM("base64")), NM("b64encode"));
    py::object encoded = rt::call(b64encode, rt::encode(auth_origin, text_encoding()));
    py::object authorization = rt::decode(encoded, text_encoding());

    c.at(80);
    py::object query = rt::dict_of(
        {{TXT("authorization"), authorization}, {TXT("date"), date}, {TXT("host"), TXT("ws-api.xfyun.cn")}});

    c.at(85);
    py::object head = rt::add(url, TXT("?"));
    return rt::add(head, encode_query(G(NM("urlencode")), query));
}

const rt::FuncSpec ws_param_init_spec{"__init__", "tessaly_lib.voice_dictation.vessamor.Ws_Param.__init__", 45,
                                      ws_param_init};
const rt::FuncSpec create_url_spec{"create_url", "tessaly_lib.voice_dictation.vessamor.Ws_Param.create_url", 60,
                                   create_url};

// ---------------------------------------------------------------- reply and connection callbacks

py::handle reply_head() { return TXT("Dictation reply for session "); }

// Native fast path: the reply's text is read with json.loads(message) at
// each step, as the Python reads it; json.loads is found anew each time.
// While it is the library's own function and the message an exact str or
// bytes (whose methods nobody can replace), its result depends on the text
// alone, so the first parse serves the later steps of the same call: the
// values read are the same, and so are the step and line of a failing parse
// (the first). Any other json.loads, or message, is called at every step.
class Reply {
public:
    explicit Reply(py::handle message)
        : message_(message), plain_(rt::is_exact_str(message) || rt::is_exact_bytes(message)) {}

    // json.loads(message)
    py::object parse() {
        py::object loads = rt::getattr(G(NM("json")), NM("loads"));
        if (!plain_ || !imported_loads.is(loads)) return rt::call(loads, message_);
        if (!parsed_) parsed_ = rt::call(loads, message_);
        return parsed_;
    }

private:
    py::handle message_;
    bool plain_;
    py::object parsed_;
};

// (end of the native fast path)

// def on_message(ws, message):
py::object on_message(Call& c) {
    Reply reply_text(c.arg(1));
    rt::try_except(
        [&] {
            c.at(96);
            py::object code = rt::getitem(reply_text.parse(), code_key());
            c.at(97);
            py::object sid = rt::getitem(reply_text.parse(), sid_key());
            c.at(98);
            if (rt::ne(code, 0)) {
                c.at(99);
                py::object err = rt::getitem(reply_text.parse(), message_key());
                // print(...) is found before the line it writes is made.
                c.at(100);
                py::object print = G(NM("print"));
                rt::call(print, rt::concat({reply_head(), sid, TXT(" failed: "), err, TXT("; code "), code}));
            } else {
                c.at(103);
                py::object reply = reply_text.parse();
                py::object words =
                    rt::getitem(rt::getitem(rt::getitem(reply, data_key()), result_key()), words_key());
                c.at(109);
                py::object print = G(NM("print"));
                // The recognised words are Chinese: keep them readable in the line.
                py::object dumped = rt::call_method(G(NM("json")), NM("dumps"), words,
                                                    rt::kw(NM("ensure_ascii"), rt::boolean(false)));
                rt::call(print, rt::concat({reply_head(), sid, TXT(" succeeded: "), dumped}));
            }
        },
        [&](py::handle e) {
            c.at(111);
            rt::call(G(NM("print")), TXT("Could not read a dictation reply:"), e);
        });
    return rt::none();
}

// def on_error(ws, error):
py::object on_error(Call& c) {
    c.at(117);
    rt::call(G(NM("print")), TXT("Dictation connection error:"), c.arg(1));
    return rt::none();
}

// def on_close(ws, close_code, close_text):
py::object on_close(Call& c) {
    c.at(122);
    rt::call(G(NM("print")), TXT("Dictation connection closed"));
    return rt::none();
}

const rt::FuncSpec on_message_spec{"on_message", "tessaly_lib.voice_dictation.vessamor.on_message", 94, on_message};
const rt::FuncSpec on_error_spec{"on_error", "tessaly_lib.voice_dictation.vessamor.on_error", 116, on_error};
const rt::FuncSpec on_close_spec{"on_close", "tessaly_lib.voice_dictation.vessamor.on_close", 121, on_close};

// ---------------------------------------------------------------- frame sender

constexpr long long kFrameSize = 12800;  // bytes per read, one frame each
constexpr double kFrameInterval = 0.04;  // seconds after a first or middle frame

// {"status": <status>, "format": ..., "audio": <audio text>, "encoding": ...}
py::object data_object(long long status, py::handle audio) {
    return rt::dict_of({{TXT("status"), rt::int_of(status)},
                        {TXT("format"), TXT("audio/L16;rate=16000")},
                        {TXT("audio"), audio},
                        {TXT("encoding"), TXT("raw")}});
}

// {"data": <data object>}
py::object data_frame(long long status, py::handle audio) {
    return rt::dict_of({{data_key(), data_object(status, audio)}});
}

py::object send_text(Call& c, py::handle text) { return rt::call_method(c.free(0), NM("send"), text); }

py::object dumps(py::handle frame) { return rt::call_method(G(NM("json")), NM("dumps"), frame); }

// def run(*args):  (inner function of on_open; closure: ws)
py::object run(Call& c) {
    c.at(128);
    py::object frame_size = rt::int_of(kFrameSize);
    c.at(129);
    py::object frame_interval = rt::float_of(kFrameInterval);
    c.at(130);
    py::object status = G(NM("FRAME_STATUS_FIRST"));

    // open(...) is found before its arguments are made.
    c.at(132);
    py::object open = G(NM("open"));
    py::object path = rt::getattr(G(NM("ws_param")), NM("audio_file"));
    py::object file = rt::call(open, path, TXT("rb"));
    rt::with(file, [&](py::handle fp) {
        for (;;) {
            c.at(134);
            py::object buf = rt::call_method(fp, NM("read"), frame_size);
            c.at(136);
            if (!rt::truth(buf)) {
                c.at(137);
                status = G(NM("FRAME_STATUS_LAST"));
            }

            c.at(141);
            if (rt::equal(status, G(NM("FRAME_STATUS_FIRST")))) {
                // The bound parameters are read now, so the host's last changes go out.
                c.at(143);
                py::object common = rt::getattr(G(NM("ws_param")), NM("common_args"));
                c.at(144);
                py::object business = rt::getattr(G(NM("ws_param")), NM("business_args"));
                c.at(146);
                py::object audio = b64_text(buf);
                c.at(145);
                py::object data = data_object(0, audio);
                c.at(143);
                py::object frame =
                    rt::dict_of({{TXT("common"), common}, {TXT("business"), business}, {data_key(), data}});
                c.at(148);
                py::object text = dumps(frame);
                c.at(149);
                send_text(c, text);
                c.at(150);
                status = G(NM("FRAME_STATUS_CONTINUE"));
            } else {
                c.at(152);
                if (rt::equal(status, G(NM("FRAME_STATUS_CONTINUE")))) {
                    c.at(154);
                    py::object audio = b64_text(buf);
                    c.at(153);
                    py::object frame = data_frame(1, audio);
                    c.at(156);
                    send_text(c, dumps(frame));
                } else {
                    c.at(158);
                    if (rt::equal(status, G(NM("FRAME_STATUS_LAST")))) {
                        c.at(159);
                        rt::call(G(NM("print")), TXT("Audio complete, sending the last frame; final read:"), buf);
                        c.at(161);
                        py::object audio = b64_text(buf);
                        c.at(160);
                        py::object frame = data_frame(2, audio);
                        c.at(163);
                        send_text(c, dumps(frame));
                        // Leave the service time for its last replies before the close.
                        c.at(164);
                        rt::call_method(G(NM("time")), NM("sleep"), rt::int_of(1));
                        c.at(132);
                        return;
                    }
                }
            }
            c.at(167);
            rt::call(G(NM("print")), TXT("Audio frame sent"));
            c.at(168);
            rt::call_method(G(NM("time")), NM("sleep"), frame_interval);
        }
    });
    c.at(169);
    rt::call_method(c.free(0), NM("close"));
    return rt::none();
}

const rt::FuncSpec run_spec{"run", "tessaly_lib.voice_dictation.vessamor.on_open.run", 127, run,
                            /*star_args=*/true};

// def on_open(ws):
py::object on_open(Call& c) {
    c.at(126);
    rt::Scope scope({NM("ws")});
    scope.set(0, c.arg(0));
    c.at(127);
    py::object worker = rt::make_function(run_spec, {}, py::object(), scope.tuple());
    c.at(171);
    rt::call_method(G(NM("thread")), NM("start_new_thread"), worker, rt::make_tuple({}));
    return rt::none();
}

const rt::FuncSpec on_open_spec{"on_open", "tessaly_lib.voice_dictation.vessamor.on_open", 126, on_open};

// ---------------------------------------------------------------- audio files

// def check_sample_rate(audio_path):
py::object check_sample_rate(Call& c) {
    c.at(177);
    py::object info = rt::call(G(NM("mediainfo")), c.arg(0));
    // print(...) is found before the line it writes is made.
    c.at(178);
    py::object print = G(NM("print"));
    py::object rate = rt::getitem(info, TXT("sample_rate"));
    rt::call(print, rt::concat({TXT("The audio file's sample rate is "), rate, TXT(" Hz")}));
    return rt::none();
}

// def convert_sample_rate(audio_path):
py::object convert_sample_rate(Call& c) {
    py::handle audio_path = c.arg(0);
    c.at(181);
    py::object audio = rt::call_method(G(NM("AudioSegment")), NM("from_file"), audio_path);
    c.at(182);
    audio = rt::call_method(audio, NM("set_frame_rate"), rt::int_of(16000));
    c.at(183);
    rt::call_method(audio, NM("export"), audio_path, rt::kw(NM("format"), TXT("wav")));
    return rt::none();
}

const rt::FuncSpec check_sample_rate_spec{"check_sample_rate", "tessaly_lib.voice_dictation.vessamor.check_sample_rate",
                                          176, check_sample_rate};
const rt::FuncSpec convert_sample_rate_spec{
    "convert_sample_rate", "tessaly_lib.voice_dictation.vessamor.convert_sample_rate", 180, convert_sample_rate};

// ---------------------------------------------------------------- module body

void body(Call& c) {
    c.at(26);
    rt::set_global(NM("datetime"), rt::import_from(NM("datetime"), NM("datetime")));
    c.at(27);
    rt::set_global(NM("hashlib"), rt::import(NM("hashlib")));
    c.at(28);
    rt::set_global(NM("base64"), rt::import(NM("base64")));
    c.at(29);
    rt::set_global(NM("hmac"), rt::import(NM("hmac")));
    c.at(30);
    py::object json = rt::import(NM("json"));
    if (py::object loads = rt::getattr(json, NM("loads"), py::handle())) imported_loads.record(loads);
    rt::set_global(NM("json"), json);
    c.at(31);
    py::object urlencode = rt::import_from(NM("urllib.parse"), NM("urlencode"));
    imported_urlencode.record(urlencode);
    rt::set_global(NM("urlencode"), urlencode);
    c.at(32);
    rt::set_global(NM("time"), rt::import(NM("time")));
    c.at(34);
    rt::set_global(NM("format_date_time"), rt::import_from(NM("wsgiref.handlers"), NM("format_date_time")));
    c.at(35);
    rt::set_global(NM("datetime"), rt::import_from(NM("datetime"), NM("datetime")));
    c.at(36);
    rt::set_global(NM("mktime"), rt::import_from(NM("time"), NM("mktime")));
    c.at(37);
    rt::set_global(NM("thread"), rt::import(NM("_thread")));

    c.at(39);
    rt::set_global(NM("FRAME_STATUS_FIRST"), rt::int_of(0));
    c.at(40);
    rt::set_global(NM("FRAME_STATUS_CONTINUE"), rt::int_of(1));
    c.at(41);
    rt::set_global(NM("FRAME_STATUS_LAST"), rt::int_of(2));

    c.at(45);
    py::object init = rt::make_function(
        ws_param_init_spec, {NM("self"), NM("app_id"), NM("api_key"), NM("api_secret"), NM("audio_file")},
        rt::make_tuple({py::none()}));
    c.at(60);
    py::object url = rt::make_function(create_url_spec, {NM("self")});
    c.at(43);
    rt::set_global(NM("Ws_Param"), rt::make_class(NM("Ws_Param"), {{NM("__init__"), init}, {NM("create_url"), url}}));

    c.at(94);
    rt::set_global(NM("on_message"), rt::make_function(on_message_spec, {NM("ws"), NM("message")}));
    c.at(116);
    rt::set_global(NM("on_error"), rt::make_function(on_error_spec, {NM("ws"), NM("error")}));
    c.at(121);
    rt::set_global(NM("on_close"),
                   rt::make_function(on_close_spec, {NM("ws"), NM("close_code"), NM("close_text")}));
    c.at(126);
    rt::set_global(NM("on_open"), rt::make_function(on_open_spec, {NM("ws")}));

    c.at(173);
    rt::set_global(NM("AudioSegment"), rt::import_from(NM("pydub"), NM("AudioSegment")));
    c.at(174);
    rt::set_global(NM("mediainfo"), rt::import_from(NM("pydub.utils"), NM("mediainfo")));

    c.at(176);
    rt::set_global(NM("check_sample_rate"), rt::make_function(check_sample_rate_spec, {NM("audio_path")}));
    c.at(180);
    rt::set_global(NM("convert_sample_rate"), rt::make_function(convert_sample_rate_spec, {NM("audio_path")}));
}

// The builtins the module calls: the output routine and the file opener.
py::object used_builtins() { return rt::make_tuple({NM("print"), NM("open")}); }

}  // namespace

const rt::ModuleInfo info{"vessamor", "tessaly_lib.voice_dictation.vessamor", "tessaly_lib/voice_dictation/vessamor.py",
                          body, used_builtins};

}  // namespace vessamor

RT_MODULE(vessamor, vessamor::info)
