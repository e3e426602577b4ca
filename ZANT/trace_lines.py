"""The input lines that head the stack traces of refused spills at the framework log's
debug level, under zant-map.

A process that maps a spill names its line to the log (ZANT._converter.set_log_context)
before the mappers see it, and only at the debug level: at any other the run does nothing
of this. A worker is handed blocks before the blocks before them are done, when the number
of their first line is not known yet; so at the debug level the parent counts the lines of
each block as it hands it out (FirstLines), reading the input's bytes once more, and sends
the number with the block.
"""
from __future__ import absolute_import, division, print_function

# Bytes read at a time where the lines of the blocks handed out are counted.
_COUNT_BYTES = 1 << 20


def name_bytes(name):
    """An input's name as the log's heading gives it: its bytes, as the file system has
    them."""
    if isinstance(name, bytes):
        return name
    return name.encode('utf-8', 'surrogateescape' if str is not bytes else 'replace')


class TraceHeadings(object):
    """What heads the log's stack traces while a block is mapped: 'zant-map: line N of
    NAME' for each spill, set before the mappers see it."""

    def __init__(self, program, input_names):
        from ZANT import _converter
        self._set = _converter.set_log_context
        self._program = name_bytes(program)
        self._names = [name_bytes(name) for name in input_names]

    def block(self, serial, first_line_number):
        """set(offset), which names the offset-th line (from 0) of a block of input serial
        whose first line has the number given."""
        prefix = b'%s: line ' % self._program
        where = b' of ' + self._names[serial]
        set_context = self._set

        def set_line(offset):
            set_context(prefix + str(first_line_number + offset).encode('ascii') + where)
        return set_line

    def clear(self):
        self._set(None)


class FirstLines(object):
    """The number (in its input) of the first line of each block as it is handed out, in
    order, each block beginning where the one before it ended: counted from the bytes of
    the blocks of each input, from its range's start."""

    def __init__(self):
        self._source = None
        self._position = None  # where the counting is, in the source's descriptor
        self._lines = 0  # lines that begin in the range before _position
        self._line_begins = True  # whether a line begins at _position

    def __call__(self, task):
        from .map_blocks import read_at
        source = task.source
        if source is not self._source:
            self._source, self._position, self._lines = source, source.start, 0
            self._line_begins = (source.start == source.base or
                                 read_at(source.descriptor, 1, source.start - 1) == b'\n')
        self._count_to(read_at, task.start)
        number = source.line_number(self._lines)
        self._count_to(read_at, task.end)
        return number

    def _count_to(self, read_at, end):
        descriptor = self._source.descriptor
        while self._position < end:
            piece = read_at(descriptor, min(_COUNT_BYTES, end - self._position),
                            self._position)
            if not piece:
                break
            # A line begins at each byte after a line feed.
            self._lines += self._line_begins + piece.count(b'\n', 0, len(piece) - 1)
            self._line_begins = piece[-1:] == b'\n'
            self._position += len(piece)
