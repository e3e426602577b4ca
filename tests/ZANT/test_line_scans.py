"""The block scans of zant-map in ZANT._converter (split_lines, find_byte) against the
Python they stand in for, and the spill lines and NUL refusals read through them."""
import unittest

from ZANT import _converter
from ZANT.map_inputs import find_byte, nul_refusal, spill_lines

LONG = b'{"spill": ' + b'x' * 70000 + b'}'

# Blocks as a read gives them: none, no final line feed, CRLF, lines of white space alone,
# NULs at the first byte, the last and between, bytes past ASCII, long lines.
BLOCKS = [
    b'',
    b'\n',
    b'\n\n\n',
    b'{"a": 1}',
    b'{"a": 1}\n{"b": 2}',
    b'{"a": 1}\r\n{"b": 2}\r\n',
    b' \n\t\n\r\n \t\r \n\x0b\x0c\n\r\r\n',
    b'\x00{"a": 1}\n{"b": 2}\x00\n{"c"\x00: 3}\n\x00\n',
    b'\x00',
    b'\x00\x00\n\x00',
    b'{"\xc3\xa9": "\xff\xfe\x80"}\n\xa0\n\x85\n',
    LONG + b'\n' + LONG + b'\x00\n\n' + LONG,
    b'\n' * 5000 + LONG,
]


class LineScansTest(unittest.TestCase):
    """The same lines, offsets and columns as Python's own scans."""

    def test_split_lines_is_split_at_line_feeds(self):
        for block in BLOCKS:
            self.assertEqual(_converter.split_lines(block), block.split(b'\n'), repr(block[:40]))

    def test_find_byte_is_find(self):
        for block in BLOCKS:
            for line in block.split(b'\n') + [block]:
                for byte in (b'\n', b'\0', b'\r', b'\xff'):
                    self.assertEqual(_converter.find_byte(line, byte), line.find(byte))
                    self.assertEqual(find_byte(line, byte), line.find(byte))

    def test_spill_lines_and_refusals_as_before(self):
        for block in BLOCKS:
            lines = _converter.split_lines(block)
            found = [(offset, line, nul_refusal(line)) for offset, line in spill_lines(lines)]
            expected = [(offset, line.rstrip(b'\r'),
                         None if b'\0' not in line else
                         'zant-map: the line holds a NUL byte (column %d), which JSON text '
                         'never does; it is not read' % (line.find(b'\0') + 1))
                        for offset, line in enumerate(block.split(b'\n')) if line.strip()]
            self.assertEqual(found, expected, repr(block[:40]))

    def test_anything_but_bytes_refused(self):
        for function, args in ((_converter.split_lines, (u'a\nb',)),
                               (_converter.find_byte, (bytearray(b'a\0'), b'\0')),
                               (_converter.find_byte, (b'a\0', b'\0\0'))):
            self.assertRaises(TypeError, function, *args)


if __name__ == '__main__':
    unittest.main()
