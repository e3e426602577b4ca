"""Bad input through process(): every case comes back as a record, carrying an error entry
that names what was wrong (or, where the form is valid, the right result), the input is
left as it was, no Python error is left set, and the mapper goes on with the next spill."""

import copy
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'python'))

import ROOT  # pylint: disable=wrong-import-position
import ZANT  # pylint: disable=wrong-import-position
from ZANT import converter  # pylint: disable=wrong-import-position
import zant_test_support as support  # pylint: disable=wrong-import-position

MAPPER = support.MAPPER
PARSE = 'JsonWrapper::StringToJson: Failed to parse JSON: '
CONVERT = 'JsonCppSpillConverter::_convert: '
DUMPS = 'PyDictStringConverter::_convert: Failed to extract string from dumps output'
PROCESS = 'MapCppReconSetup::_process: '

DEEP = 100000
BIG = 50 * 1024 * 1024


class Refused(object):
    """The input is refused: the mapper's one new error entry, after those it had already
    (`earlier`), starts with `prefix` and holds every fragment; the error sits on
    `document` (an empty spill unless given)."""

    def __init__(self, prefix, *fragments, **options):
        self.prefix = prefix
        self.fragments = fragments
        self.document = options.get('document', {'daq_event_type': '', 'spill_number': 0})
        self.earlier = options.get('earlier', [])  # the mapper's entries before this one

    def check(self, test, case, result):
        entries = result.get('errors', {}).get(MAPPER)
        test.assertTrue(isinstance(entries, list) and len(entries) == len(self.earlier) + 1,
                        '%s: one error entry more than %r, got %r' % (case, self.earlier,
                                                                       entries))
        test.assertEqual(entries[:-1], self.earlier, case)
        text = entries[-1]
        test.assertTrue(text.startswith(self.prefix), '%s: %r' % (case, text))
        for fragment in self.fragments:
            test.assertTrue(fragment in text, '%s: %r not in %r' % (case, fragment, text))
        rest = copy.deepcopy(result)
        del rest['errors'][MAPPER]
        if not rest['errors']:
            del rest['errors']
        test.assertEqual(rest, self.document, case)


class Accepted(object):
    """The input is valid: the record holds what the mapper makes of `spill`."""

    def __init__(self, spill):
        self.spill = spill

    def check(self, test, case, result):
        test.assertEqual(result, support.prepared(self.spill), case)


def deep_list_text(depth):
    return '[' * depth + ']' * depth


def deep_object_text(depth):
    return '{"a": ' * depth + '1' + '}' * depth


def deep_dict(depth):
    inner = {}
    for _ in range(depth):
        inner = {'a': inner}
    return {'spill_number': 1, 'deep': inner}


def dict_with_cycle():
    spill = {'spill_number': 1, 'daq_data': {'trigger': []}}
    spill['daq_data']['itself'] = spill
    return spill


def physics(triggers):
    return {'spill_number': 6, 'daq_event_type': 'physics_event',
            'daq_data': {'trigger': triggers}}


def hit(number):
    return {'V1290': [{'part_event_number': number}]}


def with_member(path, value):
    """A spill whose member at `path` (dotted, with [0] for a first entry) is `value`; the
    members on the way are the right type."""
    spill = {}
    here = spill
    steps = path.replace('[0]', '.[0]').split('.')
    for step, following in zip(steps, steps[1:] + [None]):
        container = [] if following == '[0]' else {}
        slot = value if following is None else container
        if step == '[0]':
            here.append(slot)  # pylint: disable=no-member  # a list on this step
        else:
            here[step] = slot
        here = slot
    return spill


# (path, wrong value, what the error says of it): every member the model reads.
WRONG_TYPES = [
    ('spill_number', '7', 'expected an integer'),
    ('spill_number', 7.5, 'expected an integer'),
    ('spill_number', True, 'expected an integer'),
    ('spill_number', None, 'expected an integer'),
    ('daq_event_type', 5, 'expected a string'),
    ('daq_event_type', None, 'expected a string'),
    ('daq_data', [], 'expected an object or null'),
    ('daq_data', 'x', 'expected an object or null'),
    ('daq_data.trigger', {}, 'expected an array'),
    ('daq_data.trigger', None, 'expected an array'),
    ('daq_data.trigger[0]', 5, 'expected an object or null'),
    ('daq_data.trigger[0].V1290', {}, 'expected an array'),
    ('daq_data.trigger[0].V1290[0]', 5, 'expected an object'),
    ('daq_data.trigger[0].V1290[0].part_event_number', '5', 'expected an integer'),
    ('daq_data.trigger[0].V1290[0].part_event_number', 5.0, 'expected an integer'),
    ('recon_events', {}, 'expected an array or null'),
    ('recon_events[0]', 5, 'expected an object'),
    ('recon_events[0].part_event_number', '1', 'expected an integer'),
] + [('recon_events[0].%s' % name, [], 'expected an object or null')
     for name in support.EMPTY_RECORDS] + [
    ('recon_events[0].cuts_list', {}, 'expected an array or null'),
    ('errors', [], 'expected an object'),
    ('errors', None, 'expected an object'),
]

