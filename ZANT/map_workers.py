"""The worker processes of zant-map.

Each worker has a mapper of its own and two pipes: blocks of lines come in through one,
blocks of results go back through the other. The parent never waits on one pipe alone
(it polls them all), so no worker and no pipe can hold it up, and it hands out whole
blocks, so its work per spill is small. A worker ends when its task pipe closes, which
happens however the parent ends; where the system allows, it is also killed when the
parent dies, even in the middle of a spill. Whenever the pool stops before its work is
done, it kills its workers and waits for them, so that none is left behind.

Where the output is a file of the run's own (PlacedOutput), the results never come back
through the pipes: a worker says how long a block's result is, keeps it, and writes it
itself at the offset the parent gives once every block before it has said its length. The
parent, which otherwise spends most of a run of many workers copying results out of the
pipes and into the file, then moves no result bytes at all.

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
import os
import select
import signal
import struct
import sys

from .cli import ToolError, cause
from .descriptors import retrying, write_all
from .map_inputs import ERROR_LINES_NAMED, SpillFailure
from .stop_signals import STOP_SIGNALS, Stopped

# A task: its kind and a number, the length of the block that follows or the offset in the
# output where the worker's oldest kept result goes. A reply: its kind, the length of what
# follows, and numbers: a block's four counts, its number of lines, the length of its
# result and the lines in it of its first spills with error entries (as many as it has, up
# to ERROR_LINES_NAMED), or a failed spill's line in its block.
_TASK_HEADER = struct.Struct('!BQ')
_MAP_BLOCK, _WRITE_RESULT = range(2)
_REPLY_NUMBERS = 6 + ERROR_LINES_NAMED
_REPLY_HEADER = struct.Struct('!BQ' + 'Q' * _REPLY_NUMBERS)
_MAPPED, _SPILL_FAILED, _WORKER_FAILED = range(3)

BLOCKS_IN_FLIGHT_PER_WORKER = 2
_PIPE_READ_BYTES = 1 << 20
_F_SETPIPE_SZ = 1031  # Linux: a pipe's capacity
_PR_SET_PDEATHSIG = 1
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
        chunk = os.read(descriptor, min(missing, _PIPE_READ_BYTES))
        if not chunk:
            return None
        chunks.append(chunk)
        missing -= len(chunk)
    return b''.join(chunks)


def _enlarge_pipe(descriptor):
    """Fewer, larger transfers; the pipe keeps its size where the system refuses."""
    try:
        fcntl.fcntl(descriptor, _F_SETPIPE_SZ, _PIPE_READ_BYTES)
    except (IOError, OSError):
        pass


def _die_with_parent(parent_pid):
    if sys.platform.startswith('linux'):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent_pid:  # the parent died before the request was made
        os._exit(1)


class PlacedOutput(object):
    """The output file of a run, as the workers write into it: each opens it anew, so that
    each has an offset of its own, and writes its results where the parent places them.
    path is one that every process of the run can open it by (for an unnamed file, its
    descriptor under /proc/self/fd, which the workers inherit); name is the user's name
    of the output, for messages."""

    def __init__(self, path, name):
        self.path = path
        self.name = name
        self._descriptor = None

    def usable(self):
        """Whether this process can open the file so; the workers, forked from it, can too."""
        try:
            os.close(os.open(self.path, os.O_WRONLY))
        except OSError:
            return False
        return True

    def open(self):
        try:
            self._descriptor = os.open(self.path, os.O_WRONLY)
        except OSError as error:
            raise ToolError('cannot write %s: %s' % (self.name, cause(error)))

    def write_at(self, offset, pieces):
        try:
            os.lseek(self._descriptor, offset, os.SEEK_SET)
            for piece in pieces:
                write_all(self._descriptor, piece)
        except EnvironmentError as error:
            raise ToolError('cannot write %s: %s' % (self.name, cause(error)))


def _serve(make_mapper, tasks, replies, output):
    """A worker's life: maps blocks until the task pipe ends, then ends its mapper. A
    failure is replied with the message that the run is to end with."""
    try:
        if output is not None:
            output.open()
        mapper = make_mapper()
    except Exception as error:  # pylint: disable=broad-except
        _reply(replies, _WORKER_FAILED, [_text_bytes(str(error))])
        return _linger(tasks)
    try:
        status = _map_tasks(mapper, tasks, replies, output)
    except ToolError as error:  # the output cannot be written
        mapper.abandon()
        _reply(replies, _WORKER_FAILED, [_text_bytes(str(error))])
        return _linger(tasks)
    except BaseException:
        mapper.abandon()
        raise
    if status != 0:
        mapper.abandon()
        return status
    try:
        mapper.close()
    except ToolError as error:
        _reply(replies, _WORKER_FAILED, [_text_bytes(str(error))])
        return 1
    return 0


def _map_tasks(mapper, tasks, replies, output):
    kept = collections.deque()  # results written by this worker, oldest first
    while True:
        header = _read_exactly(tasks, _TASK_HEADER.size)
        if header is None:
            return 0
        kind, number = _TASK_HEADER.unpack(header)
        if kind == _WRITE_RESULT:
            output.write_at(number, kept.popleft())
            continue
        block_bytes = _read_exactly(tasks, number)
        if block_bytes is None:
            return 1
        try:
            pieces, counts, lines, error_offsets = mapper.map_block(block_bytes)
        except SpillFailure as failure:
            _reply(replies, _SPILL_FAILED, [_text_bytes(failure.reason)], failure.offset)
            return _linger(tasks)
        del block_bytes  # not kept beside the result
        numbers = (counts + (lines, sum(len(piece) for piece in pieces)) +
                   tuple(error_offsets))
        if output is None:
            _reply(replies, _MAPPED, pieces, *numbers)
        else:
            kept.append(pieces)
            _reply(replies, _MAPPED, [], *numbers)


def _linger(tasks):
    """After a failure: stays until the parent, which has the reply, closes the task
    pipe, so that the parent reads the failure before it sees the worker end."""
    while os.read(tasks, _PIPE_READ_BYTES):
        pass
    return 1


def _reply(replies, kind, pieces, *numbers):
    """Sends a reply whose payload is the byte strings pieces, each written as it is."""
    numbers = numbers + (0,) * (_REPLY_NUMBERS - len(numbers))
    write_all(replies, _REPLY_HEADER.pack(kind, sum(len(piece) for piece in pieces),
                                          *numbers))
    for piece in pieces:
        write_all(replies, piece)


class _ChildEnd(collections.namedtuple('_ChildEnd', 'signal_number exit_status')):
    """How a child process ended: the signal that killed it (None if it exited), or its
    exit status."""

    def describe(self):
        if self.signal_number is not None:
            return 'killed by signal %d' % self.signal_number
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
    """Collects a worker's replies from its pipe, reading no further than the end of
    the part (header or payload) under way. A payload stays the chunks it was read in,
    which the parent writes out as they are: its bytes are never copied."""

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
    """The parent's end of one worker: its pipes, the blocks it holds, unsent bytes."""

    def __init__(self, make_mapper, descriptors_to_close, output):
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
                status = _serve(make_mapper, task_read, reply_write, output)
            finally:
                os._exit(status)
        os.close(task_read)
        os.close(reply_write)
        for descriptor in (self.task_fd, self.reply_fd):
            _enlarge_pipe(descriptor)
        fcntl.fcntl(self.task_fd, fcntl.F_SETFL,
                    fcntl.fcntl(self.task_fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.in_flight = collections.deque()  # (sequence number, block), oldest first
        self._unsent = collections.deque()
        self._replies = _ReplyReader()
        self.end = None  # a _ChildEnd, once the worker has ended
        self._reaped = False

    def send(self, sequence, block):
        self.in_flight.append((sequence, block))
        self._unsent.append(memoryview(_TASK_HEADER.pack(_MAP_BLOCK, block.size())))
        for part in block.parts:
            self._unsent.append(memoryview(part))
        # The block is kept for its name and place in its input: its bytes go once the
        # pipe has taken them.
        del block.parts[:]

    def place(self, offset):
        """Has the worker write its oldest kept result at offset of the output."""
        self._unsent.append(memoryview(_TASK_HEADER.pack(_WRITE_RESULT, offset)))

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
        """Reads what the pipe holds now: (sequence number, block, kind, payload chunks,
        numbers) of the reply it completes, or None."""
        chunk = retrying(os.read, self.reply_fd, self._replies.wanted())
        if not chunk:
            raise self.ended()
        reply = self._replies.feed(chunk)
        if reply is None:
            return None
        kind, payload = reply[:2]
        if kind == _WORKER_FAILED:  # the message, as the run without workers gives it
            raise ToolError(_text(payload))
        if not self.in_flight:
            raise ToolError('a worker process failed: it replied to no block')
        return self.in_flight.popleft() + reply

    def last_words(self):
        """Once the worker has ended: the failure it replied as it ended (its mapper's
        death), or None."""
        fcntl.fcntl(self.reply_fd, fcntl.F_SETFL,
                    fcntl.fcntl(self.reply_fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        while True:
            try:
                chunk = retrying(os.read, self.reply_fd, self._replies.wanted())
            except OSError as error:
                if error.errno == errno.EAGAIN:  # a process the mapper forked holds it
                    return None
                raise
            if not chunk:
                return None
            reply = self._replies.feed(chunk)
            if reply is not None and reply[0] == _WORKER_FAILED:
                return _text(reply[1])

    def ended(self):
        """The failure to report for a worker that went away while it had work. A worker
        stopped as a run is stopped (scancel signals every process of the run) stops the
        run the same way."""
        end = self.wait()
        if end.signal_number in STOP_SIGNALS:
            return Stopped(end.signal_number)
        return ToolError('a worker process ended unexpectedly (%s)' % end.describe())

    def finish(self):
        """Closes the task pipe; the worker ends once it has replied to all it got."""
        if self.task_fd is not None:
            os.close(self.task_fd)
            self.task_fd = None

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
        if self.reply_fd is not None:
            os.close(self.reply_fd)
            self.reply_fd = None


class WorkerPool(object):
    """count workers, each with a mapper made by make_mapper(), whose map_block(block_bytes)
    returns (the output as a list of byte strings, four counts, the number of lines, the
    lines of its first spills with error entries) or raises SpillFailure, whose close()
    ends it or raises a ToolError, and whose abandon() ends it where the run has failed
    already. With output (a PlacedOutput, of a file that nothing has been written to yet),
    the workers write the results into it themselves."""

    def __init__(self, make_mapper, count, output=None):
        self._workers = []
        self._watching = False  # whether a worker's end is to end the run at once
        self._output = output
        try:
            for _ in range(count):
                inherited = [descriptor for worker in self._workers
                             for descriptor in (worker.task_fd, worker.reply_fd)]
                self._workers.append(_Worker(make_mapper, inherited, output))
        except BaseException:
            self.close()
            raise

    def map_blocks(self, blocks, emit, fail):
        """Maps every block and calls emit(block, output pieces, counts, lines, lines with
        error entries) in order (no pieces where the workers write the output); a spill
        that fails is handed, in its turn, to fail(block, SpillFailure), which raises. A
        worker that ends before its work is done ends the run at once, even while the
        parent waits for input."""
        previous = signal.getsignal(signal.SIGCHLD)
        self._watching = True
        try:
            signal.signal(signal.SIGCHLD, self._on_child_end)
            self._map_blocks(blocks, emit, fail)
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
            if worker.has_ended():
                self._watching = False
                raise worker.ended()

    def _map_blocks(self, blocks, emit, fail):
        finished = {}  # sequence number -> (worker, block, reply), waiting for its turn
        next_to_send = next_to_emit = 0
        placed_bytes = 0  # the output's length so far, where the workers write it
        source = iter(blocks)
        exhausted = False
        while True:
            # One block is read between two looks at the pipes, so that the bytes of the
            # blocks read already go on to their workers while the next is read.
            wanting = None if exhausted else self._wanting_a_block()
            if wanting is not None:
                block = next(source, None)
                if block is None:
                    exhausted = True
                else:
                    wanting.send(next_to_send, block)
                    wanting.write_some()
                    next_to_send += 1
            if exhausted and next_to_emit == next_to_send and not any(
                    worker.has_unsent() for worker in self._workers):
                break
            more_to_read = not exhausted and self._wanting_a_block() is not None
            for worker, is_task_pipe in self._ready(wait=not more_to_read):
                if is_task_pipe:
                    worker.write_some()
                    continue
                reply = worker.read_some()
                if reply is not None:
                    finished[reply[0]] = (worker,) + reply[1:]
            # In input order, so that a failed spill is named by its line in its input.
            while next_to_emit in finished:
                worker, block, kind, payload, numbers = finished.pop(next_to_emit)
                self._check_reply(block, kind, payload, numbers, fail)
                if self._output is not None:
                    worker.place(placed_bytes)
                    worker.write_some()
                    placed_bytes += numbers[5]
                named = min(numbers[3], ERROR_LINES_NAMED)  # of spills with error entries
                emit(block, payload, numbers[:4], numbers[4], list(numbers[6:6 + named]))
                next_to_emit += 1

    def _wanting_a_block(self):
        """The worker with the fewest blocks, where it has room for one more; or None."""
        worker = min(self._workers, key=lambda each: len(each.in_flight))
        return worker if len(worker.in_flight) < BLOCKS_IN_FLIGHT_PER_WORKER else None

    def _ready(self, wait):
        """(worker, whether it is the task pipe) of each pipe that can be used now: a
        task pipe that takes bytes, a reply pipe that holds some or has ended; without
        wait, none where no pipe can be used at once."""
        poller = select.poll()
        by_descriptor = {}
        for worker in self._workers:
            poller.register(worker.reply_fd, select.POLLIN)
            by_descriptor[worker.reply_fd] = (worker, False)
            if worker.has_unsent():
                poller.register(worker.task_fd, select.POLLOUT)
                by_descriptor[worker.task_fd] = (worker, True)
        found = retrying(poller.poll) if wait else retrying(poller.poll, 0)
        return [by_descriptor[descriptor] for descriptor, _ in found]

    @staticmethod
    def _check_reply(block, kind, payload, numbers, fail):
        if kind == _SPILL_FAILED:
            fail(block, SpillFailure(numbers[0], _text(payload)))

    def _finish(self):
        for worker in self._workers:
            worker.finish()
        for worker in self._workers:
            end = worker.wait()
            last_words = worker.last_words()
            if last_words is not None:
                raise ToolError(last_words)
            if not end.is_clean():
                raise ToolError('a worker process failed (%s)' % end.describe())

    def close(self):
        """Stops every worker that still runs and waits for all of them."""
        for worker in self._workers:
            worker.stop()
        for worker in self._workers:
            worker.reap()
