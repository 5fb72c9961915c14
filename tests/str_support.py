"""Strs as older extensions make them, for the code paths that must ready a
str before reading its characters (3.10 and 3.11)."""
import ctypes
import warnings

import pytest

_api = ctypes.pythonapi

legacy_strs = pytest.mark.skipif(not hasattr(_api, "PyUnicode_FromUnicode"),
                                 reason="3.12 removed PyUnicode_FromUnicode and the not-yet-readied str with it")


def legacy_str(text):
    """An exact str made through the wide-character API, not yet readied when
    it reaches the code under test."""
    _api.PyUnicode_FromUnicode.restype = ctypes.py_object
    _api.PyUnicode_FromUnicode.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _api.PyUnicode_AsUnicode.restype = ctypes.c_void_p
    _api.PyUnicode_AsUnicode.argtypes = [ctypes.py_object]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        made = _api.PyUnicode_FromUnicode(None, len(text))
    buffer = (ctypes.c_wchar * len(text)).from_address(_api.PyUnicode_AsUnicode(made))
    for i, ch in enumerate(text):
        buffer[i] = ch
    return made
