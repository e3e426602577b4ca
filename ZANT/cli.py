"""What the command-line tools zant-map, zant-merge and zant-slurm share.

run_tool runs a tool's main and turns every way a run can end into an exit status and at
most one line on standard error, never a traceback: a ToolError (status 1), a UsageError
found after the arguments were parsed (status 2, as argparse's own), Ctrl-C (130),
SIGTERM or SIGHUP (128 + the signal; once the run's result is whole, the status of what
was done), a reader of standard output that went away (quiet, status 1), an error of the
system such as a full disk (status 1). Standard error is the tool's log:
one that cannot be written fails nothing. AtomicOutput is where a tool writes its result:
standard output, a device or pipe written straight through, or a regular file that
appears whole at the end of the run or not at all.
"""
from __future__ import absolute_import, division, print_function

import argparse
import contextlib
import ctypes
import errno
import fcntl
import io
import os
import re
import select
import signal
import stat
import sys
import tempfile
import textwrap

from ._version import __version__

# Linux's flag for a file without a name (open(2)); Python 2 does not define it.
_O_TMPFILE = getattr(os, 'O_TMPFILE', 0o20000000 | getattr(os, 'O_DIRECTORY', 0))
_O_ACCMODE = getattr(os, 'O_ACCMODE', 3)  # the access mode's bits (open(2))
_AT_FDCWD = -100
_AT_SYMLINK_FOLLOW = 0x400
# Longest piece of a user's argument quoted back in a message.
_SHOWN_ARGUMENT_CHARACTERS = 40


class ToolError(Exception):
    """A failure that ends the run: one line on standard error, naming the file and the
    cause, and exit status 1."""

    status = 1


class UsageError(ToolError):
    """An argument that parses but names nothing usable: one line, exit status 2."""

    status = 2


class Stopped(BaseException):
    """The run was stopped by a signal (SIGTERM or SIGHUP)."""

    def __init__(self, signal_number):
        BaseException.__init__(self, signal_number)
        self.signal_number = signal_number


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP)


class _StopSignals(object):
    """SIGTERM, SIGHUP and Ctrl-C end a run: the first raises Stopped (KeyboardInterrupt
    for Ctrl-C) where the run is; those that follow raise nothing, so that the ending (the
    output dropped, the workers stopped, the message written) is never cut short, nor
    escapes as a traceback. A signal that the tool was started with ignored (nohup, a
    background job's Ctrl-C) stays ignored. A process forked from the tool's (a worker
    before it sets its own handlers) leaves Ctrl-C to the tool and ends by the others."""

    raised = False
    owner = None  # the process of the tool
    # The exit status of the run once its result is whole (committed with a final
    # status): a stop from then on still ends the tool at once, with that status.
    whole_status = None
    deferring = False  # while the result is put in place: a stop waits until it is
    deferred = None    # the stop that came meanwhile

    @classmethod
    def install(cls):
        cls.raised = False
        cls.whole_status = None
        cls.deferring = False
        cls.deferred = None
        cls.owner = os.getpid()
        for number in STOP_SIGNALS + (signal.SIGINT,):
            if signal.getsignal(number) != signal.SIG_IGN:
                signal.signal(number, cls._on_signal)

    @classmethod
    def _on_signal(cls, signal_number, frame):
        if os.getpid() != cls.owner:
            if signal_number != signal.SIGINT:
                signal.signal(signal_number, signal.SIG_DFL)
                os.kill(os.getpid(), signal_number)
            return
        if cls.raised:
            return
        if cls.deferring:
            if cls.deferred is None:
                cls.deferred = signal_number
            return
        cls.raised = True
        raise cls.stop(signal_number)

    @staticmethod
    def stop(signal_number):
        return KeyboardInterrupt() if signal_number == signal.SIGINT else Stopped(signal_number)

    @classmethod
    @contextlib.contextmanager
    def result_put_in_place(cls, status):
        """The block puts the run's result in place; once it has, the run exits with
        status however it ends. A stop that comes during the block waits for its end.
        With status None, the block is no result of the run and nothing changes."""
        if status is None:
            yield
            return
        cls.deferring = True
        try:
            yield
            cls.whole_status = status
        finally:
            cls.deferring = False
        if cls.deferred is not None and not cls.raised:
            cls.raised = True
            raise cls.stop(cls.deferred)


