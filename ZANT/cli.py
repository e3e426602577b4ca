"""What the command-line tools zant-map, zant-merge and zant-slurm share.

run_tool runs a tool's main and turns every way a run can end into an exit status and at
most one line on standard error, never a traceback: a ToolError (status 1), a UsageError
found after the arguments were parsed (status 2, as argparse's own), Ctrl-C (130),
SIGTERM or SIGHUP (128 + the signal; once the run's result is whole, the status of what
was done: ZANT.stop_signals), a reader of standard output that went away (quiet, status
1), an error of the system such as a full disk (status 1). Standard error is the tool's
log: one that cannot be written fails nothing. A tool writes its result through
ZANT.atomic_output, which raises this module's ToolError; this module imports neither it
nor the tools, so that every module of the tools can import it.
"""
from __future__ import absolute_import, division, print_function

import argparse
import errno
import fcntl
import io
import os
import re
import signal
import sys

from ._version import __version__
from .descriptors import silence
from .stop_signals import StopSignals, Stopped

# Longest piece of a user's argument quoted back in a message.
_SHOWN_ARGUMENT_CHARACTERS = 40


class ToolError(Exception):
    """A failure that ends the run: one line on standard error, naming the file and the
    cause, and exit status 1."""

    status = 1


class UsageError(ToolError):
    """An argument that parses but names nothing usable: one line, exit status 2."""

    status = 2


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
    StopSignals.install()
    _hold_closed_standard_descriptors()
    sys.stderr = _Log(sys.stderr)
    try:
        status = _run(program, main, argv)
    finally:
        StopSignals.raised = True  # the run is over: a signal from here on changes nothing
    _end_past_leftover_threads(status)
    return status


def _end_past_leftover_threads(status):
    """Ends the process with status where a thread that is no daemon still runs (one a
    mapper started and left): the interpreter would wait for it at its exit, for ever
    perhaps, and no stop signal could end the wait. The tool's work is done, its output
    whole or dropped: what the interpreter's exit would still do is done here first."""
    threading = sys.modules.get('threading')  # none started any other way holds the exit
    if threading is None or not any(thread.is_alive() and not thread.daemon
               for thread in threading.enumerate() if thread is not threading.current_thread()):
        return
    try:
        import atexit
        atexit._run_exitfuncs()  # pylint: disable=protected-access
    except BaseException:  # pylint: disable=broad-except
        pass  # a handler of a mapper's that fails changes nothing of the run's status
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except BaseException:  # pylint: disable=broad-except
            pass
    os._exit(status)  # pylint: disable=protected-access


def _run(program, main, argv):
    try:
        try:
            status = main(argv) or 0
            _flush_standard_output()
            return status
        except (KeyboardInterrupt, Stopped, Exception) as error:  # pylint: disable=broad-except
            StopSignals.raised = True  # the ending is chosen: no signal is to cut it short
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


def ending_message(error):
    """The line (without the tool's name) that a run which error ended says, as a process
    other than the tool's (a worker) reports it to the tool."""
    message, _ = _ending(error)
    return message if message is not None else 'ended (%s)' % type(error).__name__


def ending(error):
    """(The line without the tool's name, None for none; the exit status) that run_tool
    ends a run that error ended with: what a run's report says of its end."""
    return _ending(error)


def _ending(error):
    """The message (None for none) and the exit status of a run that error ended."""
    if (isinstance(error, (KeyboardInterrupt, Stopped))
            and StopSignals.whole_status is not None):
        return None, StopSignals.whole_status  # stopped once its result was whole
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
            silence(self._stream)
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
    silence(sys.stdout)


def shown(text):
    """A user's argument as a message quotes it, cut short if it is long."""
    if len(text) > _SHOWN_ARGUMENT_CHARACTERS:
        text = text[:_SHOWN_ARGUMENT_CHARACTERS] + '...'
    return repr(text)


# A number as the tools take it: ASCII decimal digits, with no sign, blank, leading zero
# or "_" (int() and float() take all of these, and digits of other scripts), so that each
# value has one written form; a fraction, where one is taken, ends in no zero. Compiled
# (and cached by re) when first used: most runs give no number.
_WHOLE_NUMBER = r'(0|[1-9][0-9]*)\Z'
_DECIMAL_NUMBER = r'(0|[1-9][0-9]*)(\.[0-9]*[1-9])?\Z'
# How a refusal says it.
PLAINLY = 'written plainly (no sign, blank or leading zero)'


def plain_whole_number(text):
    """The whole number, 0 or more, that text writes in plain digits; else None."""
    return int(text) if re.match(_WHOLE_NUMBER, text) else None


def plain_decimal_number(text):
    """The number, 0 or more, that text writes in plain digits with a fraction or none;
    else None."""
    return float(text) if re.match(_DECIMAL_NUMBER, text) else None


def whole_number(minimum, maximum=None):
    """An argparse type: a whole number from minimum (0 or more) to maximum, in plain
    digits."""
    def parse(text):
        value = plain_whole_number(text)
        if value is None:
            raise argparse.ArgumentTypeError('expected a whole number %s: %s'
                                             % (PLAINLY, shown(text)))
        if value < minimum or (maximum is not None and value > maximum):
            bounds = ('%d to %d' % (minimum, maximum) if maximum is not None
                      else '%d or more' % minimum)
            raise argparse.ArgumentTypeError('expected %s: %s' % (bounds, shown(text)))
        return value
    return parse


def nonempty_name(text):
    """An argparse type: the name of a file, a folder or the like, which an empty text is
    not (open('') fails with a cause that does not say so, abspath('') is the current
    folder)."""
    if not text:
        raise argparse.ArgumentTypeError('expected a name, not an empty one')
    return text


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
        import textwrap  # here, as argparse does: only help needs it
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


# Where _StoreOnce keeps, in the namespace being filled, the options given so far.
_GIVEN = '_options_given'


class _StoreOnce(argparse.Action):
    """The tools' action for an option of one value: given twice, it is refused, where
    argparse would take the last (--shard 1/3 --shard 2/3 as 2/3). An option meant to be
    repeated says so with an action of its own (append)."""

    def __call__(self, parser, namespace, values, option_string=None):
        given = vars(namespace).setdefault(_GIVEN, set())
        if self.dest in given:
            raise argparse.ArgumentError(self, 'given more than once')
        given.add(self.dest)
        setattr(namespace, self.dest, values)


class _ToolParser(argparse.ArgumentParser):
    """argparse's parser with _StoreOnce for the options of one value."""

    def __init__(self, **kwargs):
        argparse.ArgumentParser.__init__(self, **kwargs)
        self.register('action', None, _StoreOnce)
        self.register('action', 'store', _StoreOnce)

    def parse_known_args(self, args=None, namespace=None):
        arguments, rest = argparse.ArgumentParser.parse_known_args(self, args, namespace)
        vars(arguments).pop(_GIVEN, None)
        return arguments, rest


def tool_parser(program, description, exit_statuses=()):
    """The argument parser of a tool, with its -h, --help; an option of one value may be
    given once (_StoreOnce). The help ends with the exit statuses: those every tool shares,
    with the tool's own (status, meaning) pairs added or put in their place."""
    statuses = dict([(0, 'success')] + COMMON_EXIT_STATUSES)
    statuses.update(exit_statuses)
    parser = _ToolParser(prog=program, description=description, add_help=False,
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