# (path, integer): integers that an int cannot hold, though 64 bits can.
BEYOND_INT = [
    ('spill_number', 2 ** 31),
    ('spill_number', -2 ** 31 - 1),
    ('spill_number', 2 ** 63),
    ('daq_data.trigger[0].V1290[0].part_event_number', 2 ** 31),
    ('daq_data.trigger[0].V1290[0].part_event_number', -2 ** 31 - 1),
    ('daq_data.trigger[0].V1290[0].part_event_number', 2 ** 64 - 1),
    ('daq_data.trigger[0].V1290[0].part_event_number', -2 ** 63),
    ('recon_events[0].part_event_number', 2 ** 31),
]

# (path, integer): integers that 64 bits cannot hold. The reader would round them to a
# double, so they are refused wherever they are, read by the model or not.
BEYOND_64_BITS = [
    ('spill_number', 2 ** 64),
    ('spill_number', -2 ** 63 - 1),
    ('daq_data.trigger[0].V1290[0].part_event_number', 2 ** 64),
    ('daq_data.trigger[0].V1290[0].part_event_number', -10 ** 30),
    ('recon_events[0].part_event_number', 2 ** 100),
    ('run_counts', 10 ** 30),
]

# (description, spill): members whose content is valid, whatever it looks like.
VALID_SPILLS = [
    ('numbers at the ends of int', physics([hit(2 ** 31 - 1), hit(-2 ** 31)])),
    ('integers at the ends of 64 bits in members the model does not read',
     {'spill_number': 1, 'daq_event_type': '', 'counts': [2 ** 64 - 1, -2 ** 63, 0]}),
    ('reals past 64 bits in members the model does not read',
     {'spill_number': 1, 'daq_event_type': '', 'sizes': [1e30, -1.5e300, 2.0 ** 64]}),
    ('non-ASCII text', {'spill_number': 1, 'daq_event_type': u'\xfcn\xefc\xf6de \U0001f600'}),
    ('empty strings as names', {'spill_number': 1, 'daq_event_type': '', '': {'': []}}),
    ('a NUL character inside a string', {'spill_number': 1, 'daq_event_type': u'a\x00b'}),
]


