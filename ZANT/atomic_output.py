"""Where a tool writes its result (AtomicOutput): standard output or another of the
process's descriptors by a name of it (/dev/stdout, /dev/fd/N), written through that
descriptor whatever it is (a regular file too: at its offset, not put in place whole), a
device or pipe written straight through, or a regular file named by its path, which
appears whole at the end of the run or not at all. That file is written without a name
until it is put in place (O_TMPFILE, then linkat), or under a hidden one beside its target
where the file system has no unnamed files; a failure to write it is a ToolError that
names the user's path.
"""
from __future__ import absolute_import, division, print_function

import binascii
import ctypes
import errno
import fcntl
import os
import re
import stat
import sys

from .cli import ToolError, cause
from .descriptors import (DescriptorStream, leave_if_forked, retrying, silence, write_rest,
                          write_slices)
from .stop_signals import StopSignals

# Linux's flag for a file without a name (open(2)); Python 2 does not define it.
_O_TMPFILE = getattr(os, 'O_TMPFILE', 0o20000000 | getattr(os, 'O_DIRECTORY', 0))
_O_ACCMODE = getattr(os, 'O_ACCMODE', 3)  # the access mode's bits (open(2))
_AT_FDCWD = -100
_AT_SYMLINK_FOLLOW = 0x400


# Linux: a pipe's capacity (fcntl F_SETPIPE_SZ), and the one a pipe written to is given.
_F_SETPIPE_SZ = 1031
_PIPE_BYTES = 1 << 20


def _enlarge_pipe(descriptor):
    """Fewer, larger transfers to the pipe's reader; the pipe keeps its size where the
    system refuses (a user's limit, /proc/sys/fs/pipe-max-size)."""
    try:
        fcntl.fcntl(descriptor, _F_SETPIPE_SZ, _PIPE_BYTES)
    except (IOError, OSError):
        pass


def same_file(stat_a, stat_b):
    return (stat_a.st_dev, stat_a.st_ino) == (stat_b.st_dev, stat_b.st_ino)


def _input_stat(name):
    try:
        return os.fstat(0) if name == '-' else os.stat(name)
    except OSError:
        return None  # the tool's own reading says what is wrong with it


# The folder of a process's descriptors, as realpath gives it: /proc/PID/fd, or a thread's.
# Compiled (and cached by re) when first used: few outputs are named by a number.
_DESCRIPTORS_FOLDER = r'/proc/(\d+)(/task/\d+)?/fd$'
_MOST_LINKS = 40  # as many as the system follows in a path


def _descriptor_named(path):
    """The number of this process's descriptor that path names (/dev/stdout, /dev/fd/N,
    /proc/self/fd/N, /proc/PID/fd/N, or a link to one of them), else None. Opened, such a
    name would be the descriptor's file afresh, and realpath resolves it to that file."""
    for _ in range(_MOST_LINKS):
        folder, number = os.path.split(path)
        if number.isdigit():
            found = re.match(_DESCRIPTORS_FOLDER, os.path.realpath(folder or '.'))
            if found and int(found.group(1)) == os.getpid():
                return int(number)
        try:
            path = os.path.join(folder, os.readlink(path))
        except OSError:
            return None  # not a link: a name of a file
    return None


def _file_system_bytes(path):
    return path if isinstance(path, bytes) else os.fsencode(path)


class _EarlyWriteback(object):
    """Starts the writing back of a file to its disk every WRITEBACK_BYTES written, while
    the run goes on, so that the fsync that makes the file whole at its end has little
    left to wait for."""

    WRITEBACK_BYTES = 16 << 20
    _SYNC_FILE_RANGE_WRITE = 2

    def __init__(self, stream):
        self._stream = stream
        self._started = 0  # the bytes whose writing back was started
        self._written = 0
        self._call = None
        if sys.platform.startswith('linux'):
            call = ctypes.CDLL(None, use_errno=True).sync_file_range
            call.argtypes = [ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong,
                             ctypes.c_uint]
            self._call = call

    def wrote(self, count):
        self._written += count
        if self._call is None or self._written - self._started < self.WRITEBACK_BYTES:
            return
        self._stream.flush()
        # Where the file system refuses, the fsync at the end does it all.
        self._call(self._stream.fileno(), self._started, self._written - self._started,
                   self._SYNC_FILE_RANGE_WRITE)
        self._started = self._written


