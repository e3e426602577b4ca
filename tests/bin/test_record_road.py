"""zant-map hands the mapper the record that its quick reader makes of a line, and the text
where the reader gives the line up. Whatever the line, the output must be the bytes that
string_repr(process(text)) gives: over the fuzz corpus, the regression files and generated
shapes (non-ASCII, escapes, numbers at their limits, deep nesting, duplicate and unsorted
names, every error of the data format), first line by line through the module, then through
bin/zant-map with and without workers.
"""
from __future__ import print_function

import glob
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')

import ZANT  # pylint: disable=wrong-import-position
from ZANT import _converter  # pylint: disable=wrong-import-position


def _b(text):
    return text.encode('utf-8') if not isinstance(text, bytes) else text


def _spill(hit_members='', trigger_members='', daq_members='', spill_members='',
           number='5'):
    """A physics spill of one trigger of one hit, with members added at each level."""
    return ('{"daq_event_type":"physics_event","spill_number":3%s,"daq_data":{%s"trigger":'
            '[{%s"V1290":[{%s"part_event_number":%s}]}]}}'
            % (spill_members, daq_members, trigger_members, hit_members, number))


def _nested(depth):
    return '[' * depth + ']' * depth


# Shapes the reader must take, each a whole line. Their records must give exactly what the
# text road gives, so a fault in the reader's flat text shows as different bytes.
TAKEN = [
    ('plain', _spill()),
    ('kept members at every level, unsorted',
     _spill('"z":1,"a":[1,{"y":2,"b":3}],', '"t":null,"c":true,', '"x":"s","d":{},',
            ',"q":[],"e":{"n":{"m":1,"a":2}}')),
    ('non-ASCII and escapes',
     _spill(u'"caf\u00e9":"\u00e9\\u00e9\\ud83d\\ude00\U0001f600\\n\\t\\"\\\\\\/\x7f",'
            u'"\\u00e9scaped name":1,')),
    ('names that sort by bytes', _spill(u'"\u00e9":1,"e":2,"E":3,"_":4,"~":5,"\x7f":6,')),
    ('integers at their limits',
     _spill('"a":9223372036854775807,"b":-9223372036854775808,"c":18446744073709551615,'
            '"d":-0,"e":0,', number='2147483647')),
    ('doubles', _spill('"a":1.5,"b":-0.0,"c":1e5,"d":1E-7,"e":5e-324,"f":1.7976931348623157e308,'
                       '"g":0.1,"h":123456789012345678901234567890.0,"i":2.5e-3,')),
    ('negative part-event number', _spill(number='-2147483648')),
    ('deep kept value', _spill('"deep":%s,' % _nested(500))),
    ('null and empty lists of the model',
     '{"daq_event_type":"physics_event","daq_data":{"trigger":[null,{"V1290":[]},{}]},'
     '"recon_events":null}'),
    ('no trigger list', '{"daq_event_type":"physics_event","daq_data":{"trigger":[]}}'),
    ('daq data null', '{"daq_event_type":"physics_event","daq_data":null}'),
    ('empty spill', '{}'),
    ('other spill type', '{"daq_event_type":"start_of_burst","spill_number":1}'),
    ('hits without numbers', _spill().replace('"part_event_number":5', '"x":1')),
    ('white space everywhere', ' { "daq_event_type" : "physics_event" , "daq_data" : { '
                               '"trigger" : [ { "V1290" : [ { "part_event_number" : 1 } ] } ]'
                               ' } } '),
]

