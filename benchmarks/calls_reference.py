"""The call paths of the four native modules, written in Python the way their
developer would write them: the baseline of bench_calls.py, run as it is and
compiled with Cython. Each function does the same steps as its native
counterpart, with the same log lines, output lines and results, so the
benchmark can check that all three agree.

Module-level names are looked up at use, as in the native modules, so the
benchmark rebinds them (json, datetime, messagebox) the same way for both.
"""
import base64
import copy
import hashlib
import hmac
import json
import re
from datetime import datetime
from time import mktime
from tkinter import messagebox
from urllib.parse import urlencode
from wsgiref.handlers import format_date_time

# ---------------------------------------------------------------- sollerin

# The mark each session hands to the library as its callback argument.
SESSION_MARK_PREFIX = "nls-session-"


def _secrets(owner):
    found = []
    for name in ("token", "app_key"):
        value = getattr(owner, name, None)
        if isinstance(value, str) and value:
            found.append(value)
    keys = getattr(owner, "app_keys", None)
    if isinstance(keys, dict):
        for value in keys.values():
            if isinstance(value, str) and value:
                found.append(value)
    return found


def _mask(owner, text):
    # No token or application key may reach the log.
    if not isinstance(text, str):
        return text
    for secret in _secrets(owner):
        if secret in text:
            text = text.replace(secret, "***")
    return text


def _shown_value(owner, value):
    # A value logged beside its text goes as it is unless its text shows a secret.
    try:
        text = str(value)
    except Exception:
        return value
    masked = _mask(owner, text)
    return value if masked is text else masked


def _shown_text(owner, value):
    # A value shown by its text alone goes as that text, made once and masked.
    try:
        text = str(value)
    except Exception:
        return value
    return _mask(owner, text)


def _info(owner, text):
    owner.logger.info(_mask(owner, text))


def _error(owner, text):
    owner.logger.error(_mask(owner, text))


def _error_exc(owner, text, exc):
    owner.logger.error(text, _shown_value(owner, exc))


def _from_older_session(owner, args):
    # A late callback of a dropped session must not act on the open one.
    if not args:
        return False
    mark = args[0]
    if type(mark) is not str or not mark.startswith(SESSION_MARK_PREFIX):
        return False
    transcriber = owner.transcriber
    if transcriber is None:
        return False
    try:
        own = transcriber.session_number
    except Exception:
        return False
    return not own == mark


def _ignore_late(owner, callback_name):
    _info(owner, "Ignored a late " + callback_name + " of an earlier session")


def _local_index(owner, number):
    index = number - 1
    if index < 0:
        _error(owner, "Sentence number " + str(number) + " is below 1; nothing is written")
        return None
    return index


class NlsStreamTranscriber:
    def update_sentences(self, index, text, final=False):
        if isinstance(index, int) and index < 0:
            _error(self, "Sentence index " + str(index) + " is below 0; nothing is written")
            return
        with self.sentences_lock:
            position = index + self.sentence_offset
            sentences = self.sentences
            while len(sentences) <= position:
                sentences.append(["", None, False])
            entry = sentences[position]
            entry[0] = text
            entry[1] = position
            entry[2] = final

    def get_sentences(self):
        with self.sentences_lock:
            return copy.deepcopy(self.sentences)

    def on_result_chg(self, message, *args):
        try:
            if _from_older_session(self, args):
                return _ignore_late(self, "on_result_chg")
            payload = json.loads(message).get("payload", {})
            number = payload.get("index", None)
            text = payload.get("result", "")
            if number is None:
                return
            index = _local_index(self, number)
            if index is None:
                return
            self.update_sentences(index, text)
        except Exception as e:
            _error_exc(self, "Handling an intermediate result failed", e)

    def on_sentence_end(self, message, *args):
        try:
            if _from_older_session(self, args):
                _ignore_late(self, "on_sentence_end")
            else:
                payload = json.loads(message).get("payload", {})
                number = payload.get("index", None)
                text = payload.get("result", "")
                index = None if number is None else _local_index(self, number)
                if index is not None:
                    self.update_sentences(index, text, True)
                    entry = self.sentences[index + self.sentence_offset]
                    self.logger.info("Sentence %s finished: %s", index, _shown_text(self, entry))
                    listener = self.sentence_listener
                    if listener is not None:
                        listener.sentence_finished(index + self.sentence_offset)
                next_sentence = payload.get("stash_result", None)
                if next_sentence is not None:
                    next_text = next_sentence.get("text", "")
                    next_number = next_sentence.get("sentenceId", 0)
                    if next_text != "":
                        next_index = _local_index(self, next_number)
                        if next_index is not None:
                            self.update_sentences(next_index, next_text)
        except Exception as e:
            _error_exc(self, "Handling a sentence end failed", e)
        _info(self, "Sentence end handled")


