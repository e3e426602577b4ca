"""The inputs of zant-map as they are opened and read as streams.

An input is a file or - for standard input, gzip-compressed (one or more members) or not:
gzip data are known by their first two bytes, whatever the input's name. A regular file
of text is read by position (ZANT.map_blocks); the rest is read here as a stream, in large
pieces, decompressed where it is gzip data. A stream that is a regular file (a gzip file)
is read to the size it had when it was opened: one that ends before it, or whose name has
come to name another file by its end, was changed under the run and fails it, as an input
cut short does. Here too: the lines of a block as they are mapped, and what a spill that
cannot be mapped, or holds a NUL byte, becomes.
"""
from __future__ import absolute_import, division, print_function

import errno
import itertools
import os
import stat
import sys
import zlib

from .cli import ToolError, cause, standard_input_was_a_directory
from .descriptors import retrying
from .digests import ThreadedSha256

# Bytes of a stream read at a time, and the size of a block where the run maps in one
# process (a longer line makes a longer block).
READ_BYTES = 1 << 18
BLOCK_BYTES = 1 << 18
# Compressed bytes read at a time: decompressed, they stay a few megabytes.
GZIP_READ_BYTES = 1 << 16
# zlib's window bits for data with a gzip header and trailer.
_GZIP_WINDOW_BITS = 16 + zlib.MAX_WBITS
# The first bytes of every gzip member.
GZIP_MAGIC = b'\x1f\x8b'

def open_input(name):
    """A descriptor to read the input from, checked to be no directory."""
    if name == '-':
        if standard_input_was_a_directory():
            raise ToolError('cannot read -: standard input is a directory; '
                            'name the file to read, or redirect it from a file')
        return 0
    try:
        descriptor = os.open(name, os.O_RDONLY)
    except OSError as error:
        raise ToolError('cannot read %s: %s' % (name, cause(error)))
    if stat.S_ISDIR(os.fstat(descriptor).st_mode):
        os.close(descriptor)
        raise ToolError('cannot read %s: it is a directory' % name)
    return descriptor


def check_inputs(names):
    """Fails, before any work, on the first input that cannot be read."""
    for name in names:
        if name == '-':
            open_input(name)
            continue
        try:
            mode = os.stat(name).st_mode
        except OSError as error:
            raise ToolError('cannot read %s: %s' % (name, cause(error)))
        if stat.S_ISFIFO(mode):
            # Opening a named pipe would wait for its writer, and closing it end the writer.
            if not os.access(name, os.R_OK):
                raise ToolError('cannot read %s: Permission denied' % name)
            continue
        os.close(open_input(name))


class InputReading(object):
    """One input as its bytes are read: how many (and their SHA-256, where a digest is
    wanted), and, for a regular file, what it was when it was opened, to tell at its end
    that it was read whole."""

    def __init__(self, name, descriptor, hashed):
        self.name = name
        self.bytes = 0
        self._hash = ThreadedSha256() if hashed else None
        status = os.fstat(descriptor)
        self._identity = None
        self._size = None
        if stat.S_ISREG(status.st_mode):
            # Standard input may be a file read in part already (a shell's own read).
            start = os.lseek(descriptor, 0, os.SEEK_CUR) if name == '-' else 0
            self._size = max(0, status.st_size - start)
            if name != '-':
                self._identity = (status.st_dev, status.st_ino)

    def took(self, piece):
        self.bytes += len(piece)
        if self._hash is not None:
            self._hash.update(piece)

    def sha256(self):
        return self._hash.hexdigest()

    def ended(self):
        """At the end of the bytes: fails where the file was cut short or replaced while
        it was read (a file that grew is read to its new end)."""
        if self._size is not None and self.bytes < self._size:
            raise ToolError('cannot read %s: it was cut short while it was read (it ended '
                            'after %d of the %d bytes it had at the start)'
                            % (self.name, self.bytes, self._size))
        if self._identity is not None:
            check_not_replaced(self.name, self._identity)


def check_not_replaced(name, identity):
    """Fails where the name of an input read whole names another file than the one
    (st_dev, st_ino) it named when it was opened."""
    try:
        now = os.stat(name)
    except OSError as error:
        if error.errno == errno.ENOENT:
            return  # removed: what was read is the file whole
        raise ToolError('cannot read %s: %s' % (name, cause(error)))
    if (now.st_dev, now.st_ino) != identity:
        raise ToolError('cannot read %s: it was replaced while it was read (its name '
                        'names another file now)' % name)


def _reads(reading, descriptor, piece_bytes):
    """The bytes of the descriptor, up to piece_bytes at a time, until its end."""
    while True:
        try:
            piece = retrying(os.read, descriptor, piece_bytes)
        except OSError as error:
            raise ToolError('cannot read %s: %s' % (reading.name, cause(error)))
        if not piece:
            reading.ended()
            return
        reading.took(piece)
        yield piece


def _first_bytes(reads):
    """The first piece of the reads, made as long as the gzip magic where the input is
    (a pipe may hand its bytes over one at a time); shorter only at the input's end."""
    start = b''
    for piece in reads:
        start += piece
        if len(start) >= len(GZIP_MAGIC):
            break
    return start


