"""The inputs of zant-map as ranges of bytes, and the blocks that the mapping is cut into.

Every input is read by position. A regular file is read where it is: whoever maps a block
(the tool itself, or a worker) reads the block's range of it. Any other input (gzip data,
standard input, a named pipe) is read once, by the tool, and its text (decompressed) is
written into the run's spool, an unnamed file in memory from which its ranges are read in
the same way; the spool's pages are given back as the blocks that used them are done.

A block is a range [start, end) of one input, and holds the lines whose first byte lies
in it: the reader of a block skips the rest of a line that began before it, and reads on
past its end to the end of its last line. Blocks may therefore be cut anywhere, without
the tool reading the bytes, and the blocks of an input, one after another, hold each of
its lines once. A last line without a line feed gets one. A regular file is read to the
size it had when it was opened (and on, where it grew); one that ends before that size
was cut short under the run and fails it, as does one whose name has come to name another
file by the end of its reading. No more of a line is read, into the spool or by a block's
reader, than the run's limit on a line's length (max_line_bytes): a longer line fails the
run, once the blocks before it are done, rather than take all memory.
"""
from __future__ import absolute_import, division, print_function

import collections
import ctypes
import os
import stat

from .cli import ToolError, cause
from .descriptors import retrying, write_all
from .map_inputs import GZIP_MAGIC, check_not_replaced, find_byte, open_input, stream_pieces

# Bytes of a regular input that the tool itself reads, at the start of its range, to guess
# the length of a line and so the size of the first blocks.
PROBE_BYTES = 1 << 16
MAX_PROBE_BYTES = 1 << 24
# Bytes read first past a block's end, to the end of its last line, where no length of a
# line is known (twice as many each time after, where the line is longer, up to
# READ_LIMIT_BYTES: no more than that is read past a line's end).
LINE_END_READ_BYTES = 1 << 9
READ_LIMIT_BYTES = 1 << 20
# Bytes read at a time where the lines before a run's window are counted (SpillWindow).
SCAN_BYTES = 1 << 20
# The longest line a run reads by default, in bytes without its line feed: far beyond any
# spill (tens of megabytes), and still within a machine's memory.
DEFAULT_MAX_LINE_BYTES = 1 << 30
# The run's limit (set_max_line_bytes), which the workers, forked after it is set, keep to.
_max_line_bytes = DEFAULT_MAX_LINE_BYTES
# The page size that the spool gives back memory in.
_PAGE_BYTES = 1 << 12
# fallocate(2): Linux's flags to give back a file's blocks, keeping its size.
_FALLOC_FL_KEEP_SIZE = 1
_FALLOC_FL_PUNCH_HOLE = 2
_MFD_CLOEXEC = 1


def set_max_line_bytes(limit):
    """The run's limit on a line's length, in bytes without its line feed."""
    global _max_line_bytes  # pylint: disable=global-statement
    _max_line_bytes = limit


def line_too_long(name, number):
    """The failure of a run on line number (from 1) of the input name."""
    return ToolError('cannot read line %d of %s: it is longer than the limit of %d bytes '
                     '(--max-line-bytes)' % (number, name, _max_line_bytes))


def read_at(descriptor, size, offset):
    """Up to size bytes of the descriptor from offset (fewer only at its end). Under
    Python 2, which has no pread, the descriptor's offset is moved: each process reads
    through a descriptor of its own."""
    if hasattr(os, 'pread'):
        return retrying(os.pread, descriptor, size, offset)
    os.lseek(descriptor, offset, os.SEEK_SET)
    chunks, missing = [], size
    while missing:
        chunk = retrying(os.read, descriptor, missing)
        if not chunk:
            break
        chunks.append(chunk)
        missing -= len(chunk)
    return chunks[0] if len(chunks) == 1 else b''.join(chunks)


class InputCutShort(Exception):
    """A regular input that ended before the size it had when it was opened."""

    def __init__(self, size_now):
        Exception.__init__(self, size_now)
        self.size_now = size_now


