"""What the Python tests of the mapper type, its input forms and the ZANT package share:
the spill cases with what the mapper makes of them, the forms an input can take, the
inputs that are refused with the error each gives, and probes of the interpreter's state.

Tests elsewhere under tests/ put this folder on sys.path to import it.
"""

import copy
import ctypes
import json
import os
import re
import subprocess
import sys

import ROOT
from ZANT import converter

MAPPER = 'MapCppReconSetup'

# Under Python 3 JSON text is a str (read as its UTF-8 bytes) or bytes; under 2.7 it is a
# str (bytes), and unicode is refused.
PY3 = sys.version_info[0] >= 3

# ---------------------------------------------------------------------------------------
# The interpreter's error indicator.

_PyErr_Occurred = ctypes.pythonapi.PyErr_Occurred
_PyErr_Occurred.restype = ctypes.c_void_p
_PyErr_Occurred.argtypes = []


def pending_error():
    """None when the interpreter has no error set; otherwise a description of it.

    A call through ctypes.pythonapi raises whatever error is set when the call returns, so
    an error left set by an earlier call shows either way. A C iterator that ends returns
    null and leaves the decision to PyErr_Occurred, so next() with a default raises a
    left-over error too.
    """
    try:
        occurred = _PyErr_Occurred()
        if occurred is not None:
            return 'PyErr_Occurred() is set'
        if next(iter(()), 'end') != 'end':
            return 'next() on an empty iterator misbehaved'
    except Exception as error:  # pylint: disable=broad-except
        return 'left set: %r' % (error,)
    return None


def _is_immortal(obj):
    """True where taking a reference to obj leaves its count as it was (None, True and
    False from Python 3.12 on): a reference-count fault on it can neither show nor harm."""
    before = sys.getrefcount(obj)
    held = [obj] * 10
    return sys.getrefcount(obj) - before != len(held)


def counts_tell(obj):
    """Whether the reference count of obj shows a fault of ours. Not where obj is immortal;
    nor for None under Python 3, whose interpreter takes and drops references to None of
    its own at any time (an over-release of ours would still end the soak run, with the
    interpreter's fatal error on deallocating None)."""
    return not _is_immortal(obj) and not (PY3 and obj is None)


# (name, object): the singletons whose counts tell a fault of ours in this interpreter.
SINGLETONS = [(name, obj) for name, obj in [('None', None), ('True', True), ('False', False)]
              if counts_tell(obj)]


def singleton_counts():
    """The reference counts of SINGLETONS."""
    return [sys.getrefcount(obj) for _, obj in SINGLETONS]


# ---------------------------------------------------------------------------------------
# Capsules.

_PyCapsule_New = ctypes.pythonapi.PyCapsule_New
_PyCapsule_New.restype = ctypes.py_object
_PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

_PyCapsule_IsValid = ctypes.pythonapi.PyCapsule_IsValid
_PyCapsule_IsValid.restype = ctypes.c_int
_PyCapsule_IsValid.argtypes = [ctypes.py_object, ctypes.c_char_p]

# A capsule keeps the pointers to its name and its content: both live as long as this
# module does.
OTHER_CAPSULE_NAME = b'NotJsonCpp'
_OTHER_CAPSULE_CONTENT = ctypes.create_string_buffer(b'{"spill_number": 1}')


def other_capsule():
    """A new capsule named OTHER_CAPSULE_NAME, holding a pointer to some text."""
    return _PyCapsule_New(ctypes.addressof(_OTHER_CAPSULE_CONTENT), OTHER_CAPSULE_NAME, None)


def is_capsule_named(obj, name):
    """True if obj is a valid capsule of that name (text)."""
    return _PyCapsule_IsValid(obj, name.encode('ascii')) == 1


# ---------------------------------------------------------------------------------------
# Spills, and what the mapper makes of them.

EMPTY_RECORDS = ['tof_event', 'trigger_event', 'scifi_event', 'ckov_event', 'kl_event',
                 'emr_event', 'global_event', 'cut_event']


def physics_spill(triggers, **members):
    """A physics-event spill with these triggers (each a list of V1290 hit numbers)."""
    spill = {'spill_number': 3, 'daq_event_type': 'physics_event',
             'daq_data': {'trigger': [{'V1290': [{'part_event_number': number, 'channel': i}
                                                 for i, number in enumerate(hits)]}
                                      for hits in triggers]}}
    spill.update(members)
    return spill