def cause(error):
    """The reason an error of the system gives, without its number."""
    if isinstance(error, EnvironmentError) and error.strerror:
        return error.strerror
    return str(error) or type(error).__name__


# Set by the launcher (bin/zant-launch.sh) where standard input was a folder, which it
# closed, since Python cannot start with one; taken out of the environment at once, so that
# nothing the tool starts inherits it.
_STANDARD_INPUT_VARIABLE = 'ZANT_STANDARD_INPUT'
_standard_input_was_a_directory = False


def standard_input_was_a_directory():
    """Whether the tool was started with a folder for its standard input."""
    return _standard_input_was_a_directory


def run_tool(program, main, argv=None):
    """Runs main(argv) and returns the exit status for sys.exit."""
    global _standard_input_was_a_directory  # pylint: disable=global-statement
    if os.environ.pop(_STANDARD_INPUT_VARIABLE, None) == 'directory':
        _standard_input_was_a_directory = True
    _StopSignals.install()
    _hold_closed_standard_descriptors()
    sys.stderr = _Log(sys.stderr)
    try:
        return _run(program, main, argv)
    finally:
        _StopSignals.raised = True  # the run is over: a signal from here on changes nothing


def _run(program, main, argv):
    try:
        try:
            status = main(argv) or 0
            _flush_standard_output()
            return status
        except (KeyboardInterrupt, Stopped, Exception) as error:  # pylint: disable=broad-except
            _StopSignals.raised = True  # the ending is chosen: no signal is to cut it short
            message, status = _ending(error)
    except (KeyboardInterrupt, Stopped) as stop:
        # The first stop signal, landing before the ending was chosen.
        message, status = _ending(stop)
    _silence_standard_output()
    if message is not None:
        # One line, whatever the error's text holds.
        sys.stderr.write('%s: %s\n' % (program, ' '.join(message.splitlines())))
        sys.stderr.flush()
    return status


def _ending(error):
    """The message (None for none) and the exit status of a run that error ended."""
    if (isinstance(error, (KeyboardInterrupt, Stopped))
            and _StopSignals.whole_status is not None):
        return None, _StopSignals.whole_status  # stopped once its result was whole
    if isinstance(error, ToolError):
        return str(error), error.status
    if isinstance(error, KeyboardInterrupt):
        return 'interrupted', 128 + signal.SIGINT
    if isinstance(error, Stopped):
        return 'stopped by signal %d' % error.signal_number, 128 + error.signal_number
    if isinstance(error, MemoryError):
        return 'out of memory', 1
    if isinstance(error, EnvironmentError):
        if error.errno == errno.EPIPE:
            return None, 1
        message = cause(error)
        if error.filename:
            message = '%s: %s' % (error.filename, message)
        return message, 1
    # A fault of the tool itself: still one line, naming what went wrong.
    return 'unexpected error (%s: %s)' % (type(error).__name__, error), 1


def _hold_closed_standard_descriptors():
    """A standard descriptor that the tool was started without is held by /dev/null,
    opened so that using it fails as a closed one does (EBADF): else the next file opened
    would take its number, and what is meant for standard output or error (the C++ log
    too) would go into that file or a worker's pipe. Python 3 has no stream for such a
    descriptor; it gets one that fails in the same way."""
    for descriptor, access in ((0, os.O_WRONLY), (1, os.O_RDONLY), (2, os.O_RDONLY)):
        try:
            fcntl.fcntl(descriptor, fcntl.F_GETFD)
            continue
        except (IOError, OSError):
            pass
        held = os.open(os.devnull, access)
        if held != descriptor:
            os.dup2(held, descriptor)
            os.close(held)
    if sys.stdin is None:
        sys.stdin = io.open(0, 'r', closefd=False)
    for name, descriptor in (('stdout', 1), ('stderr', 2)):
        if getattr(sys, name) is None:
            # Unbuffered: a write that failed leaves nothing to fail again at exit.
            setattr(sys, name, io.TextIOWrapper(io.FileIO(descriptor, 'w', closefd=False),
                                                write_through=True))