class OwnedLines(object):
    """The lines of a block (without their line feeds), and the range [first, stop) of
    the input that they were read from; first == stop where the block holds none. A stop
    before the block's end is where a line longer than the limit begins: the lines are
    those before it."""
    __slots__ = ('lines', 'first', 'stop')

    def __init__(self, lines, first, stop):
        self.lines = lines
        self.first = first
        self.stop = stop


def read_owned_lines(descriptor, base, start, end, size, line_bytes=LINE_END_READ_BYTES):
    """The lines whose first byte lies in [start, end) of an input that begins at base of
    the descriptor and had size bytes (from base) when it was opened; line_bytes is a
    guess of a line's length, the first read past end. Raises InputCutShort where the
    input ends before that size. A line longer than the limit ends the lines read (see
    OwnedLines), and is read no further than the limit."""
    low = start - 1 if start > base else start  # the byte before: is start a line's start?
    wanted = end - low
    data = read_at(descriptor, wanted, low)
    if len(data) < wanted:
        raise InputCutShort(os.fstat(descriptor).st_size - base)
    skip = 0
    if low < start:
        skip = find_byte(data, b'\n') + 1
        if skip == 0 or low + skip >= end:
            return OwnedLines([], end, end)
    stop = end
    if not data.endswith(b'\n'):
        found = _to_line_end(descriptor, data, end, base + size, line_bytes)
        if found is None:  # the last line, which begins in the block, is too long
            last_start = data.rfind(b'\n') + 1
            data, stop = data[:last_start], low + last_start
        else:
            data, stop = found
    # Split with memchr: Python's split compares byte by byte, three times slower over
    # long lines.
    from ZANT._converter import split_lines
    lines = split_lines(data)
    del lines[-1]  # the empty rest after the last line feed
    if skip:
        del lines[0]  # the end of a line that began before the block
    if len(data) - skip > _max_line_bytes and max(map(len, lines)) > _max_line_bytes:
        long_line = next(index for index, line in enumerate(lines)
                         if len(line) > _max_line_bytes)
        stop = low + skip + sum(len(line) + 1 for line in lines[:long_line])
        del lines[long_line:]
    return OwnedLines(lines, low + skip, stop)


def _to_line_end(descriptor, data, position, known_end, read_bytes):
    """data, read up to position, made to end at the end of its last line, read_bytes
    read at first: (the bytes with a line feed at their end, the position after the last
    byte read); None where its last line is longer than the limit."""
    pieces = [data]
    held = len(data) - data.rfind(b'\n') - 1  # of the last line
    while True:
        # Never more than the limit and one byte of the line: that one says it is too long.
        wanted = min(read_bytes, _max_line_bytes + 1 - held)
        if wanted <= 0:
            return None
        piece = read_at(descriptor, wanted, position)
        if not piece:
            if position < known_end:
                raise InputCutShort(position)
            pieces.append(b'\n')  # a last line without its line feed
            break
        line_end = find_byte(piece, b'\n')
        if line_end >= 0:
            pieces.append(piece[:line_end + 1])
            position += line_end + 1
            break
        pieces.append(piece)
        position += len(piece)
        held += len(piece)
        read_bytes = min(read_bytes * 2, READ_LIMIT_BYTES)
    return b''.join(pieces), position


def _libc():
    return ctypes.CDLL(None, use_errno=True)


_FALLOCATE = []


def _fallocate():
    """fallocate(2), looked up once."""
    if not _FALLOCATE:
        call = _libc().fallocate
        call.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong]
        _FALLOCATE.append(call)
    return _FALLOCATE[0]