class _NamedWriter(object):
    """A byte stream whose failures are ToolErrors that name the user's path, written by
    the process that opened it alone; with writeback, a file whose writing back to disk
    starts as it is written."""

    def __init__(self, stream, name, writeback=False):
        self._stream = stream
        self.name = name
        self._owner = os.getpid()
        self._writeback = _EarlyWriteback(stream) if writeback else None

    def _failed(self, error):
        silence(self._stream)
        if isinstance(error, EnvironmentError) and error.errno == errno.EPIPE:
            raise error
        raise ToolError('cannot write %s: %s' % (self.name, cause(error)))

    def write(self, data):
        leave_if_forked(self._owner)
        try:
            for piece in write_slices(data):
                written = self._stream.write(piece)
                # An unbuffered stream (Python 3's standard output under PYTHONUNBUFFERED
                # or -u) takes what the pipe takes and says how much; the rest is written
                # again, which also reports a reader that has gone away.
                if written is not None and written < len(piece):
                    write_rest(self._stream, memoryview(piece)[written:])
            if self._writeback is not None:
                self._writeback.wrote(len(data))
        except EnvironmentError as error:
            self._failed(error)

    def tell(self):
        return self._stream.tell()

    def flush(self):
        leave_if_forked(self._owner)
        try:
            self._stream.flush()
        except EnvironmentError as error:
            self._failed(error)

    def fileno(self):
        return self._stream.fileno()

    def close(self):
        leave_if_forked(self._owner)
        try:
            self._stream.close()
        except EnvironmentError as error:
            self._failed(error)