class _Log(object):
    """Standard error as the tools write their messages to it: a log that cannot be
    written (closed, its reader gone, a full disk) is no failure of the run, which goes on
    and ends as it would; the log then goes to /dev/null."""

    def __init__(self, stream):
        self._stream = stream

    def write(self, text):
        self._use('write', text)

    def flush(self):
        self._use('flush')

    def _use(self, method, *args):
        if self._stream is None:
            return
        try:
            getattr(self._stream, method)(*args)
        except (EnvironmentError, ValueError):
            _silence(self._stream)
            self._stream = None

    def isatty(self):
        try:
            return self._stream is not None and self._stream.isatty()
        except (EnvironmentError, ValueError):
            return False

    def fileno(self):
        return 2  # held open, by /dev/null where the log cannot be written

    def __getattr__(self, name):  # encoding, errors and the like, as the stream has them
        return getattr(self._stream, name)


def _flush_standard_output():
    try:
        sys.stdout.flush()
    except EnvironmentError as error:
        if error.errno == errno.EPIPE:
            raise
        raise ToolError('cannot write standard output: %s' % cause(error))


def _silence_standard_output():
    _silence(sys.stdout)


def _silence(stream):
    """Points the stream's descriptor at /dev/null after a failure: what the stream still
    holds then goes nowhere when it is closed or freed, or the interpreter exits, instead
    of failing again with a traceback (Exception ignored in ...)."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, stream.fileno())
        os.close(null)
    except (EnvironmentError, ValueError, AttributeError, TypeError):
        pass


def retrying(call, *args):
    """call(*args), made again where a signal interrupted it: Python 2 does not retry by
    itself. A signal whose handler raises ends it all the same."""
    while True:
        try:
            return call(*args)
        except (EnvironmentError, select.error) as error:
            number = getattr(error, 'errno', None) or error.args[0]
            if number != errno.EINTR:
                raise


def shown(text):
    """A user's argument as a message quotes it, cut short if it is long."""
    if len(text) > _SHOWN_ARGUMENT_CHARACTERS:
        text = text[:_SHOWN_ARGUMENT_CHARACTERS] + '...'
    return repr(text)


def whole_number(minimum, maximum=None):
    """An argparse type: a whole number from minimum to maximum."""
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError('expected a whole number: %s' % shown(text))
        if value < minimum or (maximum is not None and value > maximum):
            bounds = ('%d to %d' % (minimum, maximum) if maximum is not None
                      else '%d or more' % minimum)
            raise argparse.ArgumentTypeError('expected %s: %s' % (bounds, shown(text)))
        return value
    return parse


class _HelpAction(argparse.Action):
    """-h, --help: the usage on standard output. A failure to write it fails the run, as
    any other: argparse from Python 3.11 on would drop it in silence and exit 0."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, **kwargs):
        argparse.Action.__init__(self, option_strings, dest, nargs=0,
                                 help='show this help message and exit', **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write(parser.format_help())
        sys.stdout.flush()
        parser.exit(0)


# The exit statuses that run_tool gives every tool; a tool's parser adds its own, or says
# more of one of these (tool_parser).
COMMON_EXIT_STATUSES = [
    (1, 'a failure, in one line on standard error (a file that cannot be read or written, '
        'a reader of standard output that went away)'),
    (2, 'a usage error'),
    (130, 'interrupted (Ctrl-C)'),
    (128 + signal.SIGHUP, 'stopped by SIGHUP'),
    (128 + signal.SIGTERM, 'stopped by SIGTERM'),
]
# Where a stop comes once the tool's output is whole.
WHOLE_OUTPUT_STOP = '; once the output is whole, the status of what was done'


def output_tool_exit_statuses():
    """The stops of a tool that writes its output whole or not at all (AtomicOutput)."""
    return [(status, meaning + WHOLE_OUTPUT_STOP) for status, meaning in COMMON_EXIT_STATUSES
            if status > 128]


def exit_status_text(statuses):
    """The help's list of exit statuses: (status, meaning) pairs, one line each."""
    return 'exit status:\n' + '\n'.join('  %-4d %s' % pair for pair in statuses)