class Spool(object):
    """The texts of the inputs that are not read where they are, written one after
    another into an unnamed file in memory (a temporary file where the system has no
    such files); every process of the run reads it by position, up to size: every line
    before that is whole. The start of a line still to end is held after them (held
    bytes), not in this process's memory. Pages before what the run still needs are given
    back."""

    def __init__(self, on_disk=False):
        self.descriptor = self._make(on_disk)
        self.size = 0
        self.held = 0
        self._given_back = 0

    @staticmethod
    def _make(on_disk):
        if not on_disk:
            try:
                if hasattr(os, 'memfd_create'):
                    return os.memfd_create('zant-map-spool', _MFD_CLOEXEC)
                libc = _libc()
                if hasattr(libc, 'memfd_create'):
                    descriptor = libc.memfd_create(b'zant-map-spool', _MFD_CLOEXEC)
                    if descriptor >= 0:
                        return descriptor
            except OSError:
                pass
        import tempfile  # here: most runs need none
        try:
            spool = tempfile.TemporaryFile(prefix='zant-map-spool.')
        except EnvironmentError as error:
            raise ToolError('cannot make the temporary file that holds the inputs read '
                            'as streams: %s' % cause(error))
        descriptor = os.dup(spool.fileno())
        spool.close()
        return descriptor

    def hold(self, piece):
        """Writes the piece after the bytes held."""
        try:
            os.lseek(self.descriptor, self.size + self.held, os.SEEK_SET)
            write_all(self.descriptor, piece)
        except EnvironmentError as error:
            raise ToolError('cannot hold the inputs read as streams in a temporary file: %s'
                            % cause(error))
        self.held += len(piece)

    def take(self, count):
        """Counts the first count bytes held in with the lines spooled."""
        self.size += count
        self.held -= count

    def drop_held(self):
        """Gives the bytes held back: a line that is read no further."""
        os.ftruncate(self.descriptor, self.size)
        self.held = 0

    def give_back(self, upto):
        """Frees the pages before upto, which no block needs any more."""
        upto -= upto % _PAGE_BYTES
        if upto <= self._given_back:
            return
        # Where the file system cannot, the pages stay: the run is no less right.
        _fallocate()(self.descriptor, _FALLOC_FL_PUNCH_HOLE | _FALLOC_FL_KEEP_SIZE,
                       self._given_back, upto - self._given_back)
        self._given_back = upto

    def close(self):
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None


class Source(object):
    """One input as blocks are cut from it: its descriptor (the input's own, or the
    spool's), where its text begins in it (base), the range of it that the run maps
    ([start, end), in the descriptor's positions), and how far it can be read now
    (limit). serial numbers the inputs of a run in order; place is the input's place among
    them (from 1), name the user's name of it."""

    def __init__(self, serial, name, descriptor, base, start, end, limit, reading):
        self.serial = serial
        self.name = name
        self.descriptor = descriptor
        self.base = base
        self.start = start
        self.end = end
        self.limit = limit
        self.reading = reading
        self.planned = start  # where the next block begins
        self.first_read = None  # the range read from it, over the blocks done
        self.stop_read = None
        self.lines_before = None  # lines before start, counted where a message needs them
        self.lines_done = 0  # lines of the blocks done, in order
        self.scanned = None  # where a SpillWindow's scan of it goes on (a line's start)
        self.closed = False  # the window ends in it: nothing after end is read or mapped

    @property
    def place(self):
        return self.serial + 1

    def took(self, owned_first, owned_stop, lines):
        """A block of the source is done, in order: it read [owned_first, owned_stop),
        which held lines lines."""
        self.lines_done += lines
        if owned_first == owned_stop:
            return
        if self.first_read is None:
            self.first_read = owned_first
        self.stop_read = owned_stop

    def line_number(self, line):
        """The number (from 1, in the input) of the line-th line (from 0) of the range the
        run maps of it."""
        return self.count_lines_before() + line + 1

    def count_lines_before(self):
        """The number of lines of the input before the first that the run maps (the
        first to begin in its range): read where a message needs it, in a shard that
        begins inside its input."""
        if self.lines_before is None:
            count, position, last = 0, self.base, b'\n'
            while position < self.start:
                piece = read_at(self.descriptor, min(1 << 20, self.start - position), position)
                if not piece:
                    break
                count += piece.count(b'\n')
                position += len(piece)
                last = piece[-1:]
            # A line that begins before the range and ends in it is one of those before.
            self.lines_before = count + (last != b'\n')
        return self.lines_before