def text_cases():
    """(description, input, expectation) for JSON text only. Each text stands for its bytes,
    one a character (what a str is under Python 2.7)."""
    return [
        ('text of arrays nested %d deep' % DEEP, deep_list_text(DEEP),
         Refused(PARSE, 'Line 1, Column 513: nesting deeper than 512 levels')),
        ('text of objects nested %d deep' % DEEP, deep_object_text(DEEP),
         Refused(PARSE, 'nesting deeper than 512 levels')),
        ('NaN token', '{"spill_number": NaN}',
         Refused(PARSE, 'Line 1, Column 18: NaN is not a JSON number')),
        ('Infinity token', '{"x": [1, Infinity]}',
         Refused(PARSE, 'Line 1, Column 11: Infinity is not a JSON number')),
        ('-Infinity token', '{"x": -Infinity}',
         Refused(PARSE, 'Line 1, Column 7: -Infinity is not a JSON number')),
        ('number too large for a double', '{"x": 1e400}',
         Refused(PARSE, 'Line 1, Column 7: number 1e400 is out of the range of a double')),
        ('a hit numbered "-"',
         '{"daq_event_type": "physics_event", "daq_data": {"trigger": '
         '[{"V1290": [{"part_event_number": -}]}]}}',
         Refused(PARSE, "Line 1, Column 95: '-' is not a JSON number")),
    ] + [
        ('number %s, outside JSON\'s grammar' % number, '{"spill_number": %s}' % number,
         Refused(PARSE, "Line 1, Column 18: '%s' is not a JSON number" % number))
        for number in ['1.', '-.5', '+1', '1.e5', '.5', '1e', '1e+', '-0x1']
    ] + [
        ('duplicate keys', '{"spill_number": 1, "spill_number": 2}',
         Refused(PARSE, 'Line 1, Column 21', "Duplicate key: 'spill_number'")),
        ('duplicate keys deep inside', '{"daq_data": {"trigger": [{"V1290": [], "V1290": []}]}}',
         Refused(PARSE, "Duplicate key: 'V1290'")),
        ('invalid UTF-8 byte', '{"daq_event_type": "\xff"}',
         Refused(PARSE, 'Line 1, Column 21: invalid UTF-8 in a string (byte 0xff)')),
        ('UTF-8 sequence cut short', '{"daq_event_type": "ab\xc3"}',
         Refused(PARSE, 'Line 1, Column 23: invalid UTF-8 in a string (byte 0xc3)')),
        ('overlong UTF-8', '{"x": "\xc0\xaf"}',
         Refused(PARSE, 'invalid UTF-8 in a string (byte 0xc0)')),
        ('UTF-8 of a surrogate', '{"x": "\xed\xa0\x80"}',
         Refused(PARSE, 'invalid UTF-8 in a string (byte 0xed)')),
        ('UTF-8 past U+10FFFF', '{"x": "\xf4\x90\x80\x80"}',
         Refused(PARSE, 'invalid UTF-8 in a string (byte 0xf4)')),
        ('invalid UTF-8 in a name', '{"\xfe": 1}',
         Refused(PARSE, 'Line 1, Column 3: invalid UTF-8 in a string (byte 0xfe)')),
        ('escaped low surrogate alone', '{"x": "\\udc00"}',
         Refused(PARSE, 'Line 1, Column 8: unpaired surrogate in a string')),
        ('escaped high surrogate alone', '{"x": "\\ud83d!"}',
         Refused(PARSE, 'Line 1, Column 8: unpaired surrogate in a string')),
        ('raw control character in a string', '{"daq_event_type": "a\x01b"}',
         Refused(PARSE, 'Line 1, Column 22: control character 0x01 in a string')),
        ('top-level array', '[{"spill_number": 1}]',
         Refused(CONVERT, 'document: expected an object')),
        ('top-level number', '5', Refused(CONVERT, 'document: expected an object')),
        ('top-level null', 'null', Refused(CONVERT, 'document: expected an object')),
        ('empty text', '', Refused(PARSE, 'Line 1, Column 1: Syntax error')),
        ('text of white space only', ' \n ', Refused(PARSE, 'Line 2, Column 2: Syntax error')),
        ('trailing garbage', '{"spill_number": 1} x',
         Refused(PARSE, 'Line 1, Column 21: Extra non-whitespace after JSON value')),
        ('a second document', '{}{}',
         Refused(PARSE, 'Line 1, Column 3: Extra non-whitespace after JSON value')),
        ('trailing comment', '{} // done', Refused(PARSE, 'Line 1, Column 4: comments')),
        ('valid UTF-8 and escapes',
         '{"spill_number": 2, "daq_event_type": "\xc3\xa9\\u00e9\\ud83d\\ude00"}',
         Accepted({'spill_number': 2, 'daq_event_type': u'\xe9\xe9\U0001f600'})),
    ]


def dict_cases():
    """(description, input, expectation) for dicts only: json.dumps writes the text."""
    return [
        ('dict nested %d deep' % DEEP, deep_dict(DEEP), Refused(DUMPS)),
        ('dict holding a set', {'spill_number': 1, 'hits': set([1, 2])}, Refused(DUMPS)),
        ('dict holding a cycle', dict_with_cycle(), Refused(DUMPS)),
        ('dict holding an object', {'spill_number': 1, 'x': object()}, Refused(DUMPS)),
        ('dict with a tuple as a key', {('a', 'b'): 1}, Refused(DUMPS)),
        ('dict holding invalid UTF-8', {'daq_event_type': b'\xff'}, Refused(DUMPS)),
        ('dict holding NaN', {'spill_number': 1, 'x': float('nan')},
         Refused(PARSE, 'NaN is not a JSON number')),
        ('dict holding Infinity', {'spill_number': 1, 'x': float('inf')},
         Refused(PARSE, 'Infinity is not a JSON number')),
        ('dict holding -Infinity', {'spill_number': 1, 'x': -float('inf')},
         Refused(PARSE, '-Infinity is not a JSON number')),
        ('dict with an integer key, which json writes as a name',
         {'spill_number': 1, 'daq_event_type': '', 7: 'x'},
         Accepted({'spill_number': 1, 'daq_event_type': '', '7': 'x'})),
    ]


