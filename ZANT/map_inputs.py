"""The inputs of zant-map, read as blocks of whole lines.

An input is a file or - for standard input, gzip-compressed (one or more members) or not:
gzip data are known by their first two bytes, whatever the input's name. Its bytes are
read in large pieces and cut at line ends into blocks, so that the lines are
never handled one by one here: the workers split the blocks. A last line without a line
feed gets one. With a shard K/N of the run, the lines of other shards are emptied in
place, which keeps every line at its number in the file. A regular file is read to the
size it had when it was opened: one that ends before it, or whose name has come to name
another file by its end, was changed under the run and fails it, as an input cut short
does.
"""
from __future__ import absolute_import, division, print_function

import collections
import errno
import itertools
import os
import stat
import threading
import zlib

try:
    import queue
except ImportError:  # Python 2
    import Queue as queue

from .cli import ToolError, cause, standard_input_was_a_directory
from .descriptors import retrying

# Bytes read at a time, and the least a block holds (a longer line makes a longer block):
# a block is a few milliseconds of a worker's mapping, so that handing it over costs the
# parent little beside it.
READ_BYTES = 1 << 18
BLOCK_BYTES = 1 << 18
# Compressed bytes read at a time: decompressed, they stay a few megabytes.
GZIP_READ_BYTES = 1 << 16
# zlib's window bits for data with a gzip header and trailer.
_GZIP_WINDOW_BITS = 16 + zlib.MAX_WBITS
# The first bytes of every gzip member.
GZIP_MAGIC = b'\x1f\x8b'

class Block(collections.namedtuple('Block', 'name starts_input parts')):
    """Lines of one input `name`, ending with a line feed, as the pieces of bytes they were
    read in (a worker's pipe takes them as they are); `starts_input` for its first block.
    The lines are numbered where the blocks come back in order (LineNumbers), so that the
    reader does not count them."""
    __slots__ = ()

    def size(self):
        return sum(len(part) for part in self.parts)

    def data(self):
        """The block's bytes in one string, which then stands for its pieces: they are in
        memory once."""
        if len(self.parts) != 1:
            self.parts[:] = [b''.join(self.parts)]
        return self.parts[0]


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


class ReadMeter(object):
    """How much of the inputs has been read: the bytes read from them (compressed bytes of a
    gzip input) against their total size, known where every input is a regular file."""

    def __init__(self, names):
        self.read = 0
        self.total = 0
        for name in names:
            try:
                status = os.stat(name) if name != '-' else None
            except OSError:
                status = None
            if status is None or not stat.S_ISREG(status.st_mode):
                self.total = None
                return
            self.total += status.st_size

    def share(self):
        """The share read, from 0 to 1, or None where the total is not known."""
        if not self.total:
            return None
        return min(1.0, self.read / float(self.total))


def sha256(data=b''):
    """A new SHA-256 of data. hashlib is imported on the first call: loading it (OpenSSL)
    would cost every start of the tools some milliseconds, and only sealed parts need it."""
    import hashlib
    return hashlib.sha256(data)


class ThreadedSha256(object):
    """The SHA-256 of bytes handed over piece by piece, computed by a thread of its own:
    hashlib lets the other threads run while it hashes a large piece, so that the digest
    costs the driver, which reads, hands out and writes the blocks, next to no time."""

    # Pieces waiting to be hashed: a bound on the memory they hold.
    WAITING_PIECES = 32
    # How long a hand-over waits at most before it tries again: a signal's handler runs
    # between two tries (a Python 2 wait without one cannot be interrupted).
    WAIT_SECONDS = 0.1

    def __init__(self):
        self._hash = sha256()
        self._pieces = None
        self._thread = None

    def update(self, piece):
        if self._thread is None:
            self._pieces = queue.Queue(self.WAITING_PIECES)
            self._thread = threading.Thread(target=self._hash_pieces)
            self._thread.daemon = True  # a run that fails does not wait for it
            self._thread.start()
        self._hand_over(piece)

    def _hand_over(self, piece):
        while True:
            try:
                self._pieces.put(piece, True, self.WAIT_SECONDS)
                return
            except queue.Full:
                continue

    def _hash_pieces(self):
        while True:
            piece = self._pieces.get()
            if piece is None:
                return
            self._hash.update(piece)

    def hexdigest(self):
        if self._thread is not None:
            self._hand_over(None)
            while self._thread.is_alive():
                self._thread.join(self.WAIT_SECONDS)
            self._thread = None
        return self._hash.hexdigest()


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
        if self._identity is None:
            return
        try:
            now = os.stat(self.name)
        except OSError as error:
            if error.errno == errno.ENOENT:
                return  # removed: what was read is the file whole
            raise ToolError('cannot read %s: %s' % (self.name, cause(error)))
        if (now.st_dev, now.st_ino) != self._identity:
            raise ToolError('cannot read %s: it was replaced while it was read (its name '
                            'names another file now)' % self.name)