class SpillWindow(object):
    """The spills that a run maps with --skip and --max-spills: the first skip spills of
    its inputs (in order, across them) are passed over, then at most most are mapped
    (None: no bound). A spill is a line that holds more than white space, as the summary
    counts them (ZANT.map_inputs.spill_lines). The window narrows each source's range,
    as its bytes become known, to the lines from the first spill it keeps to the last: the
    tool counts the lines before them, a piece at a time, and no block (nor worker) reads
    a line outside it. Once the last spill is found, no input after it is read."""

    def __init__(self, skip=0, most=None):
        self.to_skip = skip
        self.left = most

    @property
    def full(self):
        """Whether every spill the run maps is within the ranges narrowed so far."""
        return self.left == 0

    def narrow(self, source, spool=None):
        """Narrows the source's range to the window over the bytes known of it so far, from
        where its last scan ended; the bytes taken out of the range. spool: the run's
        spool, where the source is read from it and its pages may be given back (those of
        the lines passed over are)."""
        if source.closed or (not self.to_skip and self.left is None):
            return 0
        if source.scanned is None:
            source.scanned = _first_line_start(source)
        skipped_to, skipped_lines, lines = None, 0, 0
        start, end = source.start, source.end
        for line_end, is_spill in _lines_from(source.descriptor, source.scanned, end):
            lines += 1
            source.scanned = line_end
            if self.to_skip:
                self.to_skip -= is_spill
                skipped_to, skipped_lines = line_end, lines
                if not self.to_skip and self.left is None:
                    break
            elif is_spill and self.left is not None:
                self.left -= 1
                if not self.left:
                    source.end, source.closed = min(line_end, end), True
                    break
        if skipped_to is not None:
            if source.start == source.base or source.lines_before is not None:
                # Counted here, before the spool's pages of them are given back.
                source.lines_before = (source.lines_before or 0) + skipped_lines
            source.start = source.planned = min(skipped_to, source.end)
            if spool is not None:
                spool.give_back(source.start - 1)  # the byte before is read, to see a start
        return (source.start - start) + (end - source.end)


def _first_line_start(source):
    """Where the first line to begin in the source's range begins: its start, or after
    the end of a line that began before it."""
    position = source.start
    if position == source.base or read_at(source.descriptor, 1, position - 1) == b'\n':
        return position
    while position < source.end:
        piece = read_at(source.descriptor, SCAN_BYTES, position)
        if not piece:
            break
        line_end = find_byte(piece, b'\n')
        if line_end >= 0:
            return position + line_end + 1
        position += len(piece)
    return max(position, source.end)


def _lines_from(descriptor, position, end):
    """(where it ends, whether it is a spill) of each line that begins in [position, end)
    of the descriptor, position a line's start: after its line feed, or at the end of the
    data for a last line without one."""
    line_start, has_text = position, False
    while line_start < end:
        data = read_at(descriptor, SCAN_BYTES, position)
        if not data:
            if position > line_start:
                yield position, has_text
            return
        pieces = data.split(b'\n')
        for piece in pieces[:-1]:
            position += len(piece) + 1
            yield position, has_text or bool(piece.strip())
            line_start, has_text = position, False
            if line_start >= end:
                return
        has_text = has_text or bool(pieces[-1].strip())
        position += len(pieces[-1])


class RegularInput(object):
    """A regular file read where it is: what it was when it was opened, to find at its
    end that it was read whole, and what a part's seal says of it."""

    def __init__(self, name, descriptor):
        self.name = name
        status = os.fstat(descriptor)
        self._identity = (status.st_dev, status.st_ino)
        self.stored_bytes = status.st_size
        self.text_bytes = status.st_size
        self.modified = status.st_mtime
        self.read_range = (0, 0)

    @staticmethod
    def sha256():
        return None  # its bytes are read by the workers, each a block of them

    def check_still_there(self):
        check_not_replaced(self.name, self._identity)

    def cut_short(self, size_now):
        return ToolError('cannot read %s: it was cut short while it was read (it ended '
                         'after %d of the %d bytes it had at the start)'
                         % (self.name, max(0, size_now), self.stored_bytes))


