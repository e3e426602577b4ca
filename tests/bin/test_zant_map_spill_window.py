"""bin/zant-map --skip N and --max-spills N: the spills mapped are a window of those the
summary counts (the lines that hold more than white space), in input order, across the
inputs and within a shard's own lines; the output is, byte for byte, what a run without
the options writes for those spills, at every worker count, the summary counts them and
names their lines in the input, and a run reads no further than its window."""
from __future__ import print_function

import gzip
import json
import os
import re
import subprocess
import unittest

from zant_map_support import (ROOT, UNDER_ASAN, Directory, DirectoryWithModules, counted, end_of,
                              physics_spill, run_zant_map, shard_lines, start_marked,
                              stop_marked)

ZANT_MERGE = os.path.join(ROOT, 'bin', 'zant-merge')
# More spills than any input here holds.
BEYOND = 10 ** 6
# The first spills with error entries that a summary names.
NAMED = 5


def with_blank_lines(text):
    """The lines of text with lines of white space among them, which are no spills."""
    lines = []
    for number, line in enumerate(text.split(b'\n')[:-1]):
        lines.append(line)
        if number % 5 == 1:
            lines.append(b'')
        if number % 7 == 3:
            lines.append(b' \t\r')
    return b'\n'.join(lines) + b'\n'


def summary_of(err):
    """The summary line of a run's standard error."""
    lines = [line for line in err.decode('utf-8', 'replace').splitlines()
             if re.match(r'zant-map: \d+ spills?, ', line)]
    return lines[-1] if lines else ''


def named_lines(summary):
    """The line numbers that a summary of a run of one input names, in order."""
    found = re.search(r'with error entries \(lines? ([0-9, .]+)\)', summary)
    return [int(number) for number in re.findall(r'\d+', found.group(1))] if found else []


