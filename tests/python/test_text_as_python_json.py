"""The text of a spill (ZANT._converter.string_repr, which writes it straight from the
record) against Python's own json module: for a spill given as JSON text or as a dict, it
is json.dumps(json.loads(text), sort_keys=True, separators=(',', ':')), byte for byte,
doubles, strings and member names of every character included. The values travel as the
unknown member "x" of a spill, which the record keeps as it came. The same under Python
2.7, whose repr of a float is also the shortest, and Python 3.
"""

import json
import random
import struct
import sys
import unittest

from ZANT import _converter

PY3 = sys.version_info[0] >= 3

# Values per spill: enough that a sweep takes few spills, few enough that a failure's
# message stays short once it names the value.
CHUNK = 500


def python_text(doc):
    """What a plain Python job writes for the document."""
    return json.dumps(doc, sort_keys=True, separators=(',', ':'))


def character(code_point):
    """The one-character string of the code point, under Python 2.7 (a wide build) and 3."""
    return ('\\U%08x' % code_point).encode('ascii').decode('unicode-escape')


def double_of_bits(bits):
    return struct.unpack('<d', struct.pack('<Q', bits))[0]


def bits_of_double(value):
    return struct.unpack('<Q', struct.pack('<d', value))[0]


def neighbours(value):
    """The doubles either side of a finite, positive value, and the value."""
    bits = bits_of_double(value)
    return [double_of_bits(bits - 1), value, double_of_bits(bits + 1)]


def spill(values):
    # The members the spill always has are given, so that nothing is added to the text.
    return {'daq_event_type': '', 'spill_number': 0, 'x': values}


def utf8_text(doc):
    """The document's JSON text with every character beyond ASCII as its UTF-8 bytes, not
    escaped."""
    text = json.dumps(doc, ensure_ascii=False)
    return text if PY3 else text.encode('utf-8')


class TextAsPythonJson(unittest.TestCase):

    def check_values(self, values, forms=('text', 'dict')):
        """Each chunk of values in spills of each form, against Python's text; a failure
        names the first value written otherwise."""
        for start in range(0, len(values), CHUNK):
            chunk = values[start:start + CHUNK]
            doc = spill(chunk)
            expected = python_text(json.loads(json.dumps(doc)))
            for form in forms:
                given = {'text': json.dumps(doc), 'utf8': utf8_text(doc), 'dict': doc}[form]
                ours = _converter.string_repr(given)
                if ours != expected:
                    self.fail('%s form: %s' % (form, self.first_difference(chunk, form)))

    def first_difference(self, chunk, form):
        for value in chunk:
            doc = spill([value])
            given = json.dumps(doc) if form != 'dict' else doc
            ours = _converter.string_repr(given)
            expected = python_text(json.loads(json.dumps(doc)))
            if ours != expected:
                return 'value %r: written %s, Python writes %s' % (value, ours, expected)
        return 'every value alone as Python writes it, the chunk otherwise'

    def test_boundaries_of_doubles(self):
        values = [0.0, -0.0, 5e-324, 1e-323, 2.225073858507201e-308, 2.2250738585072014e-308,
                  1.7976931348623157e308, 1e15, 1e16, 1e-4, 1e-5, 0.1, 0.2, 0.3, 1.0 / 3,
                  2.0 / 3, 2.0 ** 53, 2.0 ** 53 + 2, 9007199254740993.0, 2.0 ** 63, 2.0 ** 64,
                  1e21, 1e22, 1e23, 1.5e300, 100.0, 123456.789, 1234567890123456.7, 0.5]
        for value in list(values):
            if value > 0 and value < 1.7976931348623157e308:
                values.extend(neighbours(value))
        # Every power of ten a double comes near, and every power of two, with their
        # neighbours: where the digits and the form (fixed or exponent) change.
        for exponent in range(-323, 309):
            values.extend(neighbours(float('1e%d' % exponent)))
        for exponent in range(-1074, 1024):
            value = 2.0 ** exponent
            values.extend(neighbours(value) if exponent < 1023 else [value])
        values.extend([-value for value in values])
        self.check_values(values)

    def test_doubles_of_random_bit_patterns(self):
        generator = random.Random(20261221)
        values = []
        while len(values) < 20000:
            value = double_of_bits(generator.getrandbits(64))
            if value == value and abs(value) != float('inf'):
                values.append(value)
        # Denormals and values near 1, where the fixed form holds many digits.
        for _ in range(2000):
            values.append(double_of_bits(generator.getrandbits(52)))
            values.append(generator.uniform(-1e16, 1e16) / 10 ** generator.randint(0, 20))
        self.check_values(values)

    def test_integers_at_the_edges(self):
        self.check_values([0, -1, 1, -2 ** 31, 2 ** 31 - 1, -2 ** 63, 2 ** 63 - 1, 2 ** 63,
                           2 ** 64 - 1, 2 ** 53 + 1, True, False, None])

    def test_numbers_as_the_text_gives_them(self):
        # Forms of numbers that Python's repr never writes, read by each reader and
        # written back.
        numbers = ['-0', '-0.0', '-0e0', '1E2', '1e+2', '0.1e1', '1.5E-7', '0e400',
                   '1e-400', '2.5e-324', '4.9406564584124654e-324', '1e308',
                   '1.7976931348623158e308', '9007199254740993',
                   '1.00000000000000011102230246251565404236316680908203125',
                   '0.1000000000000000055511151231257827', '100000000000000000000000.0']
        for number in numbers:
            text = '{"daq_event_type":"","spill_number":0,"x":[%s]}' % number
            self.assertEqual(python_text(json.loads(text)), _converter.string_repr(text),
                             'number ' + number)

    def test_every_character_below_0x100_and_del(self):
        characters = [character(code_point) for code_point in range(0x100)]
        values = characters + [''.join(characters), u'/\\"\x7f', u'a\x7fb']
        self.check_values(values, forms=('text', 'utf8', 'dict'))

    def test_characters_of_the_bmp_and_beyond(self):
        code_points = list(range(0x100, 0xd800, 0x3d)) + list(range(0xe000, 0x10000, 0x3d))
        code_points += [0x7ff, 0x800, 0xfff, 0x1000, 0x2028, 0x2029, 0xd7ff, 0xe000, 0xfeff,
                        0xfffd, 0xfffe, 0xffff]
        code_points += list(range(0x10000, 0x110000, 0x101f))
        code_points += [0x10000, 0x1f600, 0x1ffff, 0x10fffe, 0x10ffff]
        values = [character(code_point) for code_point in code_points]
        values.append(u''.join(values[::7]))
        self.check_values(values, forms=('text', 'utf8', 'dict'))

    def test_member_names_of_every_kind_in_pythons_order(self):
        # Python sorts names by code point, we by their UTF-8 bytes: the same order,
        # U+FFFF before U+10000 included.
        code_points = list(range(0x80)) + [0x80, 0xff, 0x100, 0x7ff, 0x800, 0xd7ff, 0xe000,
                                             0xffff, 0x10000, 0x10ffff]
        names = [character(code_point) for code_point in code_points]
        names += [name + u'a' for name in names] + [u'a' + name for name in names]
        self.check_values([dict((name, index) for index, name in enumerate(names))],
                          forms=('text', 'utf8', 'dict'))


if __name__ == '__main__':
    unittest.main()