class StreamInput(object):
    """An input read as a stream into the spool (gzip data, standard input, a pipe): its
    reading (InputReading: its stored bytes and their digest), the pieces of its text
    still to come, and what a part's seal says of it. A line that grows beyond the limit
    ends its reading (too_long): the spool holds the lines before it."""

    def __init__(self, name, hashed):
        self.name = name
        self._reading = [] if hashed else None
        descriptor = open_input(name)
        # A pipe or a terminal may keep a read waiting: the pool reads it only once poll
        # says that it holds bytes. A file never does.
        self.waitable_descriptor = (None if stat.S_ISREG(os.fstat(descriptor).st_mode)
                                    else descriptor)
        self._pieces = stream_pieces(name, self._reading, descriptor)
        self.text_bytes = 0
        self.read_range = (0, 0)
        self.ended = False
        self.too_long = False

    @property
    def stored_bytes(self):
        return self._reading[0].bytes if self._reading else self.text_bytes

    @property
    def modified(self):
        if self.name == '-':
            return None
        try:
            return os.stat(self.name).st_mtime
        except OSError:
            return None

    def sha256(self):
        return self._reading[0].sha256() if self._reading else None

    def fill(self, spool):
        """Reads the next piece of the text into the spool, and counts it in up to its
        last line feed: the rest is held until its line ends (at the end of the text, with
        a line feed where it lacks one). The bytes counted in."""
        piece = next(self._pieces, None)
        if piece is None:
            self.ended = True
            if spool.held:
                spool.hold(b'\n')
            taken = spool.held
        else:
            self.text_bytes += len(piece)
            spool.hold(piece)
            line_end = piece.rfind(b'\n') + 1
            taken = spool.held - (len(piece) - line_end) if line_end else 0
        spool.take(taken)
        if spool.held > _max_line_bytes:
            # Read no further: the blocks before the line are mapped, then the run fails
            # (BlockPlanner.next_task).
            self.ended = self.too_long = True
            spool.drop_held()
        return taken

    @staticmethod
    def check_still_there():
        pass  # InputReading checked it at the end of its bytes

    def cut_short(self, size_now):  # the spool never ends early
        return ToolError('cannot read %s: the copy of it held for the run was cut short '
                         '(%d bytes)' % (self.name, size_now))


def is_read_where_it_is(name):
    """Whether an input is a regular file of text, read by position; else it is read as a
    stream (gzip data are known by their first bytes, whatever the name)."""
    if name == '-':
        return False
    try:
        status = os.stat(name)
    except OSError:
        return False  # opening it says why
    if not stat.S_ISREG(status.st_mode):
        return False
    descriptor = open_input(name)
    try:
        start = read_at(descriptor, len(GZIP_MAGIC), 0)
    finally:
        os.close(descriptor)
    return not start.startswith(GZIP_MAGIC) and not name.lower().endswith('.gz')


