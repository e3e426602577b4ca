"""bin/zant-map names the input lines of the first spills with error entries, in its summary
and in --fail-on-errors' line, with and without workers: lines counted as the input holds
them (white-space lines included), per input, across blocks and shards, while the output
stays the same bytes."""
from __future__ import print_function

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')

from ZANT import slurm  # pylint: disable=wrong-import-position

GOOD = b'{"spill_number":1,"daq_event_type":"end_of_run"}'
# Refused by the mapper: a physics spill with a null trigger, and text that is not JSON.
REFUSED = b'{"daq_event_type":"physics_event","daq_data":{"trigger":[null]}}'
MALFORMED = b'{"spill_number":'
# The summary's number of spills with error entries and the lines it names of them.
ERRORS_PART = re.compile(br'^zant-map: \d+ spills?, \d+ physics spills?, \d+ recon events? made, '
                         br'(\d+) [^(,]*?(?: \((.*)\))?, \d+\.\d\d s, [0-9.]+ spills/s$')
WORKER_COUNTS = ('1', '3')


def run_zant_map(args):
    process = subprocess.Popen([ZANT_MAP] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out, err.splitlines()


class ErrorLines(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='zant-error-lines-')

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, lines):
        path = os.path.join(self.folder, name)
        with open(path, 'wb') as run:
            run.write(b'\n'.join(lines) + b'\n')
        return path

    def summary_errors(self, args, case):
        """(the number of spills with error entries, the lines the summary names of them)
        of a run, the same with and without workers, and the run's output, the same bytes
        with and without workers."""
        outputs = []
        parts = []
        for workers in WORKER_COUNTS:
            status, out, err = run_zant_map(['--workers', workers] + args)
            self.assertEqual(0, status, '%s, %s workers: %r' % (case, workers, err))
            found = ERRORS_PART.match(err[-1]) if err else None
            self.assertTrue(found, '%s, %s workers: %r' % (case, workers, err))
            outputs.append(out)
            parts.append((int(found.group(1)), (found.group(2) or b'').decode()))
        self.assertEqual(outputs[0], outputs[1], '%s: the output with workers' % case)
        self.assertEqual(parts[0], parts[1], '%s: the summary with workers' % case)
        return parts[0], outputs[0]

    def test_the_summary_names_the_input_lines_of_spills_with_error_entries(self):
        blank, spaces = b'', b'  \t '
        one = self.write('one.jsonl', [GOOD, blank, REFUSED, spaces, GOOD, MALFORMED + b'\r'])
        many = self.write('many.jsonl', [GOOD] + [blank, MALFORMED] * 7)
        clean = self.write('clean.jsonl', [GOOD, blank, GOOD])
        cases = (
            ('blank lines counted', [one], (2, 'lines 3, 6')),
            ('one spill', [self.write('single.jsonl', [blank, blank, REFUSED])], (1, 'line 3')),
            ('more than are named', [many], (7, 'lines 3, 5, 7, 9, 11, ...')),
            ('none', [clean], (0, '')),
            ('several inputs', [clean, one, clean, one],
             (4, 'lines 3, 6 of %s; lines 3, 6 of %s' % (one, one))),
            ('several inputs, more than are named', [one, many],
             (9, 'lines 3, 6 of %s; lines 3, 5, 7 of %s; ...' % (one, many))),
            # The second half of many's 175 bytes begins on line 8, which it counts.
            ('a shard keeps the input\'s lines', ['--shard', '1/2', many],
             (4, 'lines 9, 11, 13, 15')),
        )
        for case, args, expected in cases:
            found, out = self.summary_errors(args, case)
            self.assertEqual(expected, found, case)
            spills = found[0]
            written = [json.loads(line.decode()) for line in out.splitlines()]
            self.assertEqual(spills, sum(1 for spill in written if spill.get('errors')), case)

    def test_lines_of_later_blocks_are_counted_from_the_input_start(self):
        # Long lines, so that the input spans several blocks and every worker gets some.
        padded = b'{"spill_number":2,"padding":"%s"}' % (b'x' * 500)
        lines = [padded, b''] * 1500
        lines[1700] = REFUSED
        lines[2999] = MALFORMED
        big = self.write('big.jsonl', lines)
        found, out = self.summary_errors([big, big], 'two large inputs')
        self.assertEqual((4, 'lines 1701, 3000 of %s; lines 1701, 3000 of %s' % (big, big)),
                         found)
        self.assertEqual(2 * 1501, len(out.splitlines()))

    def test_fail_on_errors_names_the_lines(self):
        run = self.write('run.jsonl', [GOOD, b'', REFUSED, GOOD, b'', b'', MALFORMED])
        for workers in WORKER_COUNTS:
            for flags in ([], ['--quiet']):
                case = '%s workers %s' % (workers, flags)
                status, out, err = run_zant_map(['--fail-on-errors', '--workers', workers]
                                                + flags + [run])
                self.assertEqual(3, status, '%s: %r' % (case, err))
                self.assertEqual(b'zant-map: 2 of 4 spills were given error entries, on lines 3, 7 '
                                 b'(--fail-on-errors)', err[-1], case)
                self.assertEqual(4, len(out.splitlines()), case)

    def test_zant_slurm_reads_a_summary_that_names_lines(self):
        run = self.write('run.jsonl', [GOOD, b'', REFUSED, MALFORMED])
        status, _, err = run_zant_map([run])
        self.assertEqual(0, status, err)
        self.assertIn(b'(lines 3, 4)', err[-1])
        found = slurm.SUMMARY.search(err[-1].decode())
        self.assertTrue(found, err[-1])
        self.assertEqual(('3', '1', '0', '2'),
                         found.group('spills', 'physics', 'recon', 'errors'))


if __name__ == '__main__':
    unittest.main()