class _HelpFormatter(argparse.HelpFormatter):
    """argparse's layout, but a text's own lines are kept (each filled alone, its
    continuation indented under its words), so that a list of exit statuses stays a list."""

    def _fill_text(self, text, width, indent):
        lines = []
        for line in text.splitlines():
            # A list's item: its continuation goes under its words, past the number.
            item = re.match(r'(\s*)(\d+\s+)?(.*)$', line)
            lead = indent + item.group(1)
            if not item.group(3):
                lines.append('')
                continue
            hanging = lead + ' ' * len(item.group(2) or '')
            lines.append(textwrap.fill((item.group(2) or '') + item.group(3), width,
                                       initial_indent=lead, subsequent_indent=hanging))
        return '\n'.join(lines)


def counted(number, noun, nouns=None):
    """'1 spill', '0 spills', '2 spills': the number with its noun, in the plural (nouns,
    by default noun + 's') for every number but 1."""
    return '%d %s' % (number, noun if number == 1 else nouns or noun + 's')


def tool_parser(program, description, exit_statuses=()):
    """The argument parser of a tool, with its -h, --help. The help ends with the exit
    statuses: those every tool shares, with the tool's own (status, meaning) pairs added or
    put in their place."""
    statuses = dict([(0, 'success')] + COMMON_EXIT_STATUSES)
    statuses.update(exit_statuses)
    parser = argparse.ArgumentParser(prog=program, description=description, add_help=False,
                                     epilog=exit_status_text(sorted(statuses.items())),
                                     formatter_class=_HelpFormatter)
    parser.add_argument('-h', '--help', action=_HelpAction)
    return parser