class Inputs(object):
    """The sources of a run, opened one after another as the blocks reach them: a regular
    file read where it is, anything else through the spool. With a shard K/N, only its
    share of the inputs' text is mapped (ZANT.shards.share_ranges); the stream inputs are
    then read whole into a spool on disk first, to learn their size. max_line_bytes is the
    run's limit on a line's length, for this process and the workers it forks."""

    def __init__(self, names, shard=None, hashed=False, max_line_bytes=DEFAULT_MAX_LINE_BYTES):
        set_max_line_bytes(max_line_bytes)
        self._names = list(names)
        self._hashed = hashed
        self._shard = shard if shard is not None and shard[1] > 1 else None
        self.sharded = self._shard is not None
        self.spool = Spool(on_disk=self.sharded)
        self.readings = []  # what each input was, as it was read (for a part's seal)
        self.total = None   # the bytes to map, where they are known at the start
        self._next = 0
        self._planned = None  # [(reading, descriptor, base, start, end)] of a shard's inputs
        self._open = []       # descriptors of inputs that the run holds
        # Whether each input is read where it is, decided once, as it was opened.
        self._where = [is_read_where_it_is(name) for name in self._names]
        if self._shard is not None:
            self._plan_shard()
        elif all(self._where):
            self.total = sum(os.path.getsize(name) for name in self._names)

    def _plan_shard(self):
        from .shards import share_ranges
        opened = []
        for name, where in zip(self._names, self._where):
            if where:
                descriptor = self._keep(open_input(name))
                reading = RegularInput(name, descriptor)
                opened.append((reading, descriptor, 0))
            else:
                reading = StreamInput(name, self._hashed)
                base = self.spool.size
                while not reading.ended:
                    reading.fill(self.spool)
                if reading.too_long:  # on the line after those spooled
                    end = self.spool.size
                    raise line_too_long(name, Source(len(opened), name, self.spool.descriptor,
                                                     base, end, end, end, reading).line_number(0))
                opened.append((reading, self.spool.descriptor, base))
        ranges = share_ranges([item[0].text_bytes for item in opened], self._shard)
        self._planned = [(reading, descriptor, base, base + start, base + end)
                         for (reading, descriptor, base), (start, end) in zip(opened, ranges)]
        self.total = sum(end - start for start, end in ranges)

    def lines_at_most(self, most_bytes):
        """How many lines the run maps at most, where every input is a regular file and
        all of them hold no more than most_bytes (read here, by name); else None."""
        if self.sharded or self.total is None or self.total > most_bytes:
            return None
        lines = 0
        for name in self._names:
            with open(name, 'rb') as stream:
                text = stream.read(most_bytes + 1)
            lines += text.count(b'\n') + (not text.endswith(b'\n') and bool(text))
        return lines

    def _keep(self, descriptor):
        self._open.append(descriptor)
        return descriptor

    def next_source(self):
        """The next input as a Source, or None after the last."""
        if self._next >= len(self._names):
            return None
        serial = self._next
        self._next += 1
        name = self._names[serial]
        if self._planned is not None:
            reading, descriptor, base, start, end = self._planned[serial]
            limit = end if isinstance(reading, StreamInput) else base + reading.text_bytes
        elif self._where[serial]:
            descriptor = self._keep(open_input(name))
            reading = RegularInput(name, descriptor)
            base, start, end = 0, 0, reading.text_bytes
            limit = end
        else:
            reading = StreamInput(name, self._hashed)
            descriptor, base = self.spool.descriptor, self.spool.size
            start = end = limit = base
        self.readings.append(reading)
        return Source(serial, name, descriptor, base, start, end, limit, reading)

    def close(self):
        for descriptor in self._open:
            try:
                os.close(descriptor)
            except OSError:
                pass
        self._open = []
        self.spool.close()


