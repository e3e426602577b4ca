"""The framework log's levels as ZANT_LOG_LEVEL and --log-level name them, by name in any
case or by number, read alike by the tool and by the log itself; a value that is no level,
named once however many processes read it; and, at the debug level, the stack trace of
each refused spill headed by its error and its line, with workers or without."""
from __future__ import print_function

import json
import os
import re
import subprocess
import sys
import textwrap
import unittest

from zant_map_support import ROOT, Directory, physics_spill

from ZANT.log_levels import level_of, parse_level

# (spelling, the level's number, None for no level)
SPELLINGS = [
    ('debug', 0), ('DEBUG', 0), ('Debug', 0), ('0', 0), ('info', 1), ('INFO', 1), ('1', 1),
    ('warning', 2), ('WARNING', 2), ('2', 2), ('error', 3), ('Error', 3), ('3', 3),
    ('fatal', 4), ('FaTaL', 4), ('4', 4),
    ('verbose', None), ('7', None), ('5', None), ('-1', None), ('01', None), ('+1', None),
    (' debug', None), ('debug ', None), ('debug\n', None), ('warn', None), ('debugs', None),
    ('0x0', None), ('d', None),
]
UNKNOWN_LINE = ('%s=%s is not a log level (debug, info, warning, error, fatal, or 0-4); '
                'using %s')
HEADING = re.compile(r'zant-map: line (\d+) of (.+): MapCppReconSetup refused its input: '
                     r'(.+)\Z')
# The column that the reader names in the error of a line of spaces and a '?'.
COLUMN = re.compile(r'Line 1, Column (\d+): ')


def environment_with(level):
    """The tests' environment with ZANT_LOG_LEVEL set to level (None: unset)."""
    environment = dict(os.environ)
    environment.pop('ZANT_LOG_LEVEL', None)
    if level is not None:
        environment['ZANT_LOG_LEVEL'] = level
    return environment


def run_map(args, level=None, stdin_bytes=None):
    process = subprocess.Popen([os.path.join(ROOT, 'bin', 'zant-map')] + args,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment_with(level))
    out, err = process.communicate(stdin_bytes)
    return process.returncode, out, err.decode('utf-8', 'replace')


def traced_run(lines):
    """The bytes of a run of physics spills in which line n (from 1) of every 23rd is n
    spaces and a '?', which the reader refuses at column n + 1, and every 50th is blank."""
    texts = []
    for number in range(1, lines + 1):
        if number % 23 == 0:
            texts.append(' ' * number + '?')
        elif number % 50 == 0:
            texts.append('')
        else:
            texts.append(physics_spill(number, range(number % 3)))
    return ('\n'.join(texts) + '\n').encode()


