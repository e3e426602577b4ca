"""The framework log's levels, as ZANT_LOG_LEVEL and the tools' --log-level name them: a
name in any case, or its number, read as the log itself reads the variable
(core/services/Squeak.hh): an empty value is taken as unset, any other is no level.

A tool checks the variable once, names a value that is no level once, and puts the level
it chose back into its environment as a number, which its worker processes and the jobs it
starts read again without a word.
"""
from __future__ import absolute_import, division, print_function

import argparse
import os
import sys

from .cli import shown

VARIABLE = 'ZANT_LOG_LEVEL'
# By number, as the log numbers them.
NAMES = ('debug', 'info', 'warning', 'error', 'fatal')
DEBUG, INFO = 0, 1
LEVELS_TEXT = 'debug, info, warning, error, fatal, or 0-4'
# The longest piece of a value that a warning quotes, as the log's own.
_SHOWN_VALUE_BYTES = 40


def level_of(text):
    """The number of the level that text names (a name in any ASCII case, or the number
    itself, one digit), or None."""
    if len(text) == 1 and '0' <= text <= '4':
        return int(text)
    lowered = ''.join(chr(ord(c) + 32) if 'A' <= c <= 'Z' else c for c in text)
    return NAMES.index(lowered) if lowered in NAMES else None


def parse_level(text):
    """--log-level LEVEL: the level's number; anything else is refused."""
    level = level_of(text)
    if level is None:
        raise argparse.ArgumentTypeError('expected %s: %s' % (LEVELS_TEXT, shown(text)))
    return level


def add_log_level_option(parser, default, whose='the framework log'):
    """--log-level LEVEL, of the log that whose names."""
    parser.add_argument('--log-level', metavar='LEVEL', type=parse_level,
                        help='the least level that %s writes: debug (with the stack trace '
                             'of each refused spill, headed by its error and its line), '
                             'info, warning, error or fatal, or its number, 0-4; over %s '
                             '(default: %s)' % (whose, VARIABLE, NAMES[default]))


def _shown_value(text):
    """A value on one line of printable text, cut short where it is long, as the log
    quotes it: byte by byte."""
    if not isinstance(text, bytes):
        text = text.encode('utf-8', 'surrogateescape')  # Python 3's, as it was given
    characters = [chr(byte) if 32 <= byte <= 126 else '?'
                  for byte in bytearray(text[:_SHOWN_VALUE_BYTES])]
    return ''.join(characters) + ('...' if len(text) > _SHOWN_VALUE_BYTES else '')


def choose_level(program, option, default):
    """The level of a tool's run: option (--log-level) where it is given, else the one
    that ZANT_LOG_LEVEL names, else default; a value of the variable that is no level is
    named on standard error and default used. The level is put back into the environment
    as its number, for the log of this process and of those the tool starts."""
    level = option
    if level is None:
        text = os.environ.get(VARIABLE, '')
        level = level_of(text) if text else default
        if level is None:
            level = default
            sys.stderr.write('%s: %s=%s is not a log level (%s); using %s\n'
                             % (program, VARIABLE, _shown_value(text), LEVELS_TEXT,
                                NAMES[default]))
            sys.stderr.flush()
    os.environ[VARIABLE] = str(level)
    return level


def debug_level_chosen():
    """Whether the level that choose_level put into the environment is debug."""
    return os.environ.get(VARIABLE) == str(DEBUG)