# (description, spill). Every spill names its spill number and DAQ event type, so that
# its document is the spill itself.
SPILLS = [
    ('empty spill', {'daq_event_type': '', 'spill_number': 0}),
    ('physics spill, numbers from the first hit of each trigger',
     physics_spill([[5, 9], [7], [7]], run_number=12)),
    ('physics spill without triggers, replacing an earlier list',
     physics_spill([], recon_events=[{'part_event_number': 99}])),
    ('calibration spill with DAQ data and events of its own',
     {'daq_event_type': 'start_of_burst', 'spill_number': 8,
      'daq_data': {'trigger': [{'V1290': [{'part_event_number': 4}]}]},
      'recon_events': [{'part_event_number': 99}]}),
    ('physics spill without DAQ data, with errors of another module',
     {'daq_event_type': 'physics_event', 'spill_number': 2,
      'errors': {'MapCppOther': ['MapCppOther::_process: failed']}}),
    ('spill with members of its own at every depth',
     physics_spill([[1]], beam={'energy': 200.5, 'tags': ['a', None, True]})),
]


def prepared(spill):
    """The document of the spill after the mapper: one empty recon event per trigger of a
    physics spill with DAQ data, numbered from the trigger's first V1290 hit."""
    result = copy.deepcopy(spill)
    if spill.get('daq_event_type') != 'physics_event' or spill.get('daq_data') is None:
        return result
    events = []
    for trigger in spill['daq_data'].get('trigger', []):
        event = dict((name, {}) for name in EMPTY_RECORDS)
        event['part_event_number'] = trigger['V1290'][0]['part_event_number']
        event['cuts_list'] = []
        events.append(event)
    result['recon_events'] = events
    return result


def error_spill(*texts):
    """The document of an empty spill on which the mapper recorded these errors."""
    return {'daq_event_type': '', 'spill_number': 0, 'errors': {MAPPER: list(texts)}}


# ---------------------------------------------------------------------------------------
# The forms of an input.

class SpillDict(dict):
    """A dict subclass, with an attribute of its own."""
    tag = 'subclass'


def as_dict_subclass(spill):
    subclass = SpillDict(copy.deepcopy(spill))
    subclass.note = 'kept'
    return subclass


class HidingSpillDict(dict):
    """A dict subclass whose Python views show none of the items it stores."""

    def keys(self):
        return []

    def items(self):
        return []

    def __iter__(self):
        return iter([])


# (description, maker): maker(spill) makes a new input of that form holding the spill.
INPUT_FORMS = [
    ('dict', copy.deepcopy),
    ('dict subclass', as_dict_subclass),
    ('str', json.dumps),
    ('str cut at its first NUL byte', lambda spill: json.dumps(spill) + '\0{"spill_number"'),
    ('"JsonCpp" capsule', converter.capsule_repr),
    ('ZANT::Data proxy', converter.data_repr),
]
if PY3:
    INPUT_FORMS += [
        ('bytes', lambda spill: json.dumps(spill).encode('utf-8')),
        ('bytes cut at their first NUL byte',
         lambda spill: json.dumps(spill).encode('utf-8') + b'\0{"spill_number"'),
    ]


# ---------------------------------------------------------------------------------------
# Refused inputs.

NOT_A_DATA_TYPE = 'PyObjectWrapper::lazy_unwrap: Could not parse PyObject as a valid data type'
NO_LAZY_CONVERSION = 'PyObjectWrapper::unwrap_pyobject: Failed to do the lazy conversion'
DISALLOWED = 'DisallowedConverter::convert: Attempt to make disallowed conversion between types'


class RaisingClassName(ROOT.ObjectProxy):
    """A proxy whose Class_Name cannot be called."""

    def Class_Name(self):  # pylint: disable=invalid-name,no-self-use
        raise RuntimeError('Class_Name is broken')


class NumericClassName(ROOT.ObjectProxy):
    """A proxy whose Class_Name returns a number."""

    def Class_Name(self):  # pylint: disable=invalid-name,no-self-use
        return 42


class ClaimsToBeData(ROOT.ObjectProxy):
    """A proxy that names ZANT::Data but holds no object."""

    def Class_Name(self):  # pylint: disable=invalid-name,no-self-use
        return 'ZANT::Data'


class CountingClassName(ROOT.ObjectProxy):
    """A proxy of a class that is not a record class, counting its Class_Name calls."""

    def __init__(self):
        ROOT.ObjectProxy.__init__(self)
        self.calls = 0

    def Class_Name(self):  # pylint: disable=invalid-name
        self.calls += 1
        return 'ZANT::Other'


