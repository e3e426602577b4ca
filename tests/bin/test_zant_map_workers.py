"""bin/zant-map with workers and in shards: what they write together is what one
worker writes, and the cores that --workers 0 counts."""
from __future__ import print_function

import os
import subprocess
import sys
import unittest

from zant_map_support import ReferenceRun, generated_run, run_zant_map


class WorkersAndShards(ReferenceRun):
    """Workers write what one worker writes; shards together hold the run."""

    def test_workers_write_exactly_what_one_worker_writes(self):
        for workers in ('3', '0'):
            status, out, err = run_zant_map(['--quiet', '--workers', workers, self.run_path])
            self.assertEqual(0, status, err)
            self.assertEqual(self.reference, out, 'with --workers %s' % workers)

    def test_workers_writing_a_file_themselves_keep_every_block_in_order(self):
        # Blocks of at least 256 kB: this run is many of them, so the workers' results
        # are placed one after another in the file from every worker.
        many_blocks = os.path.join(self.directory, 'many-blocks.jsonl')
        with open(many_blocks, 'wb') as run:
            run.write(generated_run(12000))
        status, reference, err = run_zant_map(['--quiet', many_blocks])
        self.assertEqual(0, status, err)
        self.assertGreater(len(reference), 8 << 18)
        target = os.path.join(self.directory, 'out.jsonl')
        for workers in ('1', '3', '0'):
            with open(target, 'wb') as old:
                old.write(b'an earlier run, longer than nothing\n')
            status, out, err = run_zant_map(['--quiet', '--workers', workers,
                                             '--output', target, many_blocks])
            self.assertEqual((0, b''), (status, out), 'with --workers %s: %r' % (workers, err))
            with open(target, 'rb') as written:
                self.assertTrue(written.read() == reference,
                                'with --workers %s: not what one worker writes' % workers)

    def test_shards_one_after_another_are_the_whole_run(self):
        for shards in (2, 3):
            for workers in ('1', '3'):
                parts = []
                for index in range(shards):
                    status, out, err = run_zant_map(
                        ['--quiet', '--workers', workers, '--shard', '%d/%d' % (index, shards),
                         self.run_path])
                    self.assertEqual(0, status, err)
                    parts.append(out)
                case = '%d shards, %s workers' % (shards, workers)
                self.assertTrue(all(parts), case)  # each holds some of the run
                self.assertEqual(self.reference, b''.join(parts), case)


class WorkersForEveryCore(unittest.TestCase):
    """--workers 0 counts the cores the run may use (its CPU affinity, as a cpuset or a
    Slurm allocation gives it), not the machine's."""

    def test_the_cores_counted_are_those_of_the_affinity(self):
        count = ('import sys; sys.path.pop(0); from ZANT.map_driver import usable_cores; '
                 'print(usable_cores())')
        # Every machine this runs on has cores 0 and 1.
        for allowed, expected in (('0', '1'), ('1', '1'), ('0,1', '2'), ('0-1', '2')):
            out = subprocess.check_output(['taskset', '-c', allowed, sys.executable, '-c',
                                           count])
            self.assertEqual(expected, out.decode().strip(), allowed)


if __name__ == '__main__':
    unittest.main()
