"""The worker processes of zant-map.

Each worker has a mapper of its own and two pipes: tasks come in through one, replies go
back through the other, each a header of a few numbers. No input or result byte goes
through them: a task names a block, a range of an input (ZANT.map_blocks), which the
worker reads itself, and the worker puts the block's result into a spool of its own, an
unnamed file in memory, from which the parent writes the results out in input order. So
the workers never wait on one another (as many writers of one file do, on its lock), the
parent only hands out ranges and writes, whatever the input form and the output, and a
part's seal is computed from what the parent writes.

The parent never waits on one pipe alone (it polls them all), so no worker and no pipe can
hold it up. Workers are started as the input needs them, up to the count asked for: one
while each has a block to map. Each block is sized by the time the chain takes to map it
(BlockSizer), and at most WINDOW_BLOCKS_PER_WORKER blocks per worker are handed out beyond
the oldest whose result is not written yet, so that a run's memory stays bounded however
slowly one spill is mapped. A worker notes in memory shared with the parent which spill it
is mapping and since when, for the progress line.

A worker ends when its task pipe closes, which happens however the parent ends; where the
system allows, it is also killed when the parent dies, even in the middle of a spill.
Whenever the pool stops before its work is done, it kills its workers and waits for them,
so that none is left behind.

A worker's end is learned without reaping it (waitid with WNOWAIT), which can be asked
again with the same answer: a signal whose handler raises may land right after the
answer, and a reaped worker's status would then be lost. Each worker is reaped once, by
close, when its end is known.
"""
from __future__ import absolute_import, division, print_function

import collections
import ctypes
import errno
import fcntl
import mmap
import os
import select
import signal
import struct
import sys
import time

from .cli import ToolError, cause, ending_message
from .descriptors import WRITE_BYTES, retrying, write_all
from .map_blocks import BlockSizer, InputCutShort, read_owned_lines
from .map_inputs import ERROR_LINES_NAMED, SpillFailure
from .stop_signals import STOP_SIGNALS, Stopped

# A task, a block to map: the input's serial number, the parent's descriptor of it, where
# its text begins, the block's start and end, the bytes the input had when it was opened,
# how many of the worker's results the parent has taken from its spool, the length of a
# line as far as it is known, and the number of its first line in its input where the
# framework log's debug level heads its traces with the lines (0: not counted).
_TASK_HEADER = struct.Struct('!9Q')
# A reply: its kind, the length of the text that follows (a message), and numbers: for a
# mapped block its counts, its number of lines, where its result is in the worker's
# spool and its length, the range of the input it read, the microseconds it took and the
# lines in it of its first spills with error entries; for a failed spill its line in its
# block; for an input cut short the size it had then.
_COUNTS = 5  # what the chain did with a block's spills (map_driver.RunCounts.FIELDS)
_REPLY_NUMBERS = _COUNTS + 6 + ERROR_LINES_NAMED
_REPLY_HEADER = struct.Struct('!BQ' + 'Q' * _REPLY_NUMBERS)
_MAPPED, _MAPPED_IN_REPLY, _SPILL_FAILED, _WORKER_FAILED, _INPUT_CUT_SHORT, _ENDED = range(6)
# A spool that cannot be written for want of room.
_NO_ROOM = (errno.EFBIG, errno.ENOSPC, errno.EDQUOT)

# Blocks handed out beyond the oldest whose result is not written out yet, per worker.
WINDOW_BLOCKS_PER_WORKER = 3
# Blocks a worker holds at once (mapping one, the next waiting in its pipe) while blocks
# are quick; one alone where a block takes longer than this, so that no block waits for a
# busy worker while another is free.
QUEUED_BLOCKS = 2
SLOW_BLOCK_SECONDS = 0.02
# Text of a stream read into the spool ahead of the blocks handed out.
BLOCK_READ_AHEAD = BlockSizer.MAX_BYTES
# Where the next block goes to a worker not started yet.
NEW_WORKER = object()
_PIPE_READ_BYTES = 1 << 16
# How often the parent looks whether a worker it waits for has ended.
LAST_WORDS_POLL_MILLISECONDS = 50
_PR_SET_PDEATHSIG = 1
# What a process notes of the spill it maps (SpillNotes): the block's sequence number, the
# spill's line in the block (both -1 between blocks), when it began and the mapper of the
# chain at work on it (-1 for the reading and writing of the spill); then, for the driver's
# own mapping, where the block's lines are in their input (SpillNotes.block).
_SLOT = struct.Struct('=qqdqqqqqqq')
_SPILL_NOTE = struct.Struct('=qqdq')
_MAPPER_NOTE = struct.Struct('=q')
_MAPPER_NOTE_OFFSET = 24
_BLOCK_NOTE = struct.Struct('=6q')
_BLOCK_NOTE_OFFSET = 32
# waitid(2): Linux's values, which Python 2 does not define.
_P_PID = getattr(os, 'P_PID', 1)
_WEXITED = getattr(os, 'WEXITED', 4)
_WNOWAIT = getattr(os, 'WNOWAIT', 0x01000000)
_CLD_EXITED = getattr(os, 'CLD_EXITED', 1)


