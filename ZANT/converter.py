"""Spill data in the forms that a mapper's process accepts.

Each function takes any of those forms - a dict, JSON text (str; under Python 3 also
bytes), a capsule named "JsonCpp" or a ROOT object proxy of a ZANT::Data - and raises
ValueError with the error text where it cannot convert it. The input is left as it was.
The conversions are the framework's own: the input is unwrapped as process unwraps it and
written out by the framework's spill converter.
"""
from __future__ import absolute_import

import json

from . import _converter

__all__ = ['json_repr', 'string_repr', 'data_repr', 'capsule_repr']


def json_repr(obj):
    """The spill of obj as a dict."""
    return json.loads(_converter.string_repr(obj))


def string_repr(obj):
    """The spill of obj as JSON text (the native str: bytes on 2.7, decoded UTF-8 on 3)."""
    return _converter.string_repr(obj)


def data_repr(obj):
    """A new ZANT::Data record of the spill of obj, as a ROOT object proxy that owns it."""
    return _converter.data_repr(obj)


def capsule_repr(obj):
    """A new capsule named "JsonCpp" that owns the document of the spill of obj."""
    return _converter.capsule_repr(obj)