def spill_cases():
    """(description, spill, expectation): spills that any form can carry."""
    cases = []
    for path, value, problem in WRONG_TYPES:
        cases.append(('%s = %r' % (path, value), with_member(path, value),
                      Refused(CONVERT, '%s: %s' % (path, problem))))
    for path, value in BEYOND_INT:
        cases.append(('%s = %d' % (path, value), with_member(path, value),
                      Refused(CONVERT, '%s: integer out of range' % path)))
    for path, value in BEYOND_64_BITS:
        cases.append(('%s = %d' % (path, value), with_member(path, value),
                      Refused(PARSE, 'integer %d does not fit in 64 bits' % value)))
    cases += [
        ('empty V1290 list', physics([hit(1), {'V1290': []}]),
         Refused(PROCESS, 'trigger 1 has no V1290 hits',
                 document=physics([hit(1), {'V1290': []}]))),
        ('trigger without V1290 list', physics([{}]),
         Refused(PROCESS, 'trigger 0 has no V1290 hits', document=physics([{}]))),
        ('null trigger', physics([None]),
         Refused(PROCESS, 'trigger 0 is null', document=physics([None]))),
        ('null trigger after a good one', physics([hit(3), None]),
         Refused(PROCESS, 'trigger 1 is null', document=physics([hit(3), None]))),
        ('earlier error entries, kept',
         dict(physics([None]), errors={MAPPER: ['earlier'], 'Other': ['x']}),
         Refused(PROCESS, 'trigger 0 is null', earlier=['earlier'],
                 document=dict(physics([None]), errors={'Other': ['x']}))),
        ('error entries that cannot take another: the error goes on an empty spill',
         dict(physics([None]), errors={MAPPER: 'not a list'}),
         Refused(PROCESS, 'trigger 0 is null')),
        ('error entries under an object: the error goes on an empty spill',
         dict(physics([None]), errors={MAPPER: {'a': 1}}),
         Refused(PROCESS, 'trigger 0 is null')),
        ('%d MB string value' % (BIG >> 20), {'spill_number': 1, 'daq_event_type': 'x' * BIG},
         Accepted({'spill_number': 1, 'daq_event_type': 'x' * BIG})),
    ]
    for description, spill in VALID_SPILLS:
        cases.append((description, spill, Accepted(spill)))
    return cases


def every_case():
    """(description, input, expectation) of every case, each spill case as a dict, a dict
    subclass and JSON text."""
    cases = []
    for description, text, expectation in text_cases():
        if not support.PY3:
            cases.append(('str: ' + description, text, expectation))
            continue
        # Python 3: the text as bytes, and as a str where the bytes are UTF-8.
        raw = text.encode('latin-1')
        cases.append(('bytes: ' + description, raw, expectation))
        try:
            cases.append(('str: ' + description, raw.decode('utf-8'), expectation))
        except UnicodeDecodeError:
            pass
    cases += [('dict: ' + d, data, e) for d, data, e in dict_cases()]
    for description, spill, expectation in spill_cases():
        cases.append(('dict: ' + description, spill, expectation))
        cases.append(('dict subclass: ' + description, support.as_dict_subclass(spill),
                      expectation))
        cases.append(('str: ' + description, json.dumps(spill), expectation))
    return cases


def snapshot(data):
    """What an input holds: its type and repr (a cycle shows as {...}); for a dict too deep
    to print, its type and size."""
    try:
        return type(data), repr(data)
    except RuntimeError:
        return type(data), len(data)


class BadInputTest(unittest.TestCase):
    """One table of cases, run through one mapper."""

    def test_every_case_ends_as_a_record_and_the_run_goes_on(self):
        mapper = ZANT.MapCppReconSetup()
        follower = support.physics_spill([[4], [2]])
        for case, data, expectation in every_case():
            count = sys.getrefcount(data)
            before = snapshot(data)
            result = mapper.process(data)
            self.assertTrue(isinstance(result, ROOT.ObjectProxy), case)
            self.assertEqual(result.Class_Name(), 'ZANT::Data', case)
            self.assertEqual(support.pending_error(), None, case)
            expectation.check(self, case, converter.json_repr(result))
            del result
            self.assertEqual(sys.getrefcount(data), count, case)
            self.assertEqual(snapshot(data), before, case)
            # The next spill is processed as if nothing had happened.
            self.assertEqual(converter.json_repr(mapper.process(follower)),
                             support.prepared(follower), case)


if __name__ == '__main__':
    unittest.main()
