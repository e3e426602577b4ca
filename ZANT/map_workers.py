"""The worker processes of zant-map.

Each worker has a mapper of its own and two pipes: blocks of lines come in through one,
blocks of results go back through the other. The parent never waits on one pipe alone
(it polls them all), so no worker and no pipe can hold it up, and it hands out whole
blocks, so its work per spill is small. A worker ends when its task pipe closes, which
happens however the parent ends; where the system allows, it is also killed when the
parent dies, even in the middle of a spill. Whenever the pool stops before its work is
done, it kills its workers and waits for them, so that none is left behind.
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

from .cli import STOP_SIGNALS, Stopped, ToolError, retrying

# A task: the length of the block that follows. A reply: its kind, the length of what
# follows, and five numbers (a block's four counts and its number of lines, or a failed
# spill's line in its block).
_TASK_HEADER = struct.Struct('!Q')
_REPLY_HEADER = struct.Struct('!BQQQQQQ')
_MAPPED, _SPILL_FAILED, _WORKER_FAILED = range(3)

BLOCKS_IN_FLIGHT_PER_WORKER = 2
_PIPE_READ_BYTES = 1 << 20
_F_SETPIPE_SZ = 1031  # Linux: a pipe's capacity
_PR_SET_PDEATHSIG = 1


class SpillFailure(Exception):
    """A spill that could not be mapped at all: the line (from 0) in its block, and why."""

    def __init__(self, offset, reason):
        Exception.__init__(self, offset, reason)
        self.offset = offset
        self.reason = reason


def _text_bytes(text):
    return text if isinstance(text, bytes) else text.encode('utf-8', 'replace')


def _text(chunks):
    return b''.join(chunks).decode('utf-8', 'replace')


def _write_all(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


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


def _serve(make_mapper, tasks, replies):
    """A worker's life: maps blocks until the task pipe ends."""
    try:
        mapper = make_mapper()
    except Exception as error:  # pylint: disable=broad-except
        _reply(replies, _WORKER_FAILED, [_text_bytes(str(error))])
        return _linger(tasks)
    try:
        while True:
            header = _read_exactly(tasks, _TASK_HEADER.size)
            if header is None:
                return 0
            data = _read_exactly(tasks, _TASK_HEADER.unpack(header)[0])
            if data is None:
                return 1
            try:
                pieces, counts, lines = mapper.map_block(data)
            except SpillFailure as failure:
                _reply(replies, _SPILL_FAILED, [_text_bytes(failure.reason)], failure.offset)
                return _linger(tasks)
            _reply(replies, _MAPPED, pieces, *(counts + (lines,)))
    finally:
        mapper.close()


def _linger(tasks):
    """After a failure: stays until the parent, which has the reply, closes the task
    pipe, so that the parent reads the failure before it sees the worker end."""
    while os.read(tasks, _PIPE_READ_BYTES):
        pass
    return 1


def _reply(replies, kind, pieces, *numbers):
    """Sends a reply whose payload is the byte strings pieces, each written as it is."""
    numbers = numbers + (0,) * (5 - len(numbers))
    _write_all(replies, _REPLY_HEADER.pack(kind, sum(len(piece) for piece in pieces),
                                           *numbers))
    for piece in pieces:
        _write_all(replies, piece)