def _member_ended(decompressor):
    """Whether the gzip member being decompressed has reached its end."""
    if hasattr(decompressor, 'eof'):
        return decompressor.eof
    # Python 2's decompressor does not say; once the member is whole, more bytes are set
    # aside as unused, and before that they are read as part of it.
    try:
        decompressor.decompress(b'\0')
    except zlib.error:
        return False
    return decompressor.unused_data == b'\0'


def _gunzipped_pieces(name, compressed):
    """The decompressed bytes of gzip data read in compressed pieces, member after
    member. Zeros after a member, to the end of the data, are padding (a tape's blocks),
    which gzip(1) passes over too; other bytes after a member, or after such zeros, are
    refused."""
    decompressor = zlib.decompressobj(_GZIP_WINDOW_BITS)
    padded = False  # the zeros after the last member have begun
    for piece in compressed:
        while piece and not padded:
            try:
                data = decompressor.decompress(piece)
            except zlib.error as error:
                raise ToolError('cannot read %s: it is not valid gzip data (%s)' % (name, error))
            if data:
                yield data
            piece = decompressor.unused_data  # the start of the next member, if any
            # No member begins with a zero byte: one here begins the padding.
            padded = piece.startswith(b'\0')
            if piece and not padded:
                decompressor = zlib.decompressobj(_GZIP_WINDOW_BITS)
        if padded and piece.strip(b'\0'):
            raise ToolError('cannot read %s: it is not valid gzip data (bytes other than zeros '
                            'follow the zeros that pad its end)' % name)
    # Each decompress returned all it could: only an unfinished member holds more.
    if not padded and not _member_ended(decompressor):
        raise ToolError('cannot read %s: it is cut short (the gzip data end before the end '
                        'of the compressed stream)' % name)


def stream_pieces(name, readings=None, descriptor=None):
    """The bytes of an input read as a stream, decompressed where they begin as gzip
    data. The first read is no longer than a compressed piece, so that what it
    decompresses to stays small. Where readings is a list, the input's InputReading is
    added to it once it is read whole. descriptor is the input opened (open_input), where
    the caller has opened it; it is closed at the end all the same."""
    if descriptor is None:
        descriptor = open_input(name)
    try:
        reading = InputReading(name, descriptor, hashed=readings is not None)
        compressed_reads = _reads(reading, descriptor, GZIP_READ_BYTES)
        start = _first_bytes(compressed_reads)
        if start.startswith(GZIP_MAGIC):
            pieces = _gunzipped_pieces(name, itertools.chain([start], compressed_reads))
        elif name.lower().endswith('.gz'):
            # Read as text, its bytes would become a spill of errors for every line.
            raise ToolError('cannot read %s: it is not a valid gzip file (%s)'
                            % (name, 'it does not begin with the gzip bytes 1f 8b' if start
                               else 'it is empty'))
        else:
            pieces = itertools.chain([start] if start else [],
                                     _reads(reading, descriptor, READ_BYTES))
        for piece in pieces:
            yield piece
        if readings is not None:
            readings.append(reading)
    finally:
        if descriptor != 0:
            os.close(descriptor)


def spill_lines(lines):
    """(index of the line, the line) of each spill line: lines of white space are passed
    over, and a line's own line end is dropped."""
    for offset, line in enumerate(lines):
        if line.strip():
            yield offset, line.rstrip(b'\r')


# Spills with error entries whose lines a run names, first to last: enough to find them,
# few enough that a block's reply carries them in its header.
ERROR_LINES_NAMED = 5


class SpillFailure(Exception):
    """A spill that could not be mapped at all: the line (from 0) in its block, and why.
    Raised where a block is mapped, in this process or in a worker."""

    def __init__(self, offset, reason):
        Exception.__init__(self, offset, reason)
        self.offset = offset
        self.reason = reason


if sys.version_info[0] >= 3:
    def find_byte(data, byte):
        """data.find(byte), for a byte (bytes of length 1)."""
        return data.find(byte)
else:
    # Python 2's str.find compares byte by byte; ZANT._converter's looks with memchr, as
    # 3's does, ten times faster over a block. It is imported at the first use: zant-merge
    # imports this module and needs no compiled one.
    _MEMCHR_FIND = []

    def find_byte(data, byte):
        """data.find(byte), for a byte (bytes of length 1)."""
        if not _MEMCHR_FIND:
            from ZANT._converter import find_byte as memchr_find
            _MEMCHR_FIND.append(memchr_find)
        return _MEMCHR_FIND[0](data, byte)


def nul_refusal(line):
    """The error entry of a spill line that holds a NUL byte, or None for one without. No
    JSON text holds a raw NUL, and a mapper's reader would take the first for the end of
    the text and map the line in part: the line is refused whole instead."""
    column = find_byte(line, b'\0')
    if column < 0:
        return None
    return ('zant-map: the line holds a NUL byte (column %d), which JSON text never does; '
            'it is not read' % (column + 1))