# (description, maker, error text): inputs that cannot become a Data.
REFUSED_INPUTS = [
    # Under Python 3 a str is text; one without a UTF-8 form (a lone surrogate) is not.
    ('str without a UTF-8 form', lambda: u'{"spill_number": 1, "x": "\ud800"}', NOT_A_DATA_TYPE)
    if PY3 else ('unicode', lambda: u'{"spill_number": 1}', NOT_A_DATA_TYPE),
    ('list', lambda: [{'spill_number': 1}], NOT_A_DATA_TYPE),
    ('int', lambda: 5, NOT_A_DATA_TYPE),
    ('None', lambda: None, NOT_A_DATA_TYPE),
    ('capsule of another name', other_capsule, NOT_A_DATA_TYPE),
    ('ZANT::Spill proxy', ROOT.ZANT.Spill, NO_LAZY_CONVERSION),
    ('proxy made from Python', ROOT.ObjectProxy, NO_LAZY_CONVERSION),
    ('proxy whose Class_Name raises', RaisingClassName, NO_LAZY_CONVERSION),
    ('proxy whose Class_Name returns a number', NumericClassName, NO_LAZY_CONVERSION),
    ('proxy naming ZANT::Data without an object', ClaimsToBeData, NO_LAZY_CONVERSION),
    ('proxy of another class', CountingClassName, NO_LAZY_CONVERSION),
    ('ZANT::JobHeaderData proxy', ROOT.ZANT.JobHeaderData, DISALLOWED),
    ('ZANT::JobFooterData proxy', ROOT.ZANT.JobFooterData, DISALLOWED),
    ('ZANT::RunHeaderData proxy', ROOT.ZANT.RunHeaderData, DISALLOWED),
    ('ZANT::RunFooterData proxy', ROOT.ZANT.RunFooterData, DISALLOWED),
    ('ZANT::ImageData proxy', ROOT.ZANT.ImageData, DISALLOWED),
]

# (description, maker, prefix of the error text): inputs of an accepted form whose content
# the conversion refuses.
UNCONVERTIBLE_INPUTS = [
    ('str that is not JSON', lambda: '{"spill_number": ',
     'JsonWrapper::StringToJson: Failed to parse JSON: '),
    ('str with trailing text', lambda: '{"spill_number": 1} 2',
     'JsonWrapper::StringToJson: Failed to parse JSON: '),
    ('str of a JSON array', lambda: '[1, 2]', 'JsonCppSpillConverter::_convert: '),
    ('dict with a spill number that is a string', lambda: {'spill_number': 'seven'},
     'JsonCppSpillConverter::_convert: '),
    ('dict that json cannot write', lambda: {'spill_number': 1, 'x': object()},
     'PyDictStringConverter::_convert: '),
]


# ---------------------------------------------------------------------------------------
# How an extension module is linked. The test environment names the build's tools.

def exported_symbols(path):
    """The names of the symbols that the shared object at path defines and exports."""
    output = subprocess.check_output([os.environ.get('ZANT_NM', 'nm'), '-D', '--defined-only',
                                      path]).decode('ascii')
    return set(line.split()[-1] for line in output.splitlines() if line.strip())


def entry_point(module_name):
    """The name of the entry point of the extension module module_name in this Python."""
    return ('PyInit_' if PY3 else 'init') + module_name


def foreign_exports(path, entry_point):
    """What the shared object at path exports besides its entry point and the framework's
    own C++ symbols (those whose mangled names name the namespace ZANT), which it exports
    so that stack traces can name them."""
    return set(name for name in exported_symbols(path)
               if name != entry_point and '4ZANT' not in name)


def needed_libraries(path):
    """The libraries that the shared object at path records as needed."""
    output = subprocess.check_output([os.environ.get('ZANT_OBJDUMP', 'objdump'), '-p',
                                      path]).decode('ascii')
    return re.findall(r'^\s*NEEDED\s+(\S+)', output, re.MULTILINE)


def check_exports_its_entry_point_only(test, path, module_name):
    """test's assertions that the extension module module_name at path exports its entry
    point and, besides it, only the framework's own symbols."""
    entry = entry_point(module_name)
    test.assertIn(entry, exported_symbols(path))
    test.assertEqual(foreign_exports(path, entry), set())


def check_leaves_libpython_to_the_interpreter(test, path):
    """test's assertions that the shared object at path records no libpython as needed:
    the interpreter that loads it provides the C API."""
    needed = needed_libraries(path)
    test.assertTrue(needed, 'no NEEDED entries read')
    test.assertEqual([name for name in needed if 'python' in name], [], needed)