class SpillWindows(Directory):
    """Each window of the run, at one worker and three, from a file, two files and
    standard input, against the results of a run without one."""

    def setUp(self):
        Directory.setUp(self)
        self.text = with_blank_lines(self.run_bytes)
        with open(self.run_path, 'wb') as stream:
            stream.write(self.text)
        status, out, err = run_zant_map(['--quiet', '--workers', '1', self.run_path])
        self.assertEqual(0, status, err)
        # Each spill's result, and the number of its line in the input.
        self.results = out.splitlines(True)
        self.spill_lines = [number for number, line in
                            enumerate(self.text.split(b'\n')[:-1], 1) if line.strip()]
        self.assertEqual(len(self.spill_lines), len(self.results))
        self.assertLess(len(self.spill_lines), len(self.text.split(b'\n')) - 1)

    def window_args(self, skip, most):
        return (['--skip', str(skip)] if skip is not None else []) + (
            ['--max-spills', str(most)] if most is not None else [])

    def expected(self, skip, most):
        """(The output, the lines its summary names) of the window."""
        kept = slice(skip or 0, None if most is None else (skip or 0) + most)
        results, lines = self.results[kept], self.spill_lines[kept]
        named = [line for line, result in zip(lines, results) if b'"errors"' in result]
        return b''.join(results), named[:NAMED]

    def test_each_window_maps_those_spills_alone(self):
        spills = len(self.results)
        cases = [(skip, most) for skip in (None, 0, 2, 7)
                 for most in (None, 0, 1, 3, spills - 7, BEYOND)]
        cases += [(spills - 1, None), (spills, 3), (BEYOND, 1)]
        for skip, most in cases:
            expected, named = self.expected(skip, most)
            for workers in ('1', '3'):
                case = 'skip %s, max %s, %s workers' % (skip, most, workers)
                status, out, err = run_zant_map(['--workers', workers] +
                                                self.window_args(skip, most) + [self.run_path])
                self.assertEqual((0, expected), (status, out), '%s: %r' % (case, err))
                summary = summary_of(err)
                self.assertTrue(summary.startswith('zant-map: %s, ' % counted(
                    len(expected.splitlines()), 'spill')), '%s: %r' % (case, err))
                self.assertEqual(named, named_lines(summary), '%s: %r' % (case, err))
                said = [line for line in err.decode().splitlines() if 'no spill' in line]
                self.assertEqual(['zant-map: --max-spills 0: no spill is mapped'] * (most == 0),
                                 said, case)

    def test_a_window_is_counted_across_the_inputs_and_in_any_stream(self):
        # The first input ends inside the window, and its last line has no line feed.
        cut = self.text.index(b'\n', len(self.text) // 3)
        first, second = self.path('first.jsonl'), self.path('second.jsonl.gz')
        with open(first, 'wb') as stream:
            stream.write(self.text[:cut])
        with gzip.open(second, 'wb') as stream:
            stream.write(self.text[cut + 1:])
        in_first = len([line for line in self.text[:cut].split(b'\n') if line.strip()])
        for skip, most in ((0, 3), (2, in_first), (in_first - 1, 2), (in_first, 5),
                           (in_first + 3, BEYOND), (BEYOND, None)):
            expected, named = self.expected(skip, most)
            for workers in ('1', '3'):
                for inputs, stdin in (([first, second], None), (['-'], self.text)):
                    case = 'skip %s, max %s, %s workers, %s' % (skip, most, workers, inputs)
                    status, out, err = run_zant_map(
                        ['--workers', workers] + self.window_args(skip, most) + inputs,
                        stdin_bytes=stdin)
                    self.assertEqual((0, expected), (status, out), '%s: %r' % (case, err))
                    summary = summary_of(err)
                    self.assertIn('zant-map: %s, ' % counted(len(expected.splitlines()),
                                                             'spill'), summary, case)
                    if stdin is not None:  # the lines passed over are no longer held
                        self.assertEqual(named, named_lines(summary), case)

    def test_a_shard_takes_its_window_of_its_own_spills(self):
        # Shard K's spills, counted in its order: those of the lines it owns.
        results = dict(zip(self.spill_lines, self.results))
        for shard in ('0/3', '1/3', '2/3'):
            index, count = [int(number) for number in shard.split('/')]
            own = [number for _, number, line in shard_lines([self.text], index, count)
                   if line.strip()]
            for skip, most in ((2, 3), (0, 1), (5, None), (len(own) - 1, BEYOND)):
                kept = own[skip:None if most is None else skip + most]
                named = [number for number in kept if b'"errors"' in results[number]]
                for workers in ('1', '3'):
                    case = 'shard %s, skip %s, max %s, %s workers' % (shard, skip, most, workers)
                    status, out, err = run_zant_map(
                        ['--shard', shard, '--workers', workers] +
                        self.window_args(skip, most) + [self.run_path])
                    self.assertEqual((0, b''.join(results[number] for number in kept)),
                                     (status, out), '%s: %r' % (case, err))
                    self.assertEqual(named[:NAMED], named_lines(summary_of(err)), case)

    def test_parts_of_a_window_are_sealed_saying_so_and_not_merged(self):
        parts = self.path('parts')
        os.mkdir(parts)
        for shard in range(2):
            status, _, err = run_zant_map(
                ['--quiet', '--shard', '%d/2' % shard, '--max-spills', '4', '--output',
                 os.path.join(parts, 'part-%d.jsonl' % shard), self.run_path])
            self.assertEqual(0, status, err)
            with open(os.path.join(parts, 'part-%d.jsonl.done' % shard)) as stream:
                seal = json.load(stream)
            self.assertEqual((0, 4, 4), (seal['skip'], seal['max_spills'], seal['lines']))
        process = subprocess.Popen([ZANT_MERGE, parts, '--shards', '2', '--output',
                                    self.path('merged.jsonl')],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        self.assertEqual((1, b''), (process.returncode, out))
        self.assertEqual(1, len(err.splitlines()), err)
        self.assertIn(b'part-0.jsonl was mapped with --skip or --max-spills: it holds some of '
                      b'its shard\'s spills, not the shard', err)
        self.assertFalse(os.path.exists(self.path('merged.jsonl')))


class MapperFailuresInAWindow(DirectoryWithModules):
    """A spill that fails its mapper fails the run only where the window holds it, named
    by its line in the input, at any worker count, for a failure and a crash alike."""

    def test_only_a_spill_of_the_window_fails_the_run(self):
        self.add_module('misbehaving')
        # Spills that the mapper hands on as they came: no malformed line among them.
        text = with_blank_lines(('\n'.join(physics_spill(number, range(number % 3))
                                           for number in range(60)) + '\n').encode())
        with open(self.run_path, 'wb') as stream:
            stream.write(text)
        failing = 30  # the spill's number, and its place among the spills from 0
        line = [number for number, each in enumerate(text.split(b'\n'), 1)
                if b'"spill_number": %d,' % failing in each][0]
        said = ('cannot map the spill on line %d of %s: the mapper InProcess '
                % (line, self.run_path))
        failures = [({'raise': 'fails'}, 'failed: RuntimeError: fails')]
        if not UNDER_ASAN:  # the sanitizer's own report of a fault is the one made there
            failures.append(({'crash': 'SIGSEGV'}, 'crashed with SIGSEGV'))
        for cards, reason in failures:
            cards['at'] = failing
            for workers in ('1', '3'):
                for window, fails in ((['--skip', '25', '--max-spills', '10'], True),
                                      (['--max-spills', str(failing + 1)], True),
                                      (['--skip', str(failing + 1)], False),
                                      (['--max-spills', str(failing)], False)):
                    case = '%s, %s, %s workers' % (cards, window, workers)
                    process = subprocess.Popen(
                        [os.path.join(ROOT, 'bin', 'zant-map'), '--quiet', '--workers',
                         workers, '--mapper', 'misbehaving.InProcess', '--datacards',
                         self.cards(cards)] + window + [self.run_path],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
                    out, err = process.communicate()
                    if fails:
                        self.assertEqual((1, b''), (process.returncode, out), case)
                        self.assertEqual('zant-map: %s%s\n' % (said, reason), err.decode(),
                                         case)
                    else:
                        self.assertEqual((0, b''), (process.returncode, err), case)

    def cards(self, cards):
        path = self.path('cards.json')
        with open(path, 'w') as stream:
            json.dump(cards, stream)
        return path


class ReadingStopsAtTheWindowsEnd(Directory):
    """What lies past the window's last spill is not read: a run keeps to its window in
    an input that goes on for ever, or holds a line that no run can read after it."""

    def test_a_line_too_long_past_the_window_or_passed_over_fails_nothing(self):
        lines = self.run_bytes.split(b'\n')[:12]
        with open(self.run_path, 'wb') as stream:
            stream.write(b'\n'.join(lines[:10] + [b'x' * 5000] + lines[10:]) + b'\n')
        for workers in ('1', '3'):
            # The long line is the eleventh spill of thirteen.
            for window, spills in ((['--max-spills', '10'], 10), (['--skip', '11'], 2),
                                   (['--skip', '3', '--max-spills', '7'], 7)):
                case = '%s, %s workers' % (window, workers)
                status, out, err = run_zant_map(['--quiet', '--max-line-bytes', '4000',
                                                 '--workers', workers] + window +
                                                [self.run_path])
                self.assertEqual((0, b''), (status, err), case)
                self.assertEqual(spills, len(out.splitlines()), case)
            # The window that holds it reads it, and fails on it, naming its line.
            status, out, err = run_zant_map(['--quiet', '--max-line-bytes', '4000',
                                             '--workers', workers, '--skip', '9',
                                             '--max-spills', '2', self.run_path])
            self.assertEqual((1, b''), (status, out))
            self.assertIn(b'cannot read line 11 of %s: it is longer than the limit'
                          % self.run_path.encode(), err)

    def test_a_run_ends_once_its_window_is_read_from_a_stream_that_never_ends(self):
        line = self.run_bytes.split(b'\n')[1].decode()
        for workers in ('1', '3'):
            with open(os.devnull, 'wb') as devnull:  # for yes's word on the pipe closed
                endless = subprocess.Popen(['yes', line], stdout=subprocess.PIPE,
                                           stderr=devnull)
            try:
                process, mark = start_marked(['--workers', workers, '--skip', '1000',
                                              '--max-spills', '3', '-'],
                                             stdin=endless.stdout, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE)
                endless.stdout.close()
                status, left = end_of(process, mark)
                out, err = process.stdout.read(), process.stderr.read()
                process.stdout.close()
                process.stderr.close()
            finally:
                endless.kill()
                endless.wait()
            stop_marked(mark)
            self.assertEqual((0, []), (status, left), err)
            self.assertEqual(3, len(out.splitlines()), err)
            self.assertIn('zant-map: 3 spills, ', summary_of(err))


if __name__ == '__main__':
    unittest.main()