class BlockSizer(object):
    """The size of the next block: at first three quarters of a line, then as many bytes
    as the chain maps in TARGET_SECONDS (measured on the blocks done), never more than
    MAX_BYTES or GROWTH times the last; towards the end of the input, small enough that
    the workers end together. No block is shorter than three quarters of a line: the
    blocks of a slow chain hold one line each (a block a line long would often hold two,
    for one worker while another waits), and few blocks begin in no line."""

    TARGET_SECONDS = 0.04
    MAX_BYTES = 512 << 10
    GROWTH = 4

    def __init__(self, fixed=None):
        self.fixed = fixed
        self._bytes = 0
        self._seconds = 0.0
        self._last = None
        self._line_text = 0  # bytes and number of the lines of the blocks done
        self._lines = 0
        self.line_bytes = None  # a line's length, as far as it is known

    def guess_line_bytes(self, sample):
        """A first guess from a sample of the text: its bytes per line end."""
        lines = sample.count(b'\n')
        self.line_bytes = max(1, len(sample) // lines) if lines else max(1, len(sample))

    def done(self, size, seconds, line_text, lines):
        """A block of size bytes was mapped in seconds; it held lines lines of line_text
        bytes."""
        self._bytes += size
        self._seconds += seconds
        if lines:
            self._line_text += line_text
            self._lines += lines
            self.line_bytes = max(1, self._line_text // self._lines)

    def size(self, remaining, workers):
        if self.fixed is not None:
            return self.fixed
        line = self.line_bytes or 1
        shortest = max(1, line * 3 // 4)
        if not self._bytes or self._seconds <= 0:
            size = shortest
        else:
            size = min(int(self._bytes / self._seconds * self.TARGET_SECONDS),
                       self.MAX_BYTES)
            if self._last is not None:
                size = min(size, self._last * self.GROWTH)
        if remaining is not None:
            size = min(size, remaining // (2 * workers))
        if self._bytes and self._seconds > 0:
            # Lines longer than the largest block: a line a block, where that takes no
            # longer than the target, rather than blocks that begin in none and are read
            # for nothing.
            size = max(size, min(line, int(self._bytes / self._seconds *
                                           self.TARGET_SECONDS)))
        size = max(shortest, size)
        self._last = size
        return size


class Task(object):
    """A block to map: [start, end) of a source, in the run's order (sequence), and the
    length of a line as far as it is known, the first read past its end."""
    __slots__ = ('sequence', 'source', 'start', 'end', 'line_bytes', 'first_line')

    def __init__(self, sequence, source, start, end, line_bytes):
        self.sequence = sequence
        self.source = source
        self.start = start
        self.end = end
        self.line_bytes = line_bytes
        self.first_line = None  # the number of its first line, once the blocks before are done


class BlockPlanner(object):
    """Cuts the inputs into Tasks, in order, each of the size the sizer asks for, and
    reads the stream inputs into the spool as far as the blocks need them. The bytes
    handed out are counted (planned) against the total, where it is known. A SpillWindow
    (window) narrows each input's range to the spills the run maps, as its bytes become
    known."""

    def __init__(self, inputs, sizer, one_at_a_time=False, window=None):
        self._inputs = inputs
        self._sizer = sizer
        self._window = window
        # Where each block is done before the next is cut, the next begins where the last
        # line of the one before ended: no byte is read twice.
        self._one_at_a_time = one_at_a_time
        self.next_done = 0  # the sequence number of the oldest block not done
        self._source = None
        self._sequence = 0
        self.done_planning = False
        self.planned = 0
        self.mapped = 0  # the bytes of the blocks done, in order
        self._spooled_tasks = collections.deque()  # of stream inputs, not done yet
        self._sources = []  # every input opened so far, in order
        # Whether the spool's pages may be given back: a shard's spool also holds the
        # lines before its share, which its line numbers count.
        self._give_back = not inputs.sharded

    def _current(self):
        while self._source is None or (self._source.planned >= self._source.end and
                                       self._is_ended(self._source)):
            if self._window is not None and self._window.full:
                self.done_planning = True  # the inputs after the window's end are not read
                return None
            self._source = self._inputs.next_source()
            if self._source is not None:
                self._sources.append(self._source)
            if self._source is None:
                self.done_planning = True
                return None
            self._narrow(self._source)
            if (isinstance(self._source.reading, RegularInput) and
                    self._sizer.line_bytes is None and not self._sizer.fixed and
                    self._source.end > self._source.start):
                self._sizer.guess_line_bytes(self._probe(self._source))
        return self._source

    @staticmethod
    def _probe(source):
        """The start of a regular input's range, up to its first line end (as far as
        MAX_PROBE_BYTES) and at least PROBE_BYTES of it, to guess a line's length."""
        size = PROBE_BYTES
        while True:
            sample = read_at(source.descriptor, min(size, source.end - source.start),
                             source.start)
            if b'\n' in sample or len(sample) < size or size >= MAX_PROBE_BYTES:
                return sample
            size *= 4

    def _narrow(self, source):
        """The source's range narrowed to the window, over the bytes known of it."""
        if self._window is None:
            return
        spool = self._inputs.spool
        cut = self._window.narrow(source, spool if self._give_back and
                                  source.descriptor == spool.descriptor else None)
        if self._inputs.total is not None:
            self._inputs.total -= cut
            if self._window.full:  # nothing after this source is mapped
                self._inputs.total = self.planned + source.end - source.planned

    def _is_ended(self, source):
        if source.closed:
            return True
        reading = source.reading
        if isinstance(reading, StreamInput):
            # One that stopped at a line too long stays, for next_task to fail the run.
            return (reading.ended and not reading.too_long) or self._inputs.sharded
        if not self._inputs.sharded:  # a regular file that grew is read to its new end
            size = os.fstat(source.descriptor).st_size
            if size > source.end - source.base:
                source.end = source.limit = source.base + size
                reading.text_bytes = size
                self._narrow(source)
                return False
        return True

    def wants_stream_bytes(self, ahead):
        """Whether the current input is a stream with fewer than ahead bytes spooled and
        not handed out."""
        source = self._current()
        if source is None or not isinstance(source.reading, StreamInput):
            return False
        return (not source.reading.ended and not source.closed and
                source.end - source.planned < ahead)

    def stream_descriptor(self):
        """The descriptor of the stream being read where a read of it may wait (a pipe,
        a terminal, standard input); None for a file, or where no stream is read."""
        source = self._source
        if source is None or not isinstance(source.reading, StreamInput):
            return None
        return source.reading.waitable_descriptor

    def fill(self):
        """Reads one piece of the current stream input into the spool."""
        source = self._current()
        spool = self._inputs.spool
        if source.reading.fill(spool):
            source.end = source.limit = spool.size
            self._narrow(source)
            if self._sizer.line_bytes is None:
                self._sizer.guess_line_bytes(read_at(
                    spool.descriptor, min(PROBE_BYTES, spool.size - source.base), source.base))

    def next_task(self, workers):
        """The next block, or None where none can be cut now (the planning is done, or a
        stream has no whole line spooled yet)."""
        source = self._current()
        if source is None:
            return None
        if source.planned >= source.end:
            if (isinstance(source.reading, StreamInput) and source.reading.too_long and
                    self.next_done == self._sequence):
                # Every line before the one too long is done: the failures of those, if
                # any, came first.
                raise line_too_long(source.name, source.line_number(source.lines_done))
            return None  # a stream waiting for its next piece
        remaining = None
        if self._inputs.total is not None:
            remaining = max(0, self._inputs.total - self.planned)
        size = self._sizer.size(remaining, workers)
        start = source.planned
        end = min(source.end, start + size)
        source.planned = end
        self.planned += end - start
        # Half a line, where the last line of a block ends on the average; twice as much
        # each time after.
        line_bytes = min(max(LINE_END_READ_BYTES, (self._sizer.line_bytes or 0) // 2),
                         READ_LIMIT_BYTES)
        task = Task(self._sequence, source, start, end, line_bytes)
        self._sequence += 1
        if isinstance(source.reading, StreamInput):
            self._spooled_tasks.append(task)
        return task

    def done(self, task, owned_first, owned_stop, lines):
        """A block is done, in order: it read the lines lines of [owned_first, owned_stop)
        of its source. The spool's pages before every block still to be done are given
        back. Fails the run where the block ends at a line too long (OwnedLines)."""
        if owned_stop < task.end:
            raise line_too_long(task.source.name,
                                task.source.line_number(task.source.lines_done + lines))
        self.mapped += task.end - task.start
        self.next_done = task.sequence + 1
        task.first_line = task.source.lines_done
        task.source.took(owned_first, owned_stop, lines)
        if self._one_at_a_time and task.source is self._source:
            # The rest of the last line is done too: the next block begins after it.
            skipped = max(0, min(owned_stop, self._source.end) - self._source.planned)
            self._source.planned += skipped
            self.planned += skipped
            self.mapped += skipped
        if self._spooled_tasks and self._spooled_tasks[0] is task:
            self._spooled_tasks.popleft()
            if self._give_back:
                upto = (self._spooled_tasks[0].start if self._spooled_tasks else
                        self._source.planned if self._source is not None and
                        self._source.descriptor == self._inputs.spool.descriptor
                        else self._inputs.spool.size)
                self._inputs.spool.give_back(upto - 1)

    @property
    def sizer(self):
        return self._sizer

    def share_done(self, more_bytes=0):
        """The share of the bytes to map that the blocks done (and more_bytes) hold, or
        None where their total is not known."""
        total = self._inputs.total
        if not total:
            return None
        return min(1.0, (self.mapped + more_bytes) / float(total))

    def finish(self):
        """Once every block is done: each input's reading learns the range of its text
        that the run read (from the first line it mapped to the end of the last, in the
        text's own positions; the line feed a last line was given is not the text's)."""
        for source in self._sources:
            reading = source.reading
            if source.first_read is None:
                start = min(source.start - source.base, reading.text_bytes)
                reading.read_range = (start, start)
            else:
                reading.read_range = (source.first_read - source.base,
                                      min(source.stop_read - source.base, reading.text_bytes))