class LevelNames(unittest.TestCase):

    def test_each_spelling_names_its_level_or_none(self):
        for text, level in SPELLINGS:
            self.assertEqual(level, level_of(text), repr(text))
            if level is None:
                self.assertRaises(Exception, parse_level, text)
            else:
                self.assertEqual(level, parse_level(text), repr(text))
        self.assertEqual(None, level_of(''))

    SCRIPT = """
        import sys, ZANT
        mapper = ZANT.MapCppReconSetup()
        mapper.birth("{}")
        for _ in range(3):
            mapper.process("{bad")
        """

    def test_the_framework_log_reads_the_variable_as_the_tools_do(self):
        # Its own reading, in a process that no tool started: the debug level writes the
        # refusals' traces; a value that is no level is named once, for three refusals.
        cases = [(text, level) for text, level in SPELLINGS if text in (
            'debug', 'DEBUG', 'Debug', '0', 'info', 'Warning', 'fatal', '4', 'verbose', '7',
            '-1', ' debug')] + [('', 2), (None, 2)]
        for text, level in cases:
            case = 'ZANT_LOG_LEVEL=%r' % (text,)
            child = subprocess.Popen([sys.executable, '-c', textwrap.dedent(self.SCRIPT)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=environment_with(text), universal_newlines=True)
            _, err = child.communicate()
            self.assertEqual(0, child.returncode, '%s: %r' % (case, err))
            lines = err.splitlines()
            traces = lines.count('Stack trace:')
            self.assertEqual(3 if level == 0 else 0, traces, '%s: %r' % (case, err))
            named = [line for line in lines if 'is not a log level' in line]
            if level is None:
                self.assertEqual([UNKNOWN_LINE % ('ZANT_LOG_LEVEL', text, 'warning')], named,
                                 case)
                self.assertEqual(1, len(lines), '%s: %r' % (case, err))
            else:
                self.assertEqual([], named, case)
            # Unheaded by a line: no tool said which input is at hand.
            headings = [line for line in lines if 'refused its input: ' in line]
            self.assertEqual(traces, len(headings), '%s: %r' % (case, err))
            self.assertTrue(all(line.startswith('MapCppReconSetup refused its input: '
                                                'JsonWrapper::StringToJson: ')
                                for line in headings), '%s: %r' % (case, err))


class LogLevelOption(Directory):
    """zant-map's --log-level, and ZANT_LOG_LEVEL as zant-map reads it."""

    def setUp(self):
        Directory.setUp(self)
        self.traced_path = self.path('traced.jsonl')
        with open(self.traced_path, 'wb') as stream:
            stream.write(traced_run(60))  # refused: lines 23 and 46

    def test_the_option_wins_over_the_variable(self):
        # (ZANT_LOG_LEVEL, --log-level, whether the traces are written)
        cases = [(None, None, False), ('', None, False), ('Debug', None, True),
                 ('0', None, True), ('info', 'DEBUG', True), ('verbose', 'debug', True),
                 ('debug', 'info', False), ('DEBUG', 'fatal', False), ('0', '1', False),
                 (None, '0', True)]
        for variable, option, traced in cases:
            case = 'ZANT_LOG_LEVEL=%r --log-level %r' % (variable, option)
            args = ['--workers', '1', '--output', self.path('out.jsonl'), self.traced_path]
            if option is not None:
                args = ['--log-level', option] + args
            status, _, err = run_map(args, variable)
            self.assertEqual(0, status, '%s: %r' % (case, err))
            lines = err.splitlines()
            self.assertEqual(2 if traced else 0, lines.count('Stack trace:'),
                             '%s: %r' % (case, err))
            # Given the option, the variable is not read: no value of it is named.
            self.assertFalse(any('is not a log level' in line for line in lines), case)
            self.assertTrue(lines[-1].startswith('zant-map: 59 spills, '), case)

    def test_a_value_that_is_no_level_is_refused_in_one_line(self):
        before = self.names_left()
        for text, level in SPELLINGS + [('', None)]:
            if level is not None:
                continue
            status, out, err = run_map(['--log-level', text, '--output',
                                        self.path('out.jsonl'), self.traced_path])
            lines = err.splitlines()
            self.assertEqual((2, b''), (status, out), repr(text))
            self.assertTrue(lines[0].startswith('usage: zant-map'), repr(text))
            self.assertTrue(lines[-1].startswith(
                'zant-map: error: argument --log-level: expected debug, info, warning, '
                'error, fatal, or 0-4: '), '%r: %r' % (text, err))
        self.assertEqual(before, self.names_left())

    def test_the_help_names_the_levels(self):
        status, out, _ = run_map(['--help'])
        self.assertEqual(0, status)
        text = ' '.join(out.decode().split())
        option = text[text.index('--log-level LEVEL '):]
        for name in ('debug', 'info', 'warning', 'error', 'fatal', '0-4', 'ZANT_LOG_LEVEL'):
            self.assertIn(name, option[:400])

    def test_a_variable_that_is_no_level_is_named_once_with_workers(self):
        for text in ('verbose', '7', 'debug\x1b[2J'):
            status, _, err = run_map(['--workers', '3', '--output', self.path('out.jsonl'),
                                      self.traced_path, self.traced_path], text)
            self.assertEqual(0, status, err)
            lines = err.splitlines()
            self.assertEqual(['zant-map: ' + UNKNOWN_LINE % (
                'ZANT_LOG_LEVEL', text.replace('\x1b', '?'), 'info')],
                [line for line in lines if 'log level' in line], '%r: %r' % (text, err))
            # The default level of zant-map, info, stands: no trace.
            self.assertEqual([lines[0]] + [lines[-1]], lines, '%r: %r' % (text, err))


class HeadedTraces(Directory):
    """At the debug level, each trace's heading: the error as the spill's entry gives it
    and the line of the spill, as the summary counts lines."""

    LINES = 3000

    def setUp(self):
        Directory.setUp(self)
        self.traced_bytes = traced_run(self.LINES)
        self.traced_path = self.path('traced.jsonl')
        with open(self.traced_path, 'wb') as stream:
            stream.write(self.traced_bytes)

    def headings(self, err, case):
        """{line number: message} of the headings, each on the line before its trace."""
        lines = err.splitlines()
        found = {}
        for index, line in enumerate(lines):
            if line != 'Stack trace:':
                continue
            match = HEADING.match(lines[index - 1]) if index else None
            self.assertTrue(match, '%s: %r before a trace' % (case, lines[index - 1:index]))
            self.assertTrue(lines[index + 1].startswith('  #0 '), case)
            number = int(match.group(1))
            self.assertNotIn(number, found, case)
            found[number] = (match.group(2), match.group(3))
        return found

    def test_each_trace_is_headed_by_its_error_and_its_line(self):
        every = [n for n in range(1, self.LINES + 1) if n % 23 == 0]
        # (--workers, more arguments, the input's name, the lines refused)
        cases = [('1', [], None, every), ('3', [], None, every),
                 ('3', ['--shard', '1/2'], None, None), ('3', [], '-', every)]
        for workers, more, name, refused in cases:
            case = '--workers %s %s %s' % (workers, ' '.join(more), name)
            out_path = self.path('out.jsonl')
            args = ['--log-level', 'debug', '--workers', workers, '--output', out_path]
            status, _, err = run_map(args + more + [name or self.traced_path],
                                     stdin_bytes=self.traced_bytes if name else None)
            self.assertEqual(0, status, '%s: %r' % (case, err[-2000:]))
            headings = self.headings(err, case)
            # Each message is its line's: the line of n spaces is refused at column n + 1,
            # and the entry of its spill holds the same text.
            with open(out_path, 'rb') as stream:
                entries = [json.loads(line.decode())['errors']['MapCppReconSetup'][0]
                           for line in stream if b'"errors"' in line]
            if refused is None:  # a shard: those of the lines in its share
                refused = sorted(int(COLUMN.search(entry).group(1)) - 1 for entry in entries)
                self.assertTrue(0 < len(refused) < len(every), case)
            self.assertEqual(refused, sorted(headings), case)
            self.assertEqual(len(refused), len(entries), case)
            for number, (input_name, message) in headings.items():
                self.assertEqual(name or self.traced_path, input_name, case)
                self.assertEqual('Line 1, Column %d: ' % (number + 1),
                                 COLUMN.search(message).group(0), '%s: %d' % (case, number))
                self.assertIn(message, entries, case)


# Stand-ins for Slurm's client commands: a cluster whose sbatch takes every array, noting
# its arguments and the ZANT_LOG_LEVEL it was given, one a line, in $FAKE_SBATCH_NOTES.
FAKE_SLURM = {
    'scontrol': '#!/bin/bash\necho "MaxArraySize            = 1001"\n',
    'squeue': '#!/bin/bash\nexit 0\n',
    'sinfo': '#!/bin/bash\necho "debug* up infinite 1 idle node"\n',
    'sbatch': '#!/bin/bash\n{ printf "%s\\n" "$@"; echo "ZANT_LOG_LEVEL=${ZANT_LOG_LEVEL-unset}"; '
              '} > "$FAKE_SBATCH_NOTES"\necho 4242\n',
}


class SlurmLogLevel(Directory):
    """zant-slurm's --log-level, given to every task's zant-map, and ZANT_LOG_LEVEL as it
    reads it: once, for all its tasks."""

    def setUp(self):
        Directory.setUp(self)
        fake = self.path('fake-slurm')
        os.mkdir(fake)
        for name, text in FAKE_SLURM.items():
            with open(os.path.join(fake, name), 'w') as stream:
                stream.write(text)
            os.chmod(os.path.join(fake, name), 0o755)
        self.notes = self.path('sbatch-notes')
        self.environment = dict(os.environ, PATH=fake + os.pathsep + os.environ['PATH'],
                                FAKE_SBATCH_NOTES=self.notes)

    def submit(self, args, level):
        environment = dict(self.environment)
        environment.pop('ZANT_LOG_LEVEL', None)
        if level is not None:
            environment['ZANT_LOG_LEVEL'] = level
        output = self.path('run-%d' % len(os.listdir(self.directory)))
        process = subprocess.Popen([os.path.join(ROOT, 'bin', 'zant-slurm'), '--shards', '2',
                                    '--output', output] + args + [self.run_path],
                                   env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        out, err = process.communicate()
        return process.returncode, out.decode(), err.decode()

    def test_the_tasks_are_given_the_level_chosen(self):
        # (ZANT_LOG_LEVEL, --log-level, the tasks' zant-map options, their ZANT_LOG_LEVEL,
        # what zant-slurm says of the variable)
        named = ('zant-slurm: ' + UNKNOWN_LINE % ('ZANT_LOG_LEVEL', 'verbose', 'info'),)
        cases = [(None, None, [], '1', ()), ('Error', None, [], '3', ()),
                 ('verbose', None, [], '1', named),
                 (None, 'DEBUG', ['--log-level', 'debug'], '0', ()),
                 ('verbose', 'warning', ['--log-level', 'warning'], '2', ())]
        for variable, option, options, number, said in cases:
            case = 'ZANT_LOG_LEVEL=%r --log-level %r' % (variable, option)
            args = ['--log-level', option] if option else []
            status, _, err = self.submit(args, variable)
            self.assertEqual((0, said), (status, tuple(err.splitlines())), case)
            with open(self.notes) as stream:
                notes = stream.read().splitlines()
            # The job script's arguments: the run, the shards, the folder, zant-map's
            # options, then the inputs.
            self.assertEqual(options, notes[-2 - len(options):-2], '%s: %r' % (case, notes))
            self.assertEqual(len(options), notes.count('--log-level') * 2, case)
            self.assertEqual(['ZANT_LOG_LEVEL=' + number], notes[-1:], case)

    def test_a_value_that_is_no_level_is_refused(self):
        for text in ('verbose', '7', ''):
            status, out, err = self.submit(['--log-level', text], None)
            self.assertEqual((2, ''), (status, out), repr(text))
            self.assertTrue(err.splitlines()[-1].startswith(
                'zant-slurm: error: argument --log-level: expected debug, info, warning, '
                'error, fatal, or 0-4: '), '%r: %r' % (text, err))
            self.assertFalse(os.path.exists(self.notes), repr(text))


if __name__ == '__main__':
    unittest.main()