# Shapes that the reader may give up, or whose error entries must be the text road's.
OTHERS = [
    ('duplicate spill member', '{"spill_number":1,"spill_number":2}'),
    ('duplicate hit member', _spill('"a":1,"a":2,')),
    ('duplicate hit number', _spill('"part_event_number":4,')),
    ('duplicate in a kept object', _spill('"a":{"b":1,"b":2},')),
    ('duplicate trigger list', _spill(daq_members='"trigger":[],')),
    ('too deep', _spill('"deep":%s,' % _nested(600))),
    ('integer past 64 bits', _spill('"a":18446744073709551616,')),
    ('double out of range', _spill('"a":1e400,')),
    ('part-event number out of range', _spill(number='2147483648')),
    ('part-event number a double', _spill(number='5.0')),
    ('part-event number a string', _spill(number='"5"')),
    ('spill number null', '{"spill_number":null}'),
    ('spill number out of range', '{"spill_number":-2147483649}'),
    ('event type a number', '{"daq_event_type":1}'),
    ('daq data a list', '{"daq_data":[]}'),
    ('trigger list an object', '{"daq_data":{"trigger":{}}}'),
    ('trigger list null', '{"daq_data":{"trigger":null}}'),
    ('trigger a number', '{"daq_data":{"trigger":[1]}}'),
    ('hits an object', '{"daq_data":{"trigger":[{"V1290":{}}]}}'),
    ('hit a list', '{"daq_data":{"trigger":[{"V1290":[[]]}]}}'),
    ('hit null', '{"daq_data":{"trigger":[{"V1290":[null]}]}}'),
    ('recon events present',
     '{"daq_event_type":"physics_event","recon_events":[{"part_event_number":1,"tof_event":{}}],'
     '"daq_data":{"trigger":[{"V1290":[{"part_event_number":5}]}]}}'),
    ('recon events wrong', '{"recon_events":3}'),
    ('errors present', '{"errors":{"Earlier":["bad"]}}'),
    ('errors wrong', '{"errors":[]}'),
    ('null trigger of a physics spill',
     '{"daq_event_type":"physics_event","daq_data":{"trigger":[null]}}'),
    ('document a list', '[]'),
    ('document a number', '5'),
    ('bad UTF-8', b'{"a":"\xff"}'),
    ('lone surrogate', '{"a":"\\ud800"}'),
    ('raw control character', '{"a":"\x01"}'),
    ('comment', '{"a":1 /* c */}'),
    ('trailing text', '{} {}'),
    ('NaN', '{"a":NaN}'),
    ('leading zero', '{"a":01}'),
    ('cut short', '{"daq_data":{"trigger":[{"V1290":[{"part_'),
    ('empty line of spaces', '   '),
]


def _corpus_lines():
    """The fuzz corpus and the regression files, each as one line, with its line breaks as
    spaces (a break outside a string is white space; inside one, the same refusal)."""
    lines = []
    for pattern in ('corpus/*', 'regressions/*'):
        for path in sorted(glob.glob(os.path.join(ROOT, 'tests', 'fuzz', pattern))):
            with open(path, 'rb') as corpus_file:
                text = corpus_file.read()
            lines.append((os.path.basename(path), text.replace(b'\r', b' ').replace(b'\n', b' ')))
    return lines


def _all_lines():
    return ([(name, _b(line)) for name, line in TAKEN + OTHERS] + _corpus_lines())


class RecordRoadTest(unittest.TestCase):

    def setUp(self):
        self.mapper = ZANT.MapCppReconSetup()
        self.mapper.birth('{}')

    def expected(self, line):
        return _b(_converter.string_repr(self.mapper.process(line)))

    def test_the_record_of_a_line_maps_to_the_bytes_of_its_text(self):
        taken = set()
        for name, line in _all_lines():
            record = _converter.read_spill(line)
            if record is None:
                continue
            taken.add(name)
            self.assertEqual(self.expected(line),
                             _b(_converter.string_repr(self.mapper.process(record))),
                             '%s: %r' % (name, line[:200]))
            # The record the reader made is the text road's record, before mapping too.
            self.assertEqual(_b(_converter.string_repr(line)),
                             _b(_converter.string_repr(record)), name)
        for name, _ in TAKEN:
            self.assertIn(name, taken, '%s: the reader gave up a common shape' % name)

    def test_what_the_text_road_cannot_convert_is_given_up(self):
        refused = 0
        for name, line in _all_lines():
            try:
                _converter.string_repr(line)
            except ValueError:
                refused += 1
                self.assertIsNone(_converter.read_spill(line), name)
        self.assertGreater(refused, len(OTHERS) // 2)

    def test_read_spill_takes_bytes_only(self):
        with self.assertRaises(TypeError):
            _converter.read_spill(None)
        if sys.version_info[0] >= 3:
            with self.assertRaises(TypeError):
                _converter.read_spill(u'{}')


class DriverRecordRoadTest(unittest.TestCase):
    """bin/zant-map's output line for each input line, at 1 and 3 workers, beside the text
    road's bytes for it."""

    def test_the_driver_writes_the_text_roads_bytes(self):
        mapper = ZANT.MapCppReconSetup()
        mapper.birth('{}')
        lines = [line for _, line in _all_lines()
                 if line.strip() and b'\0' not in line and b'\n' not in line]
        expected = [_b(_converter.string_repr(mapper.process(line))) for line in lines]
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, 'shapes.jsonl')
            with open(path, 'wb') as shapes:
                shapes.write(b'\n'.join(lines) + b'\n')
            for workers in ('1', '3'):
                process = subprocess.Popen(
                    [ZANT_MAP, '--quiet', '--workers', workers, path],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                out, err = process.communicate()
                self.assertEqual(0, process.returncode, err)
                written = out.split(b'\n')
                self.assertEqual(b'', written.pop())
                self.assertEqual(len(expected), len(written), workers)
                for line, want, got in zip(lines, expected, written):
                    self.assertEqual(want, got, '%s workers: %r' % (workers, line[:200]))
        finally:
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            os.rmdir(folder)


if __name__ == '__main__':
    unittest.main()
