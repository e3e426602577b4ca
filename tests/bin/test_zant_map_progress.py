"""What bin/zant-map writes to a batch job's log: progress lines at a steady interval,
and with --fail-on-errors a status of its own."""
from __future__ import print_function

import re
import subprocess
import unittest

from zant_map_support import ZANT_MAP, DirectoryWithModules


class BatchLog(DirectoryWithModules):
    """What a run writes where standard error is a batch job's log, not a terminal: a
    progress line at a steady interval, and with --fail-on-errors a status of its own
    where the run gave a spill an error entry."""

    SPILLS = 12000  # blocks enough for progress lines between them
    PROGRESS = re.compile(br'^zant-map: \d+ spills? done, \d+ spills/s, \d+ with error entries'
                          br'(, (\d+)% of the input done(, about [0-9a-z ]+ left)?)?'
                          br'(; working on line \d+ for [0-9a-z ]+)?$')

    def setUp(self):
        DirectoryWithModules.setUp(self)
        self.add_module('slow_mapper')

    def run_logged(self, args, stdin_bytes=None):
        """(status, output, the log's lines) of a run whose standard error is a pipe."""
        process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.environment)
        out, err = process.communicate(stdin_bytes)
        return process.returncode, out, err.splitlines()

    def test_a_log_gets_a_progress_line_at_each_interval(self):
        slow = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'slow_mapper.Slow']
        status, reference, _ = self.run_logged(['--quiet', self.run_path])
        self.assertEqual(0, status)
        for workers in ('1', '2'):
            for source, args, stdin_bytes in (('file', [self.run_path], None),
                                              ('standard input', ['-'], self.run_bytes)):
                case = '%s, %s workers' % (source, workers)
                status, out, lines = self.run_logged(
                    slow + ['--workers', workers, '--progress-interval', '0.2'] + args,
                    stdin_bytes)
                self.assertEqual((0, reference), (status, out), case)
                progress, summary = lines[:-1], lines[-1]
                self.assertTrue(summary.startswith(b'zant-map: %d spills, ' % self.SPILLS),
                                '%s: %r' % (case, lines))
                self.assertTrue(len(progress) >= 2, '%s: %r' % (case, lines))
                shares = []
                for line in progress:
                    found = self.PROGRESS.match(line)
                    self.assertTrue(found, '%s: %r' % (case, line))
                    shares.append(found.group(2))
                if source == 'file':  # its size is known
                    self.assertTrue(all(shares), '%s: %r' % (case, progress))
                    self.assertEqual(sorted(shares, key=int), shares, case)
                else:
                    self.assertEqual([None] * len(progress), shares, case)
        status, out, lines = self.run_logged(slow + ['--progress-interval', '0', self.run_path])
        self.assertEqual((0, reference, 1), (status, out, len(lines)), lines)

    def test_error_entries_fail_the_run_only_when_asked(self):
        clean = self.path('clean.jsonl')
        with open(clean, 'wb') as run:
            run.write(b'{"spill_number": 1}\n{"spill_number": 2}\n')
        for workers in ('1', '3'):
            for name, flags, expected in (('errors, asked', ['--fail-on-errors'], 3),
                                          ('errors, not asked', [], 0)):
                case = '%s, %s workers' % (name, workers)
                status, out, lines = self.run_logged(
                    flags + ['--workers', workers, self.run_path])
                self.assertEqual(expected, status, '%s: %r' % (case, lines))
                self.assertEqual(self.SPILLS, len(out.splitlines()), case)  # whole
                if expected:
                    self.assertTrue(re.match(br'^zant-map: (1 of %d spills was|'
                                             br'\d+ of %d spills were) given error entries, '
                                             br'on lines? [0-9, .]+ \(--fail-on-errors\)$'
                                             % (self.SPILLS, self.SPILLS),
                                             lines[-1]), '%s: %r' % (case, lines))
            status, out, lines = self.run_logged(['--fail-on-errors', '--workers', workers,
                                                  '--output', self.path('out.jsonl'), clean])
            self.assertEqual((0, 1), (status, len(lines)), lines)
            self.assertEqual(2, len(open(self.path('out.jsonl'), 'rb').read().splitlines()))
        status, out, lines = self.run_logged(['--help'])
        self.assertIn(b'exit with status 3', b' '.join(out.split()))


if __name__ == '__main__':
    unittest.main()