def _text_bytes(text):
    return text if isinstance(text, bytes) else text.encode('utf-8', 'replace')


def _text(chunks):
    return b''.join(chunks).decode('utf-8', 'replace')


def _read_exactly(descriptor, size):
    """size bytes, or None where the pipe ends first."""
    chunks, missing = [], size
    while missing:
        chunk = retrying(os.read, descriptor, missing)
        if not chunk:
            return None
        chunks.append(chunk)
        missing -= len(chunk)
    return b''.join(chunks)


def _die_with_parent(parent_pid):
    if sys.platform.startswith('linux'):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent_pid:  # the parent died before the request was made
        os._exit(1)


def descriptors_can_be_shared():
    """Whether a process can open what another holds open by its descriptor, as a worker
    opens the run's inputs (/proc/PID/fd/N)."""
    read_end, write_end = os.pipe()
    try:
        os.close(os.open('/proc/%d/fd/%d' % (os.getpid(), read_end), os.O_RDONLY))
    except OSError:
        return False
    finally:
        os.close(read_end)
        os.close(write_end)
    return True


class ResultSpool(object):
    """Where a worker puts the results of its blocks, for the parent to write out in
    input order: an unnamed file in memory of the worker's own (made by the parent before
    the worker starts), so that workers never wait on one another, as they would writing
    into one file, and no result goes through a pipe. Each result goes to the first place
    that no result still to be written out holds, so that the same pages serve again."""

    # Where the spool has grown beyond this, it is emptied once all is taken.
    KEPT_BYTES = 64 << 20

    def __init__(self):
        from .map_blocks import Spool
        self._spool = Spool()
        self.descriptor = self._spool.descriptor
        # The parent's own descriptor of it, with an offset of its own (Python 2 reads by
        # moving it).
        self.read_descriptor = os.open('/proc/self/fd/%d' % self.descriptor, os.O_RDONLY)
        self._held = collections.deque()  # (offset, end) of results not taken yet, in order
        self._dropped = 0  # results taken and dropped from _held
        self._size = 0

    def put(self, pieces, results_taken):
        """Writes a result (its pieces) where no result not taken yet lies; its offset."""
        while self._dropped < results_taken:
            self._held.popleft()
            self._dropped += 1
        length = sum(len(piece) for piece in pieces)
        if not self._held and self._size > self.KEPT_BYTES:
            os.ftruncate(self.descriptor, 0)
            self._size = 0
        offset = self._free_place(length)
        os.lseek(self.descriptor, offset, os.SEEK_SET)
        for piece in pieces:
            write_all(self.descriptor, piece)
        self._held.append((offset, offset + length))
        self._size = max(self._size, offset + length)
        return offset

    def _free_place(self, length):
        for candidate in [0] + [end for _, end in self._held]:
            if all(candidate + length <= start or candidate >= end
                   for start, end in self._held):
                return candidate
        return self._size  # not reached: the last end of all is always free

    def close_in_worker(self):
        os.close(self.read_descriptor)

    def close(self):
        """Closes this process's descriptors of the spool, once."""
        descriptors = [self.read_descriptor, self.descriptor]
        self.read_descriptor = self.descriptor = None
        for descriptor in descriptors:
            if descriptor is not None:
                try:
                    os.close(descriptor)
                except OSError:
                    pass


class _SharedInputs(object):
    """A worker's own descriptors of the run's inputs, opened through the parent's (each
    with an offset of its own), the older ones closed as the blocks move on."""

    def __init__(self, parent_pid):
        self._parent_pid = parent_pid
        self._open = {}  # serial -> descriptor

    def descriptor(self, serial, parent_descriptor):
        found = self._open.get(serial)
        if found is None:
            for older in [each for each in self._open if each < serial]:
                os.close(self._open.pop(older))
            found = os.open('/proc/%d/fd/%d' % (self._parent_pid, parent_descriptor),
                            os.O_RDONLY)
            self._open[serial] = found
        return found


def _serve(index, make_mapper, tasks, replies, results, slots, parent_pid):
    """A worker's life: maps blocks until the task pipe ends, then ends its mapper. A
    failure is replied with the message that the run is to end with, the same as the
    driver's own process would end with; so is a crash of its mappers' code."""
    notes = SpillNotes(slots, index, replies=replies, tasks=tasks)
    try:
        results.close_in_worker()
        mapper = make_mapper(notes)
    except BaseException as error:  # pylint: disable=broad-except
        _reply(replies, _WORKER_FAILED, _text_bytes(ending_message(error)))
        return _linger(tasks)
    try:
        status = _map_tasks(mapper, tasks, replies, results, notes, _SharedInputs(parent_pid))
    except BaseException as error:  # pylint: disable=broad-except
        # An input or the spool of results that cannot be used, out of memory: nothing
        # that a spill's mapping raised, which is a SpillFailure.
        mapper.abandon()
        _reply(replies, _WORKER_FAILED, _text_bytes(ending_message(error)))
        return _linger(tasks)
    if status != 0:
        mapper.abandon()
        return status
    try:
        mapper.close()
    except BaseException as error:  # pylint: disable=broad-except
        _reply(replies, _WORKER_FAILED, _text_bytes(ending_message(error)))
        return 1
    # The parent goes on once it has this: the process's own end (its memory given back)
    # takes a while yet. It carries what the worker tells of its work (the mappers' times).
    _reply(replies, _ENDED, mapper.report_bytes())
    return 0


