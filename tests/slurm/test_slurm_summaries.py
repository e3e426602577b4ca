"""zant-slurm adds up its shards' zant-map summaries, each figure as zant-map counts it,
and gathers their reports into the run's."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ['ZANT_BUILD_DIR'], 'python'))

from ZANT import job_report, slurm  # pylint: disable=wrong-import-position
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


    def test_the_runs_report_sums_the_reports_of_the_shards_of_this_run(self):
        run = os.path.join(self.directory, 'run.jsonl')
        with open(ROOT + '/examples/spills.jsonl', 'rb') as example, open(run, 'wb') as copy:
            copy.write(example.read() * 3)
        for shard in range(3):
            # Shard 2's part made for another run: its report is none of this run's.
            subprocess.check_call([ZANT_MAP, '--quiet', '--timing', '--shard', '%d/3' % shard,
                                   '--run', 'other' if shard == 2 else 'r1', '--output',
                                   os.path.join(self.directory, 'part-%d.jsonl' % shard), run])
        record = {'run': 'r1', 'shards': 3, 'inputs': [run], 'datacards': None,
                  'mappers': None, 'stamps': {run: [os.path.getsize(run), 0.0, 'ab']},
                  'first_submitted': 1.0}
        path = job_report.write_run_report(self.directory, record, 1, '1 of 3 shards failed')
        with open(path) as stream:
            report = json.load(stream)
        shards = []
        for shard in range(2):
            with open(os.path.join(self.directory, 'part-%d.jsonl.report.json' % shard)) as each:
                shards.append(json.load(each))
        self.assertEqual((1, '1 of 3 shards failed', 'r1', 3),
                         (report['status'], report['message'], report['run'], report['shards']))
        self.assertEqual('1970-01-01T00:00:01Z', report['start'])
        self.assertEqual(dict((field, sum(each['counts'][field] for each in shards))
                              for field in shards[0]['counts']), report['counts'])
        self.assertGreater(report['counts']['spills'], 0)
        self.assertEqual(round(sum(each['mappers'][0]['wall_seconds'] for each in shards), 6),
                         report['mappers'][0]['wall_seconds'])
        self.assertEqual('ZANT.MapCppReconSetup', report['mappers'][0]['name'])
        self.assertEqual(max(each['peak_bytes'] for each in shards), report['peak_bytes'])
        self.assertEqual([(0, 0), (1, 0), (2, None)],
                         [(each['shard'], each['status']) for each in report['shard_reports']])
        self.assertEqual([{'name': run, 'stored_bytes': os.path.getsize(run), 'sha256': 'ab'}],
                         report['inputs'])


if __name__ == '__main__':
    unittest.main()
