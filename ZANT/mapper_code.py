"""A mapper's code as the tools run it: the type that --mapper MODULE.CLASS names, a call
of its code in the process that owns it, and what it raised, as a message gives it, or as
the run's stop.
"""
from __future__ import absolute_import, division, print_function

import os
import re

from .cli import ToolError, UsageError, shown
from .descriptors import leave_if_forked
from .interpreter import import_extension, one_line
from .stop_signals import StopSignals, Stopped

DEFAULT_MAPPER = 'ZANT.MapCppReconSetup'
# MODULE.CLASS of ASCII identifiers, the same on both Pythons: nothing relative, nothing
# but a name to import.
_MAPPER_NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)+$')
_MAPPER_METHODS = ('birth', 'process', 'death')
# Longest error text of a mapper quoted in a message.
_SHOWN_REASON_CHARACTERS = 2000


def is_a_stop(error):
    """Whether what a mapper's code raised is the run's stop, which a stop signal raised
    where the code was, and not the mapper's failure (as its sys.exit, or a
    KeyboardInterrupt of its own, is)."""
    return isinstance(error, Stopped) or (isinstance(error, KeyboardInterrupt)
                                          and StopSignals.raised)


def failure_reason(error):
    """The error as a message gives it: on one line, and not too long."""
    text = one_line(str(error))
    if len(text) > _SHOWN_REASON_CHARACTERS:
        text = text[:_SHOWN_REASON_CHARACTERS] + '...'
    if isinstance(error, MemoryError) or 'bad_alloc' in text:
        return 'out of memory (%s)' % (text or 'MemoryError')
    return '%s: %s' % (type(error).__name__, text) if text else type(error).__name__


def in_this_process(owner, function, *args):
    """function(*args) of a mapper's code, run by the process owner: a copy of it that
    the code forks and that comes back here ends at once, with the status its sys.exit
    asks for if it made one."""
    try:
        return function(*args)
    except SystemExit as request:
        if os.getpid() != owner:
            os._exit(_exit_status(request.code))
        raise
    finally:
        leave_if_forked(owner)


def _exit_status(code):
    """The status that sys.exit(code) ends a process with."""
    if code is None:
        return 0
    return code if isinstance(code, int) else 1


def _package_mappers():
    import ZANT
    return ', '.join('ZANT.' + name for name in ZANT.mappers())


def mapper_type(name):
    """The mapper type that --mapper MODULE.CLASS names: a type whose instances have
    birth, process and death. A name of nothing of that kind is a UsageError."""
    if not _MAPPER_NAME.match(name):
        raise UsageError('--mapper %s: expected MODULE.CLASS, for example %s'
                         % (shown(name), DEFAULT_MAPPER))
    module_name, _, class_name = name.rpartition('.')
    try:
        module = in_this_process(os.getpid(), import_extension, module_name)
    except BaseException as error:  # pylint: disable=broad-except
        if is_a_stop(error):
            raise
        # Not found, or the module's own code failed: either way it names no mapper.
        raise UsageError('--mapper %s: cannot import %s (%s)'
                         % (shown(name), module_name, failure_reason(error)))
    try:
        found = getattr(module, class_name, None)
    except ImportError as error:
        # One of the package's mappers, named rightly, whose module is broken (an empty
        # file, a build for another Python): a fault of the installation, not of the call.
        raise ToolError('--mapper %s: %s' % (shown(name), one_line(str(error))))
    if found is None:
        raise UsageError('--mapper %s: %s has no %s; the package\'s mappers: %s'
                         % (shown(name), module_name, class_name, _package_mappers()))
    if not isinstance(found, type):
        problem = 'a %s, not a mapper type' % type(found).__name__
    else:
        lacking = [method for method in _MAPPER_METHODS
                   if not callable(getattr(found, method, None))]
        problem = 'a type without %s, not a mapper' % ', '.join(lacking) if lacking else None
    if problem:
        raise UsageError('--mapper %s: %s; the package\'s mappers: %s'
                         % (shown(name), problem, _package_mappers()))
    return found