class SpillNotes(object):
    """Where a process notes which spill of which block it maps, since when, and which
    mapper is at work on it: for the progress line, and for a crash of the process, which
    is then reported as that spill's failure (watch_crashes)."""

    def __init__(self, slots=None, index=0, replies=-1, tasks=-1, input_names=()):
        """A worker's notes are its slot of the pool's slots, and a crash is replied on
        replies; the driver's own are its own, and a crash names one of input_names."""
        if slots is None:  # the driver's own, read by none but its crash handler
            slots = mmap.mmap(-1, _SLOT.size)
        self._slots = slots
        self._offset = index * _SLOT.size
        self._replies = replies
        self._tasks = tasks
        self._input_names = input_names
        self.sequence = -1
        self.idle()

    def spill(self, line):
        _SPILL_NOTE.pack_into(self._slots, self._offset, self.sequence, line, time.time(), -1)

    def mapper(self, index):
        _MAPPER_NOTE.pack_into(self._slots, self._offset + _MAPPER_NOTE_OFFSET, index)

    def idle(self):
        _SPILL_NOTE.pack_into(self._slots, self._offset, -1, -1, 0.0, -1)

    def block(self, task):
        """Notes where the lines of the block that the driver maps now are: what its own
        crash handler needs to name a spill's line."""
        source = task.source
        first = first_line_of(task)
        lines_before = -1 if source.lines_before is None else source.lines_before
        _BLOCK_NOTE.pack_into(self._slots, self._offset + _BLOCK_NOTE_OFFSET, source.serial,
                              first, lines_before, source.descriptor, source.base,
                              source.start)

    def watch_crashes(self, program, mapper_names):
        """A crash of this process from now on is the failure of the mapper at work, and
        of the spill it maps: a worker replies it (then waits for its task pipe to
        close), the driver writes its line."""
        from ZANT import _converter
        address = ctypes.addressof(ctypes.c_char.from_buffer(self._slots, self._offset))
        _converter.watch_crashes(address, _name_bytes(program),
                                 [_name_bytes(name) for name in self._input_names],
                                 [_name_bytes(name) for name in mapper_names],
                                 self._replies, self._tasks, _SPILL_FAILED, _WORKER_FAILED,
                                 _REPLY_NUMBERS)

    @staticmethod
    def unwatch_crashes():
        from ZANT import _converter
        _converter.unwatch_crashes()


def _name_bytes(name):
    if isinstance(name, bytes):
        return name
    return name.encode('utf-8', 'surrogateescape' if sys.version_info[0] >= 3 else 'replace')


def _map_tasks(mapper, tasks, replies, results, notes, inputs):
    sequence = 0
    while True:
        header = _read_exactly(tasks, _TASK_HEADER.size)
        if header is None:
            return 0
        (serial, parent_descriptor, base, start, end, size, taken,
         line_bytes, first_line) = _TASK_HEADER.unpack(header)
        began = time.time()
        try:
            descriptor = inputs.descriptor(serial, parent_descriptor)
            owned = read_owned_lines(descriptor, base, start, end, size, line_bytes)
        except InputCutShort as short:
            _reply(replies, _INPUT_CUT_SHORT, b'', short.size_now)
            return _linger(tasks)
        except EnvironmentError as error:
            raise ToolError('cannot read an input: %s' % cause(error))
        notes.sequence = sequence
        sequence += 1
        try:
            pieces, counts, error_offsets = mapper.map_lines(
                owned.lines, (serial, first_line) if first_line else None)
        except SpillFailure as failure:
            _reply(replies, _SPILL_FAILED, _text_bytes(failure.reason), failure.offset)
            return _linger(tasks)
        lines = len(owned.lines)
        del owned.lines[:]  # not kept beside the result
        length = sum(len(piece) for piece in pieces)
        micros = int((time.time() - began) * 1e6)
        numbers = counts + (lines, 0, length, owned.first, owned.stop, micros)
        try:
            offset = results.put(pieces, taken)
        except EnvironmentError as error:
            if error.errno not in _NO_ROOM:
                raise ToolError('cannot hold a result for the output: %s' % cause(error))
            # No room for the spool (a limit on the size of files, a full disk under
            # TMPDIR): the result comes through the pipe.
            _reply(replies, _MAPPED_IN_REPLY, pieces, *(numbers + tuple(error_offsets)))
            continue
        del pieces
        _reply(replies, _MAPPED, b'', *(numbers[:_COUNTS + 1] + (offset,) +
                                        numbers[_COUNTS + 2:] + tuple(error_offsets)))