class AtomicOutput(object):
    """Where a tool writes its result, given as the user's path (None or - for standard
    output). A regular file, or a link to one, is written beside the file and put in its
    place at commit, so it appears whole or not at all; a name of one of the process's
    descriptors (/dev/stdout, /dev/fd/N) is written through that descriptor, as - is, at its
    offset and with its flags; anything else (a device, a pipe) is written straight
    through. Refused before any work, naming the path:
    an output that is one of the inputs, a directory, a folder that is missing or cannot
    be written. The bytes go to stream.write. Only the process that made it writes,
    commits or abandons it."""

    def __init__(self, path, inputs=()):
        self._owner = os.getpid()
        self._name = path
        self._descriptor = None
        self._temporary = None  # the named temporary file, where no unnamed one can be had
        self._target = None     # the regular file that commit replaces
        if path is None or path == '-':
            self._name = 'standard output'
            self._write_through(1, inputs)
            return
        descriptor = _descriptor_named(path)
        if descriptor is not None:
            self._write_through(descriptor, inputs)
            return
        existing = self._stat(path)
        if existing is not None:
            self._refuse_inputs(existing, inputs)
            if stat.S_ISDIR(existing.st_mode):
                raise ToolError('cannot write %s: it is a directory' % path)
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            self.stream = _NamedWriter(DescriptorStream(self._open_append(path), owned=True),
                                       path)
            return
        self._target = os.path.realpath(path)
        self._open_beside_target(existing)

    @property
    def replaces_a_file(self):
        """Whether the output is a regular file, put in place at commit."""
        return self._target is not None

    def _write_through(self, descriptor, inputs):
        """Writes to the descriptor itself, which keeps the offset and the flags (an
        append) that it was opened with; refused where a write to it would fail."""
        try:
            output_stat = os.fstat(descriptor)
            if fcntl.fcntl(descriptor, fcntl.F_GETFL) & _O_ACCMODE == os.O_RDONLY:
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))  # as write would
        except EnvironmentError as error:
            raise ToolError('cannot write %s: %s' % (self._name, cause(error)))
        self._refuse_inputs(output_stat, inputs)
        if stat.S_ISFIFO(output_stat.st_mode):
            _enlarge_pipe(descriptor)
        self.stream = _NamedWriter(DescriptorStream(descriptor, owned=False), self._name)

    def keep_off_standard_output(self):
        """Where the output is written through standard output, writes it through a
        descriptor of its own and points standard output at standard error: what else
        the process and its children write there (a mapper's print) goes to the log,
        never among the results."""
        leave_if_forked(self._owner)
        if self._target is not None or self.stream.fileno() != 1:
            return
        try:
            descriptor = os.dup(1)
            os.dup2(2, 1)
        except EnvironmentError as error:
            raise ToolError('cannot keep %s for the results: %s' % (self._name, cause(error)))
        self.stream = _NamedWriter(DescriptorStream(descriptor, owned=True), self._name)

    def _stat(self, path):
        try:
            return os.stat(path)
        except OSError as error:
            if error.errno == errno.ENOENT:
                return None
            raise ToolError('cannot write %s: %s' % (path, cause(error)))

    def _refuse_inputs(self, output_stat, inputs):
        for name in inputs:
            input_stat = _input_stat(name)
            if input_stat is not None and same_file(input_stat, output_stat):
                if not stat.S_ISREG(output_stat.st_mode):
                    continue  # a terminal or /dev/null both read and written is no harm
                what = ('one of the inputs' if name == self._name
                        else 'the same file as the input %s' % name)
                raise ToolError('cannot write %s: it is %s' % (self._name, what))

    def _open_append(self, path):
        try:
            return retrying(os.open, path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
        except EnvironmentError as error:
            raise ToolError('cannot write %s: %s' % (path, cause(error)))

    def _open_beside_target(self, existing):
        directory = os.path.dirname(self._target)
        if not os.path.isdir(directory):
            raise ToolError('cannot write %s: the folder %s does not exist'
                            % (self._name, directory))
        if existing is not None and not os.access(self._target, os.W_OK):
            raise ToolError('cannot write %s: Permission denied' % self._name)
        try:
            descriptor = self._open_unnamed(directory)
        except OSError as error:
            raise ToolError('cannot write %s: %s' % (self._name, cause(error)))
        # The result keeps the permissions of the file it replaces; a new one gets those
        # any new file would.
        if existing is not None:
            mode = stat.S_IMODE(existing.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        os.fchmod(descriptor, mode)
        self._descriptor = descriptor
        self.stream = _NamedWriter(os.fdopen(descriptor, 'wb'), self._name, writeback=True)

    def _open_unnamed(self, directory):
        """A file in directory that has no name until commit, so that no end of the
        process, not even kill -9, leaves it behind; a hidden named one where the file
        system cannot."""
        if sys.platform.startswith('linux'):
            try:
                return os.open(directory, _O_TMPFILE | os.O_WRONLY, 0o600)
            except OSError as error:
                if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
                    raise
        import tempfile  # here: a file system without unnamed files is rare
        descriptor, self._temporary = tempfile.mkstemp(
            prefix='.%s.' % os.path.basename(self._target), suffix='.partial', dir=directory)
        return descriptor

    def commit(self, final_status=None):
        """Makes the output whole: flushed, and a file in place of the target. With a
        final_status, the output is the run's result: once it is whole, the run exits
        with that status, even where a stop signal ends it then."""
        leave_if_forked(self._owner)
        self.stream.flush()
        if self._target is None:
            with StopSignals.result_put_in_place(final_status):
                pass
            return
        try:
            os.fsync(self._descriptor)
            if self._temporary is None:
                self._temporary = self._name_unnamed()
            with StopSignals.result_put_in_place(final_status):
                os.rename(self._temporary, self._target)
                self._temporary = None
                self._target = None
        except EnvironmentError as error:
            self.abandon()
            raise ToolError('cannot write %s: %s' % (self._name, cause(error)))
        self.stream.close()

    def _name_unnamed(self):
        """Links the unnamed file to a hidden name beside the target; its name."""
        directory = os.path.dirname(self._target)
        libc = ctypes.CDLL(None, use_errno=True)
        for _ in range(100):
            # A native str in both Pythons, as the target's name is.
            name = os.path.join(directory, '.%s.%012x.partial' % (
                os.path.basename(self._target), int(binascii.hexlify(os.urandom(6)), 16)))
            source = _file_system_bytes('/proc/self/fd/%d' % self._descriptor)
            if libc.linkat(_AT_FDCWD, source, _AT_FDCWD, _file_system_bytes(name),
                           _AT_SYMLINK_FOLLOW) == 0:
                return name
            number = ctypes.get_errno()
            if number != errno.EEXIST:
                raise OSError(number, os.strerror(number))
        raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))

    def abandon(self):
        """Drops what was written to a file: the target stays as it was."""
        leave_if_forked(self._owner)
        if self._target is None:
            return
        try:
            self.stream.close()
        except ToolError:
            pass
        if self._temporary is not None:
            try:
                os.unlink(self._temporary)
            except OSError:
                pass
        self._temporary = None
        self._target = None