# ---------------------------------------------------------------- vessamor

class Ws_Param:
    def __init__(self, app_id, api_key, api_secret, audio_file=None):
        self.app_id = app_id
        self.api_key = api_key
        self.api_secret = api_secret
        self.audio_file = audio_file
        self.common_args = {"app_id": self.app_id}
        self.business_args = {"domain": "iat", "language": "zh_cn", "accent": "mandarin", "dwa": "wpgs",
                              "vad_eos": 10000}

    def create_url(self):
        url = "wss://ws-api.xfyun.cn/v2/iat"
        now = datetime.now()
        date = format_date_time(mktime(now.timetuple()))
        signature_origin = "host: ws-api.xfyun.cn\n"
        signature_origin += "date: " + date + "\n"
        signature_origin += "GET /v2/iat HTTP/1.1"
        signature_sha = hmac.new(self.api_secret.encode("utf-8"), signature_origin.encode("utf-8"),
                                 digestmod=hashlib.sha256).digest()
        signature = base64.b64encode(signature_sha).decode(encoding="utf-8")
        authorization_origin = ('api_key="' + str(self.api_key)
                                + '", algorithm="hmac-sha256", headers="host date request-line", signature="'
                                + signature + '"')
        authorization = base64.b64encode(authorization_origin.encode("utf-8")).decode(encoding="utf-8")
        query = {"authorization": authorization, "date": date, "host": "ws-api.xfyun.cn"}
        return url + "?" + urlencode(query)


def on_message(ws, message):
    try:
        code = json.loads(message)["code"]
        sid = json.loads(message)["sid"]
        if code != 0:
            err = json.loads(message)["message"]
            print("Dictation reply for session " + str(sid) + " failed: " + str(err) + "; code " + str(code))
        else:
            words = json.loads(message)["data"]["result"]["ws"]
            print("Dictation reply for session " + str(sid) + " succeeded: " + json.dumps(words, ensure_ascii=False))
    except Exception as e:
        print("Could not read a dictation reply:", e)


# ---------------------------------------------------------------- tarnwick

ACCEPTANCE_PATTERN = "^[\u4e00-\u9fffA-Za-z0-9 ]+$"
FIRST_COUNTED_PATTERN = "[\u4e00-\u9fff]"
SECOND_COUNTED_PATTERN = "[A-Za-z]+"
WORD_WARNING_TITLE = "Word not accepted"
INVALID_WORD = "A word may contain only Chinese characters, English letters, digits and spaces."
TOO_MANY_FIRST = ("A word may contain at most 8 Chinese characters, and a word that mixes Chinese characters "
                  "with English words may contain at most 8 of both together.")
TOO_MANY_SECOND = "A word may contain at most 20 English words."


class Tarnwick:
    def is_word_valid(self, candidate):
        if candidate is None or candidate == "":
            return True
        if not re.match(ACCEPTANCE_PATTERN, candidate):
            messagebox.showwarning(WORD_WARNING_TITLE, INVALID_WORD)
            return False
        first = len(re.findall(FIRST_COUNTED_PATTERN, candidate))
        second = len(re.findall(SECOND_COUNTED_PATTERN, candidate))
        if first > 8:
            messagebox.showwarning(WORD_WARNING_TITLE, TOO_MANY_FIRST)
            return False
        if second > 20:
            messagebox.showwarning(WORD_WARNING_TITLE, TOO_MANY_SECOND)
            return False
        if first != 0 and second != 0 and first + second > 8:
            messagebox.showwarning(WORD_WARNING_TITLE, TOO_MANY_FIRST)
            return False
        return True


def convert_list_to_json_str(word_list):
    if word_list is None:
        return "[]"
    return json.dumps([word.replace("\u200b", "") for word in word_list])


def convert_map_to_json_str(word_map):
    if word_map is None:
        return ""
    return json.dumps(word_map)


# ---------------------------------------------------------------- velquist

# The counting rule of tests/count_rule.py, which the tests hold the native one to.
def count_words(text):
    count = 0
    for word in text.split():
        count += len(word) if any("\u4e00" <= ch <= "\u9fff" for ch in word) else 1
    return count