def _linger(tasks):
    """After a failure: stays until the parent, which has the reply, closes the task
    pipe, so that the parent reads the failure before it sees the worker end."""
    while os.read(tasks, _PIPE_READ_BYTES):
        pass
    return 1


def _reply(replies, kind, text, *numbers):
    """Sends a reply whose payload is text (bytes) or a list of byte strings, each
    written as it is."""
    pieces = text if isinstance(text, list) else [text]
    numbers = numbers + (0,) * (_REPLY_NUMBERS - len(numbers))
    write_all(replies, _REPLY_HEADER.pack(kind, sum(len(piece) for piece in pieces),
                                          *numbers))
    for piece in pieces:
        write_all(replies, piece)


def signal_name(number):
    """SIGKILL for 9: the name of a signal, as kill -l gives it."""
    for name, value in vars(signal).items():
        if value == number and name.startswith('SIG') and not name.startswith('SIG_') \
                and name not in ('SIGCLD', 'SIGPOLL', 'SIGIOT'):
            return name
    return 'signal %d' % number


def first_line_of(task):
    """The place (from 0) of a block's first line among the lines mapped of its input:
    known once the blocks before it are done, which they are where it is mapped in order."""
    return task.first_line if task.first_line is not None else task.source.lines_done


def line_in_input(task, offset):
    """The number (from 1) in its input of the offset-th line (from 0) of a block."""
    return task.source.line_number(first_line_of(task) + offset)


class _ChildEnd(collections.namedtuple('_ChildEnd', 'signal_number exit_status')):
    """How a child process ended: the signal that killed it (None if it exited), or its
    exit status."""

    def describe(self):
        if self.signal_number is not None:
            return 'killed by %s' % signal_name(self.signal_number)
        return 'exit status %d' % self.exit_status

    def is_clean(self):
        return self.signal_number is None and self.exit_status == 0


class _SigChildFields(ctypes.Structure):
    _fields_ = [('si_pid', ctypes.c_int), ('si_uid', ctypes.c_uint),
                ('si_status', ctypes.c_int)]


class _SigInfoFields(ctypes.Union):
    # The pointer gives the union the alignment that the kernel's siginfo_t has.
    _fields_ = [('child', _SigChildFields), ('_alignment', ctypes.c_void_p)]


class _SigInfo(ctypes.Structure):
    _fields_ = [('si_signo', ctypes.c_int), ('si_errno', ctypes.c_int),
                ('si_code', ctypes.c_int), ('fields', _SigInfoFields)]


_SIGINFO_BYTES = 128


def _waitid_without_reaping(pid, options):
    """Python 2 has no os.waitid: (si_pid, si_status, si_code), si_pid 0 where the child
    has not ended."""
    buffer = ctypes.create_string_buffer(max(_SIGINFO_BYTES, ctypes.sizeof(_SigInfo)))
    if _libc().waitid(_P_PID, pid, buffer, options) != 0:
        number = ctypes.get_errno()
        raise OSError(number, os.strerror(number))
    info = _SigInfo.from_buffer(buffer)
    return info.fields.child.si_pid, info.fields.child.si_status, info.si_code


_LIBC = []


def _libc():
    if not _LIBC:
        _LIBC.append(ctypes.CDLL(None, use_errno=True))
    return _LIBC[0]


def child_end(pid, wait):
    """How the child pid ended, or None while it runs (waiting for its end if wait); the
    child is left to be reaped."""
    options = _WEXITED | _WNOWAIT | (0 if wait else os.WNOHANG)
    if hasattr(os, 'waitid'):
        found = os.waitid(_P_PID, pid, options)
        if found is None or not found.si_pid:
            return None
        code, status = found.si_code, found.si_status
    else:
        found_pid, status, code = _waitid_without_reaping(pid, options)
        if not found_pid:
            return None
    if code == _CLD_EXITED:
        return _ChildEnd(None, status)
    return _ChildEnd(status, None)


class _ReplyReader(object):
    """Collects a worker's replies from its pipe, reading no further than the end of the
    part (header or text) under way."""

    def __init__(self):
        self._chunks = []
        self._missing = _REPLY_HEADER.size
        self._header = None

    def wanted(self):
        """How many bytes to read now."""
        return min(self._missing, _PIPE_READ_BYTES)

    def feed(self, chunk):
        """The reply that chunk completes, (kind, payload chunks, numbers), or None."""
        self._chunks.append(chunk)
        self._missing -= len(chunk)
        if self._missing:
            return None
        if self._header is None:
            self._header = _REPLY_HEADER.unpack(b''.join(self._chunks))
            self._chunks = []
            self._missing = self._header[1]
            if self._missing:
                return None
        header, self._header = self._header, None
        chunks, self._chunks = self._chunks, []
        self._missing = _REPLY_HEADER.size
        return header[0], chunks, header[2:]