def _reads(reading, descriptor, piece_bytes, meter):
    """The bytes of the descriptor, up to piece_bytes at a time, until its end."""
    while True:
        try:
            piece = retrying(os.read, descriptor, piece_bytes)
        except OSError as error:
            raise ToolError('cannot read %s: %s' % (reading.name, cause(error)))
        if not piece:
            reading.ended()
            return
        meter.read += len(piece)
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
    member."""
    decompressor = zlib.decompressobj(_GZIP_WINDOW_BITS)
    for piece in compressed:
        while piece:
            try:
                data = decompressor.decompress(piece)
            except zlib.error as error:
                raise ToolError('cannot read %s: it is not valid gzip data (%s)' % (name, error))
            if data:
                yield data
            piece = decompressor.unused_data  # the start of the next member, if any
            if piece:
                decompressor = zlib.decompressobj(_GZIP_WINDOW_BITS)
    # Each decompress returned all it could: only an unfinished member holds more.
    if not _member_ended(decompressor):
        raise ToolError('cannot read %s: it is cut short (the gzip data end before the end '
                        'of the compressed stream)' % name)


def _pieces(name, meter, readings):
    """The bytes of an input, decompressed where they begin as gzip data. The first read
    is no longer than a compressed piece, so that what it decompresses to stays small.
    Where readings is a list, the input's InputReading is added to it once it is read
    whole."""
    descriptor = open_input(name)
    try:
        reading = InputReading(name, descriptor, hashed=readings is not None)
        compressed_reads = _reads(reading, descriptor, GZIP_READ_BYTES, meter)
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
                                     _reads(reading, descriptor, READ_BYTES, meter))
        for piece in pieces:
            yield piece
        if readings is not None:
            readings.append(reading)
    finally:
        if descriptor != 0:
            os.close(descriptor)


def _line_blocks(pieces):
    """The pieces' bytes cut at line ends into blocks of at least BLOCK_BYTES, each a list
    of the pieces it was read in (a piece cut at the block's last line end is the one
    copied)."""
    held, size = [], 0
    for piece in pieces:
        end = piece.rfind(b'\n') + 1
        if end == 0 or size + end < BLOCK_BYTES:
            held.append(piece)
            size += len(piece)
            continue
        rest = piece[end:]
        held.append(piece[:end] if rest else piece)
        yield held
        held, size = ([rest], len(rest)) if rest else ([], 0)
    if size:
        if not held[-1].endswith(b'\n'):
            held.append(b'\n')
        yield held


class ShardSelector(object):
    """Keeps the spill lines whose index i (over all inputs, white-space lines not
    counted) has i mod N = K, and empties the others."""

    def __init__(self, shard):
        self._index, self._count = shard
        self._spills_seen = 0

    def select(self, data):
        lines = data.split(b'\n')
        for position in range(len(lines) - 1):  # the last is the empty rest after the end
            if lines[position].strip():
                if self._spills_seen % self._count != self._index:
                    lines[position] = b''
                self._spills_seen += 1
        return b'\n'.join(lines)


def input_blocks(names, shard, meter=None, readings=None):
    """The blocks of all inputs in order, read as they are needed; meter (a ReadMeter)
    counts the bytes read. Where readings is a list, the InputReading of each input, with
    the digest of its bytes, is added to it once the input is read whole."""
    selector = ShardSelector(shard) if shard[1] > 1 else None
    meter = meter or ReadMeter(())
    for name in names:
        starts_input = True
        for parts in _line_blocks(_pieces(name, meter, readings)):
            if selector is not None:
                parts = [selector.select(b''.join(parts))]
            yield Block(name, starts_input, parts)
            starts_input = False


def split_lines(data):
    """The lines of a block, without their line feeds."""
    return data.split(b'\n')[:-1]  # the last is the empty rest after the last line feed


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


def nul_refusal(line):
    """The error entry of a spill line that holds a NUL byte, or None for one without. No
    JSON text holds a raw NUL, and a mapper's reader would take the first for the end of
    the text and map the line in part: the line is refused whole instead."""
    column = line.find(b'\0')
    if column < 0:
        return None
    return ('zant-map: the line holds a NUL byte (column %d), which JSON text never does; '
            'it is not read' % (column + 1))


class LineNumbers(object):
    """The number (from 1, in its input) of the first line of each block, for blocks
    taken in input order with the number of lines each holds."""

    def __init__(self):
        self._next = 1
        # Which input (from 1, in the order read) the block taken last is in: an input
        # named twice is read twice, and its lines are numbered twice.
        self.input = 0

    def take(self, block, lines):
        """The number of the block's first line."""
        if block.starts_input:
            self._next = 1
            self.input += 1
        first = self._next
        self._next += lines
        return first