class _VersionAction(argparse.Action):
    """--version: the program and the version, on standard output (under every Python)."""

    def __init__(self, option_strings, dest=argparse.SUPPRESS, **kwargs):
        argparse.Action.__init__(self, option_strings, dest, nargs=0,
                                 help='print the version and exit', **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write('%s %s\n' % (parser.prog, __version__))
        sys.stdout.flush()
        parser.exit(0)


def add_version_option(parser):
    parser.add_argument('--version', action=_VersionAction)


def same_file(stat_a, stat_b):
    return (stat_a.st_dev, stat_a.st_ino) == (stat_b.st_dev, stat_b.st_ino)


def _input_stat(name):
    try:
        return os.fstat(0) if name == '-' else os.stat(name)
    except OSError:
        return None  # the tool's own reading says what is wrong with it


def _is_through_process_descriptors(path):
    """/dev/stdout, /dev/fd/N and /proc/self/fd/N name a descriptor, not a file."""
    return os.path.realpath(path).startswith('/proc/')


def _file_system_bytes(path):
    return path if isinstance(path, bytes) else os.fsencode(path)


def _write_rest(stream, view):
    while view:
        view = view[stream.write(view):]


# The most bytes handed to one write. Linux copies a write of many megabytes into a file's
# page cache several times slower than the same bytes in writes of one (measured: 80 MB in
# writes of 10 MB, 0.16 s of system time; in writes of 1 MB, 0.02 s).
WRITE_BYTES = 1 << 20


def write_slices(data):
    """data as the pieces, none longer than WRITE_BYTES, that are written one by one."""
    if len(data) <= WRITE_BYTES:
        return [data]
    view = memoryview(data)
    return [view[start:start + WRITE_BYTES] for start in range(0, len(data), WRITE_BYTES)]


def write_all(descriptor, data):
    """Writes all of data, one os.write of at most WRITE_BYTES at a time, so that a
    signal's handler runs (and may end the run) between two of them."""
    view = memoryview(data)
    while view:
        view = view[retrying(os.write, descriptor, view[:WRITE_BYTES]):]


# Small writes to a descriptor are gathered into pieces of this many bytes.
_GATHERED_BYTES = 1 << 16


class _DescriptorStream(object):
    """A byte stream written straight to a descriptor. Python 2's file objects write
    through C's stdio, which goes on writing when a signal has cut a write short, and so
    waits for the reader of a full pipe before the signal's handler can run: a run
    stopped then would wait for its reader."""

    def __init__(self, descriptor, owned):
        self._descriptor = descriptor
        self._owned = owned
        self._gathered = bytearray()

    def write(self, data):
        if len(self._gathered) + len(data) < _GATHERED_BYTES:
            self._gathered += data
            return
        self.flush()
        write_all(self._descriptor, data)

    def flush(self):
        if self._gathered:
            gathered, self._gathered = self._gathered, bytearray()
            write_all(self._descriptor, gathered)

    def fileno(self):
        return self._descriptor

    def close(self):
        if self._descriptor is None:
            return
        try:
            self.flush()
        finally:
            if self._owned:
                os.close(self._descriptor)
            self._descriptor = None


def leave_if_forked(owner):
    """Ends at once a process that is not owner but a copy of it, forked by a mapper's
    code, that has come back into the tool: the inputs, the output and the ending of the
    run are owner's (nothing is flushed, no handler runs)."""
    if os.getpid() != owner:
        os._exit(1)


class _NamedWriter(object):
    """A byte stream whose failures are ToolErrors that name the user's path, written by
    the process that opened it alone."""

    def __init__(self, stream, name):
        self._stream = stream
        self.name = name
        self._owner = os.getpid()

    def _failed(self, error):
        _silence(self._stream)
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
                    _write_rest(self._stream, memoryview(piece)[written:])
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
    place at commit, so it appears whole or not at all; anything else (a device, a pipe,
    /dev/stdout) is written straight through. Refused before any work, naming the path:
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
            try:
                output_stat = os.fstat(1)
                if fcntl.fcntl(1, fcntl.F_GETFL) & _O_ACCMODE == os.O_RDONLY:
                    raise OSError(errno.EBADF, os.strerror(errno.EBADF))  # as write would
            except EnvironmentError as error:
                raise ToolError('cannot write standard output: %s' % cause(error))
            self._refuse_inputs(output_stat, inputs)
            self.stream = _NamedWriter(_DescriptorStream(1, owned=False), self._name)
            return
        existing = self._stat(path)
        if existing is not None:
            self._refuse_inputs(existing, inputs)
            if stat.S_ISDIR(existing.st_mode):
                raise ToolError('cannot write %s: it is a directory' % path)
        if existing is not None and (not stat.S_ISREG(existing.st_mode)
                                     or _is_through_process_descriptors(path)):
            self.stream = _NamedWriter(_DescriptorStream(self._open_append(path), owned=True),
                                       path)
            return
        self._target = os.path.realpath(path)
        self._open_beside_target(existing)

    @property
    def replaces_a_file(self):
        """Whether the output is a regular file, put in place at commit."""
        return self._target is not None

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
        self.stream = _NamedWriter(os.fdopen(descriptor, 'wb'), self._name)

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
        descriptor, self._temporary = tempfile.mkstemp(
            prefix='.%s.' % os.path.basename(self._target), suffix='.partial', dir=directory)
        return descriptor

    def shared_path(self):
        """A path by which a process that this one forks after the call opens the file
        that commit puts in place, to write bytes of its own into it at offsets it is
        given; None where the output is written straight through (standard output, a
        device, a pipe), or bytes have been written here already."""
        leave_if_forked(self._owner)
        if self._target is None or self.stream.tell() != 0:
            return None
        return self._temporary or '/proc/self/fd/%d' % self._descriptor

    def commit(self, final_status=None):
        """Makes the output whole: flushed, and a file in place of the target. With a
        final_status, the output is the run's result: once it is whole, the run exits
        with that status, even where a stop signal ends it then."""
        leave_if_forked(self._owner)
        self.stream.flush()
        if self._target is None:
            with _StopSignals.result_put_in_place(final_status):
                pass
            return
        try:
            os.fsync(self._descriptor)
            if self._temporary is None:
                self._temporary = self._name_unnamed()
            with _StopSignals.result_put_in_place(final_status):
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
            name = tempfile.mktemp(prefix='.%s.' % os.path.basename(self._target),
                                   suffix='.partial', dir=directory)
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