class _Worker(object):
    """The parent's end of one worker: its pipes, the blocks it holds, unsent tasks."""

    def __init__(self, index, make_mapper, descriptors_to_close, slots):
        self.results = ResultSpool()
        task_read, self.task_fd = os.pipe()
        self.reply_fd, reply_write = os.pipe()
        parent_pid = os.getpid()
        self.pid = os.fork()
        if self.pid == 0:
            status = 1
            try:
                for descriptor in descriptors_to_close + [self.task_fd, self.reply_fd]:
                    os.close(descriptor)
                _die_with_parent(parent_pid)
                signal.signal(signal.SIGINT, signal.SIG_IGN)  # the parent decides
                # A stop signal that the tool was started with ignored (nohup) stays
                # ignored here too, or a hangup to the group would end the workers.
                for number in STOP_SIGNALS:
                    if signal.getsignal(number) != signal.SIG_IGN:
                        signal.signal(number, signal.SIG_DFL)
                signal.signal(signal.SIGCHLD, signal.SIG_DFL)
                status = _serve(index, make_mapper, task_read, reply_write, self.results,
                                slots, parent_pid)
            finally:
                os._exit(status)
        os.close(task_read)
        os.close(reply_write)
        fcntl.fcntl(self.task_fd, fcntl.F_SETFL,
                    fcntl.fcntl(self.task_fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.index = index
        self._slots = slots  # where it notes the spill it maps
        self.in_flight = collections.deque()  # (its number for the worker, Task), oldest first
        self.results_taken = 0  # results written out from its spool
        self._sent = 0
        self._unsent = collections.deque()
        self._replies = _ReplyReader()
        self.end = None  # a _ChildEnd, once the worker has ended
        self._reaped = False
        # Once it has said that its mapper is ended, or its pipe has ended after it was told
        # to end with no block left: its end is no failure unless its status says so.
        self.ending = False
        self.report = b''  # what it told of its work as it ended (mapper.report_bytes())

    def send_block(self, task, first_line=0):
        source = task.source
        self.in_flight.append((self._sent, task))
        self._sent += 1
        self._unsent.append(memoryview(_TASK_HEADER.pack(
            source.serial, source.descriptor, source.base, task.start, task.end,
            source.limit - source.base, self.results_taken, task.line_bytes, first_line)))
        self.write_some()

    def has_unsent(self):
        return bool(self._unsent)

    def write_some(self):
        """Writes what the pipe takes now, without waiting."""
        while self._unsent:
            try:
                written = retrying(os.write, self.task_fd, self._unsent[0])
            except OSError as error:
                if error.errno == errno.EAGAIN:
                    return
                raise self.ended()
            rest = self._unsent[0][written:]
            if rest:
                self._unsent[0] = rest
            else:
                self._unsent.popleft()

    def read_some(self):
        """Reads what the pipe holds now: (kind, text, numbers) of the reply it
        completes, or None."""
        chunk = retrying(os.read, self.reply_fd, self._replies.wanted())
        if not chunk:
            if self.task_fd is None and not self.in_flight:
                self.ending = True  # told to end, it has: its status is looked at then
                return None
            raise self.ended()
        reply = self._replies.feed(chunk)
        if reply is not None and reply[0] == _WORKER_FAILED:
            raise ToolError(_text(reply[1]))  # the message, as the run without workers gives it
        return reply

    def current_task(self, number):
        """The Task the worker numbers so, where it still holds it."""
        for each_number, task in self.in_flight:
            if each_number == number:
                return task
        return None

    def last_words(self):
        """Once the task pipe is closed: None where the worker ended its mapper, else the
        failure to report (the one it replied, or how it ended). Once the worker's
        process has ended, only what its pipe holds then is read: a process that its
        mapper forked may hold the pipe open."""
        if self.ending:
            end = self.wait()
            return None if end.is_clean() else 'a worker process failed (%s)' % (
                end.describe())
        poller = select.poll()
        poller.register(self.reply_fd, select.POLLIN)
        ended = False
        while True:
            if not ended and not retrying(poller.poll, LAST_WORDS_POLL_MILLISECONDS):
                ended = self.has_ended()
                if ended:
                    fcntl.fcntl(self.reply_fd, fcntl.F_SETFL,
                                fcntl.fcntl(self.reply_fd, fcntl.F_GETFL) | os.O_NONBLOCK)
                continue
            try:
                chunk = retrying(os.read, self.reply_fd, self._replies.wanted())
            except OSError as error:
                if error.errno != errno.EAGAIN:
                    raise
                chunk = b''
            if not chunk:
                end = self.wait()
                return None if end.is_clean() else 'a worker process failed (%s)' % (
                    end.describe())
            reply = self._replies.feed(chunk)
            if reply is not None and reply[0] in (_WORKER_FAILED, _ENDED):
                if reply[0] == _WORKER_FAILED:
                    return _text(reply[1])
                self.report = b''.join(reply[1])
                return None

    def ended(self):
        """The failure to report for a worker that went away while it had work. A worker
        stopped as a run is stopped (scancel signals every process of the run) stops the
        run the same way."""
        end = self.wait()
        if end.signal_number in STOP_SIGNALS:
            return Stopped(end.signal_number)
        reason = 'a worker process ended unexpectedly (%s)' % end.describe()
        number, line, _, _ = _SPILL_NOTE.unpack_from(self._slots, self.index * _SLOT.size)
        task = self.current_task(number) if number >= 0 and line >= 0 else None
        if task is None:
            return ToolError(reason)
        return ToolError('cannot map the spill on line %d of %s: %s'
                         % (line_in_input(task, line), task.source.name, reason))

    def finish(self):
        """Closes the task pipe; the worker ends once it has replied to all it got. The
        pipe counts as closed before it is: the worker's end, which the closing brings
        about, may be signalled (SIGCHLD) before the close returns."""
        descriptor, self.task_fd = self.task_fd, None
        if descriptor is not None:
            os.close(descriptor)

    def wait(self):
        """How the worker ended, once it has."""
        if self.end is None:
            self.end = retrying(child_end, self.pid, True)
        return self.end

    def has_ended(self):
        """Whether the worker has ended, without waiting for it."""
        if self.end is None:
            self.end = retrying(child_end, self.pid, False)
        return self.end is not None

    def reap(self):
        """Frees the ended worker's entry in the process table."""
        self.wait()
        if not self._reaped:
            try:
                retrying(os.waitpid, self.pid, os.WNOHANG)
            except OSError as error:
                if error.errno != errno.ECHILD:  # reaped by a call that a signal cut short
                    raise
            self._reaped = True

    def stop(self):
        """Kills the worker if it still runs (a worker not yet reaped keeps its process
        number, so no other process can be hit), closes the pipes."""
        if self.end is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
        self.finish()
        descriptor, self.reply_fd = self.reply_fd, None
        if descriptor is not None:
            os.close(descriptor)
        self.results.close()


class BlockDone(collections.namedtuple(
        'BlockDone', 'task counts lines first stop seconds error_offsets')):
    """What was found of a mapped block: its counts (map_driver.RunCounts.FIELDS), its
    number of lines, the range [first, stop) of its input that it read, the seconds it
    took and the lines (in it) of its first spills given error entries."""


class WorkerPool(object):
    """Up to count workers, each with a mapper made by make_mapper(notes) (notes: the
    worker's SpillNotes), whose map_lines(lines, first_line) returns (the result as a list
    of byte strings, its counts, the lines of its first spills given error entries) or raises
    SpillFailure, whose close() ends it or raises a ToolError, whose abandon() ends it
    where the run has failed already, and whose report_bytes() the worker sends as it
    ends (reports). write(piece) writes a piece of the output, in order."""

    def __init__(self, make_mapper, count, write):
        self._make_mapper = make_mapper
        self._count = count
        self.write = write
        self._workers = []
        self._watching = False  # whether a worker's end is to end the run at once
        self._slots = mmap.mmap(-1, max(1, count) * _SLOT.size)
        self.window = WINDOW_BLOCKS_PER_WORKER * count
        # Where the framework log's debug level heads its traces with the lines: the
        # number of each block's first line in its input (ZANT.trace_lines.FirstLines).
        self.first_lines = None
        self._block_seconds = None  # a running mean of the time a block takes
        self._run = None

    @property
    def started(self):
        return len(self._workers)

    @property
    def workers(self):
        return list(self._workers)

    def reports(self):
        """What each worker that ended its mapper told of its work (mapper.report_bytes()),
        where it told anything."""
        return [worker.report for worker in self._workers if worker.report]

    def map_blocks(self, planner, sizer, handler):
        """Maps every block that planner cuts, of the sizes sizer gives, and hands each
        to handler in input order: handler.done(BlockDone) once it is mapped (which may
        raise to end the run), before its result is written; handler.failed(task,
        SpillFailure) for a spill that could not be mapped (which raises);
        handler.cut_short(task, size) for an input that ended early (which raises); and
        handler.wait_seconds() for how long the pool may wait for a reply (None: as long as
        it takes) before it calls handler.idle(). A worker that ends before its work is
        done ends the run at once, even while the parent waits."""
        previous = signal.getsignal(signal.SIGCHLD)
        self._watching = True
        try:
            signal.signal(signal.SIGCHLD, self._on_child_end)
            self._run = _Run(self, planner, sizer, handler)
            self._run.run()
        finally:
            # First, so that a handler that runs from here on raises nothing: the run is
            # ending, and its ending (the output dropped, the workers stopped) must not be
            # cut short. Where a signal cuts the restoring short, the handler stays, idle.
            self._watching = False
            signal.signal(signal.SIGCHLD, previous)
        self._finish()

    def _on_child_end(self, signal_number, frame):
        if not self._watching:
            return
        for worker in self._workers:
            if worker.task_fd is not None and worker.has_ended():
                self._watching = False
                raise worker.ended()

    def start_worker(self):
        inherited = [descriptor for worker in self._workers
                     for descriptor in (worker.task_fd, worker.reply_fd)]
        inherited += [descriptor for worker in self._workers
                      for descriptor in (worker.results.descriptor,
                                         worker.results.read_descriptor)
                      if descriptor is not None]
        worker = _Worker(len(self._workers), self._make_mapper, inherited, self._slots)
        self._workers.append(worker)
        return worker

    def worker_for_a_block(self):
        """The worker to hand the next block to: an idle one, else NEW_WORKER while fewer
        than count run, else the one with the fewest blocks where it may queue one more;
        or None."""
        idle = [worker for worker in self._workers
                if not worker.in_flight and worker.task_fd is not None]
        if idle:
            return idle[0]
        if len(self._workers) < self._count:
            return NEW_WORKER
        queued = QUEUED_BLOCKS if (self._block_seconds is None or
                                   self._block_seconds < SLOW_BLOCK_SECONDS) else 1
        worker = min(self._workers, key=lambda each: len(each.in_flight))
        return worker if len(worker.in_flight) < queued else None

    def note_block_seconds(self, seconds):
        if self._block_seconds is None:
            self._block_seconds = seconds
        else:
            self._block_seconds = 0.8 * self._block_seconds + 0.2 * seconds

    def waiting(self):
        """(spills, bytes) of the blocks mapped whose turn has not come yet: blocks
        before them are still being mapped."""
        run = self._run
        if run is None:
            return 0, 0
        return run.waiting()

    def longest_spill(self):
        """(Task, line in it, seconds) of the spill that has been mapped longest, of those
        mapped now; None where no worker maps one."""
        found = []
        now = time.time()
        for worker in self._workers:
            number, line, began, _ = _SPILL_NOTE.unpack_from(self._slots,
                                                              worker.index * _SLOT.size)
            task = worker.current_task(number) if number >= 0 and line >= 0 else None
            if task is not None:
                found.append((now - began, task, line))
        if not found:
            return None
        seconds, task, line = max(found, key=lambda each: each[0])
        return task, line, seconds

    def ready_pipes(self, wait_seconds, stream=None):
        """(worker, whether it is the task pipe) of each pipe that can be used now: a
        task pipe that takes bytes, a reply pipe that holds some or has ended, and
        (None, False) for the descriptor stream where it holds bytes; waiting at most
        wait_seconds (None: until one can)."""
        poller = select.poll()
        by_descriptor = {}
        if stream is not None:
            poller.register(stream, select.POLLIN)
            by_descriptor[stream] = (None, False)
        for worker in self._workers:
            if worker.ending:
                continue
            poller.register(worker.reply_fd, select.POLLIN)
            by_descriptor[worker.reply_fd] = (worker, False)
            if worker.has_unsent():
                poller.register(worker.task_fd, select.POLLOUT)
                by_descriptor[worker.task_fd] = (worker, True)
        timeout = None if wait_seconds is None else max(0, int(wait_seconds * 1000))
        found = retrying(poller.poll, timeout)
        return [by_descriptor[descriptor] for descriptor, _ in found]

    def _finish(self):
        for worker in self._workers:
            # Every result is written out: the worker's end gives its spool's memory back,
            # each worker its own at once, not this process one after another.
            worker.results.close()
            worker.finish()
        for worker in self._workers:
            last_words = worker.last_words()
            if last_words is not None:
                raise ToolError(last_words)

    def close(self):
        """Stops every worker that still runs and waits for all of them."""
        for worker in self._workers:
            worker.stop()
        for worker in self._workers:
            worker.reap()
        self._slots.close()


class _Run(object):
    """One pass of a pool over the blocks of a run: which are handed out, mapped and
    written. The results are written out a slice at a time between two looks at the
    pipes, so that no worker waits for a block while the parent writes."""

    def __init__(self, pool, planner, sizer, handler):
        self._pool = pool
        self._planner = planner
        self._sizer = sizer
        self._handler = handler
        self._done = {}        # sequence -> (worker, BlockDone, result's offset and length)
        self._next_sequence = 0
        self._next_done = 0    # the oldest block not done yet, in order
        self._written = 0      # blocks whose result is written out
        self._unwritten = collections.deque()  # [worker, offset, end] of results, in order

    def run(self):
        pool, planner = self._pool, self._planner
        while True:
            self._hand_out()
            if (planner.done_planning and self._next_done == self._next_sequence and
                    not self._unwritten):
                return
            reading = planner.wants_stream_bytes(BLOCK_READ_AHEAD) and self._room()
            # A stream that may keep a read waiting is read once it holds bytes: until
            # then the workers' replies and the results go on.
            stream = planner.stream_descriptor() if reading else None
            wait = (0 if (reading and stream is None) or self._unwritten
                    else self._handler.wait_seconds())
            stream_ready = stream is None
            for worker, is_task_pipe in pool.ready_pipes(wait, stream):
                if worker is None:
                    stream_ready = True  # it holds bytes, or has ended: read below
                elif is_task_pipe:
                    worker.write_some()
                else:
                    self._take_reply(worker)
            self._take_done()
            if planner.done_planning:
                self._let_idle_workers_end()
            if self._unwritten:
                self._write_some()
            elif reading and stream_ready:
                planner.fill()
            self._handler.idle()

    def _room(self):
        return self._next_sequence - self._written < self._pool.window

    def _let_idle_workers_end(self):
        """With every block handed out, a worker that has none ends at once (its mapper
        and its process) while the others map the last blocks."""
        for worker in self._pool.workers:
            if not worker.in_flight and worker.task_fd is not None and not worker.has_unsent():
                worker.finish()

    def waiting(self):
        spills = size = 0
        for worker, done, _ in self._done.values():
            if worker is not None:
                spills += done.counts[0]
                size += done.task.end - done.task.start
        return spills, size

    def _hand_out(self):
        while self._room():
            worker = self._pool.worker_for_a_block()
            if worker is None:
                return
            task = self._planner.next_task(max(1, self._pool.started))
            if task is None:
                return
            if worker is NEW_WORKER:
                worker = self._pool.start_worker()
            self._next_sequence = task.sequence + 1
            first_lines = self._pool.first_lines
            worker.send_block(task, first_lines(task) if first_lines is not None else 0)

    def _take_reply(self, worker):
        reply = worker.read_some()
        if reply is None:
            return
        kind, payload, numbers = reply
        if kind == _ENDED:
            worker.ending = True
            worker.report = b''.join(payload)
            return
        if not worker.in_flight:
            raise ToolError('a worker process failed: it replied to no block')
        _, task = worker.in_flight.popleft()
        if kind == _SPILL_FAILED:
            self._done[task.sequence] = (None, lambda: self._handler.failed(
                task, SpillFailure(numbers[0], _text(payload))), None)
        elif kind == _INPUT_CUT_SHORT:
            self._done[task.sequence] = (None, lambda: self._handler.cut_short(
                task, numbers[0]), None)
        else:
            counts = numbers[:_COUNTS]
            lines, offset, length, first, stop, micros = numbers[_COUNTS:_COUNTS + 6]
            named = min(counts[3], ERROR_LINES_NAMED)  # of spills given error entries
            seconds = micros / 1e6
            self._pool.note_block_seconds(seconds)
            self._sizer.done(task.end - task.start, seconds, stop - first, lines)
            done = BlockDone(task, counts, lines, first, stop, seconds,
                             list(numbers[_COUNTS + 6:_COUNTS + 6 + named]))
            result = (_InReply(payload) if kind == _MAPPED_IN_REPLY else
                      _Spooled(worker, offset, length))
            self._done[task.sequence] = (worker, done, result)

    def _take_done(self):
        """Hands the blocks done to the handler, in input order, and queues their
        results to be written. A failure is reported once every block before it is done,
        so that the run ends with the first failure in input order."""
        while self._next_done in self._done:
            worker, done, result = self._done.pop(self._next_done)
            if worker is None:
                done()  # a failure, which raises
            self._planner.done(done.task, done.first, done.stop, done.lines)
            self._handler.done(done)
            self._unwritten.append(result)
            self._next_done += 1

    def _write_some(self):
        """Writes the next slice of the oldest result not written out yet."""
        if self._unwritten[0].write_some(self._pool.write):
            self._unwritten.popleft()
            self._written += 1


class _Spooled(object):
    """A result in a worker's spool, written out a slice at a time straight from a
    mapping of it: no copy of it is read."""

    def __init__(self, worker, offset, length):
        self._worker = worker
        self._offset = offset
        self._end = offset + length
        self._mapped = None  # the mapping of the result, and where it begins in the spool
        self._mapped_from = 0

    def write_some(self, write):
        """Writes a slice; whether the result is all written."""
        if self._offset < self._end:
            if self._mapped is None:
                self._mapped_from = self._offset - self._offset % mmap.ALLOCATIONGRANULARITY
                self._mapped = mmap.mmap(self._worker.results.read_descriptor,
                                         self._end - self._mapped_from, flags=mmap.MAP_SHARED,
                                         prot=mmap.PROT_READ, offset=self._mapped_from)
            length = min(WRITE_BYTES, self._end - self._offset)
            piece = _view(self._mapped, self._offset - self._mapped_from, length)
            try:
                write(piece)
            finally:
                if hasattr(piece, 'release'):
                    piece.release()
            self._offset += length
        if self._offset < self._end:
            return False
        self.close()
        self._worker.results_taken += 1
        return True

    def close(self):
        if self._mapped is not None:
            self._mapped.close()
            self._mapped = None


def _view(mapped, start, length):
    """length bytes of a mapping from start, without a copy."""
    if sys.version_info[0] < 3:
        return buffer(mapped, start, length)  # noqa: F821 pylint: disable=undefined-variable
    return memoryview(mapped)[start:start + length]


class _InReply(object):
    """A result that came in its reply, as the chunks it was read in."""

    def __init__(self, chunks):
        self._chunks = collections.deque(chunks)

    def write_some(self, write):
        if self._chunks:
            write(self._chunks.popleft())
        return not self._chunks
