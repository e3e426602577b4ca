"""zant-slurm adds up its shards' zant-map summaries, each figure as zant-map counts it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ['ZANT_BUILD_DIR'], 'python'))

from ZANT import slurm  # pylint: disable=wrong-import-position
from ZANT.shards import log_path  # pylint: disable=wrong-import-position

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')


class ShardSummaries(unittest.TestCase):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-slurm-test-')
        self.addCleanup(shutil.rmtree, self.directory)
        os.mkdir(os.path.join(self.directory, 'logs'))

    def shard_log(self, shard, lines):
        """A shard's log: what zant-map writes on standard error for lines."""
        run = os.path.join(self.directory, 'run-%d.jsonl' % shard)
        with open(run, 'w') as stream:
            stream.write(''.join(line + '\n' for line in lines))
        with open(log_path(self.directory, shard), 'wb') as log:
            subprocess.check_call([ZANT_MAP, '--output', os.devnull, run], stderr=log)
        return slurm.shard_summary(self.directory, shard)

    def test_the_run_adds_up_what_each_shard_did(self):
        physics = ('{"daq_event_type": "physics_event", '
                   '"daq_data": {"trigger": [{"V1290": [{"part_event_number": 5}]}]}')
        came_with_errors = physics + ', "errors": {"Earlier": ["failed"]}}'
        first = self.shard_log(0, [physics + '}', '{bad', came_with_errors])
        second = self.shard_log(1, [came_with_errors, came_with_errors, '{bad'])
        expected = [dict(spills=3, physics=2, recon=2, errors=1, came=1),
                    dict(spills=3, physics=2, recon=2, errors=1, came=2)]
        for summary, figures in zip((first, second), expected):
            self.assertEqual(figures, dict((key, summary[key]) for key in slurm.FIGURES))
        line = slurm.summary_line({0: first, 1: second}, 1.0)
        self.assertTrue(line.startswith(
            'zant-slurm: 2 shards, 6 spills, 4 physics spills, 4 recon events made, '
            '2 spills with error entries, 3 spills came with error entries, 1.00 s wall time'),
            line)


if __name__ == '__main__':
    unittest.main()