def _describe_end(status):
    if os.WIFSIGNALED(status):
        return 'killed by signal %d' % os.WTERMSIG(status)
    return 'exit status %d' % os.WEXITSTATUS(status)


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

    def __init__(self, make_mapper, descriptors_to_close):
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
                for number in STOP_SIGNALS + (signal.SIGCHLD,):
                    signal.signal(number, signal.SIG_DFL)
                status = _serve(make_mapper, task_read, reply_write)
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
        self.status = None

    def send(self, sequence, block):
        self.in_flight.append((sequence, block))
        self._unsent.append(memoryview(_TASK_HEADER.pack(len(block.data))))
        self._unsent.append(memoryview(block.data))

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
        if kind == _WORKER_FAILED or not self.in_flight:
            raise ToolError('a worker process failed: %s' % _text(payload))
        return self.in_flight.popleft() + reply

    def ended(self):
        """The failure to report for a worker that went away while it had work. A worker
        stopped as a run is stopped (scancel signals every process of the run) stops the
        run the same way."""
        self.reap()
        if os.WIFSIGNALED(self.status) and os.WTERMSIG(self.status) in STOP_SIGNALS:
            return Stopped(os.WTERMSIG(self.status))
        return ToolError('a worker process ended unexpectedly (%s)'
                         % _describe_end(self.status))

    def finish(self):
        """Closes the task pipe; the worker ends once it has replied to all it got."""
        if self.task_fd is not None:
            os.close(self.task_fd)
            self.task_fd = None

    def reap(self):
        if self.status is None:
            self.status = retrying(os.waitpid, self.pid, 0)[1]
        return self.status

    def has_ended(self):
        """Whether the worker has ended, without waiting for it."""
        if self.status is None:
            pid, status = retrying(os.waitpid, self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is not None

    def stop(self):
        """Kills the worker if it still runs, waits for it, closes the pipes."""
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except OSError:
                pass
        self.finish()
        if self.reply_fd is not None:
            os.close(self.reply_fd)
            self.reply_fd = None


class WorkerPool(object):
    """count workers, each with a mapper made by make_mapper(), whose map_block(data)
    returns (the output as a list of byte strings, four counts, the number of lines) or
    raises SpillFailure."""

    def __init__(self, make_mapper, count):
        self._workers = []
        try:
            for _ in range(count):
                inherited = [descriptor for worker in self._workers
                             for descriptor in (worker.task_fd, worker.reply_fd)]
                self._workers.append(_Worker(make_mapper, inherited))
        except BaseException:
            self.close()
            raise

    def map_blocks(self, blocks, emit, fail):
        """Maps every block and calls emit(block, output pieces, counts, lines) in order;
        a spill that fails is handed, in its turn, to fail(block, SpillFailure), which
        raises. A worker
        that ends before its work is done ends the run at once, even while the parent
        waits for input."""
        previous = signal.signal(signal.SIGCHLD, self._on_child_end)
        try:
            self._map_blocks(blocks, emit, fail)
        finally:
            signal.signal(signal.SIGCHLD, previous)
        self._finish()

    def _on_child_end(self, signal_number, frame):
        for worker in self._workers:
            if worker.has_ended():
                raise worker.ended()

    def _map_blocks(self, blocks, emit, fail):
        finished = {}  # sequence number -> (block, output, counts), waiting for its turn
        next_to_send = next_to_emit = 0
        source = iter(blocks)
        exhausted = False
        while True:
            while not exhausted:
                worker = min(self._workers, key=lambda each: len(each.in_flight))
                if len(worker.in_flight) >= BLOCKS_IN_FLIGHT_PER_WORKER:
                    break
                block = next(source, None)
                if block is None:
                    exhausted = True
                    break
                worker.send(next_to_send, block)
                worker.write_some()
                next_to_send += 1
            if exhausted and next_to_emit == next_to_send:
                break
            for worker, is_task_pipe in self._ready():
                if is_task_pipe:
                    worker.write_some()
                    continue
                reply = worker.read_some()
                if reply is not None:
                    finished[reply[0]] = reply[1:]
            # In input order, so that a failed spill is named by its line in its input.
            while next_to_emit in finished:
                block, kind, payload, numbers = finished.pop(next_to_emit)
                self._check_reply(block, kind, payload, numbers, fail)
                emit(block, payload, numbers[:4], numbers[4])
                next_to_emit += 1

    def _ready(self):
        """(worker, whether it is the task pipe) of each pipe that can be used now: a
        task pipe that takes bytes, a reply pipe that holds some or has ended."""
        poller = select.poll()
        by_descriptor = {}
        for worker in self._workers:
            poller.register(worker.reply_fd, select.POLLIN)
            by_descriptor[worker.reply_fd] = (worker, False)
            if worker.has_unsent():
                poller.register(worker.task_fd, select.POLLOUT)
                by_descriptor[worker.task_fd] = (worker, True)
        return [by_descriptor[descriptor] for descriptor, _ in retrying(poller.poll)]

    @staticmethod
    def _check_reply(block, kind, payload, numbers, fail):
        if kind == _SPILL_FAILED:
            fail(block, SpillFailure(numbers[0], _text(payload)))

    def _finish(self):
        for worker in self._workers:
            worker.finish()
        for worker in self._workers:
            if worker.reap() != 0:
                raise ToolError('a worker process failed (%s)' % _describe_end(worker.status))

    def close(self):
        """Stops every worker that still runs and waits for all of them."""
        for worker in self._workers:
            worker.stop()
        for worker in self._workers:
            worker.reap()
