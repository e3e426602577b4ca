"""bin/zant-merge on parts made by zant-map --shard K/N: the merged run equals one
zant-map run byte for byte, and parts that do not fit one run are refused with no output
left behind. Also what bin/zant-slurm refuses before it asks Slurm anything."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import spill_runs

ROOT = spill_runs.ROOT
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
ZANT_MERGE = os.path.join(ROOT, 'bin', 'zant-merge')
ZANT_SLURM = os.path.join(ROOT, 'bin', 'zant-slurm')


def run(command):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out, err


class Parts(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix='zant-merge-test-')
        cls.inputs = spill_runs.write_inputs(cls.directory, spills=150)
        status, cls.reference, err = run([ZANT_MAP, '--quiet'] + cls.inputs)
        assert status == 0, err
        assert cls.reference.count('\n') == spill_runs.spill_count(cls.inputs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def setUp(self):
        self.parts = tempfile.mkdtemp(prefix='parts-', dir=self.directory)
        self.merged = os.path.join(self.directory, 'merged-%s.jsonl'
                                   % os.path.basename(self.parts))

    def make_parts(self, shards):
        for shard in range(shards):
            status, _, err = run([ZANT_MAP, '--quiet', '--shard', '%d/%d' % (shard, shards),
                                  '--output', self.part(shard)] + self.inputs)
            self.assertEqual(0, status, err)

    def part(self, shard):
        return os.path.join(self.parts, 'part-%d.jsonl' % shard)

    def merge(self, *extra):
        return run([ZANT_MERGE, self.parts, '--output', self.merged] + list(extra))

    def assert_refused(self, message, *extra):
        status, _, err = self.merge(*extra)
        self.assertEqual(1, status, err)
        self.assertIn(message, err)
        self.assertFalse(os.path.exists(self.merged), 'a refused merge wrote its output')
        self.assertEqual([], [name for name in os.listdir(self.directory) if 'partial' in name])

    def assert_merge_equals_one_run(self, shards, reference):
        self.parts = tempfile.mkdtemp(prefix='parts-%d-' % shards, dir=self.directory)
        self.make_parts(shards)
        status, _, err = self.merge()
        self.assertEqual(0, status, err)
        with open(self.merged, 'rb') as merged:
            self.assertTrue(merged.read() == reference,
                            'merging %d shards changed the run' % shards)
        self.assertIn('zant-merge: %d parts, %d spills' % (shards, reference.count('\n')),
                      err)
        os.unlink(self.merged)

    def test_merged_parts_equal_the_one_machine_run(self):
        # One shard, shards that divide the run and shards that do not.
        for shards in (1, 3, 4, 7):
            self.assert_merge_equals_one_run(shards, self.reference)

    def test_more_shards_than_spills_leave_empty_parts_that_merge_too(self):
        self.inputs = [spill_runs.EXAMPLE]
        status, reference, err = run([ZANT_MAP, '--quiet', spill_runs.EXAMPLE])
        self.assertEqual(0, status, err)
        self.assert_merge_equals_one_run(spill_runs.spill_count(self.inputs) + 3, reference)

    def test_a_part_with_a_line_too_many_or_too_few_is_refused(self):
        self.make_parts(4)
        parts = []
        for shard in range(4):
            with open(self.part(shard), 'rb') as part:
                parts.append(part.readlines())
        # Four parts of a run have at most two lengths, so two neighbours are as long as
        # each other; the first of them a line shorter fits no run.
        shard = [len(parts[k]) == len(parts[k + 1]) for k in range(3)].index(True)
        with open(self.part(shard), 'wb') as part:
            part.writelines(parts[shard][:-1])
        self.assert_refused('the parts do not fit one run split 4 ways')
        # And a part longer than part-0.
        with open(self.part(shard), 'wb') as part:
            part.writelines(parts[shard])
        with open(self.part(3), 'wb') as part:
            part.writelines(parts[3] + parts[3][:1] + parts[3][:1])
        self.assert_refused('part-3.jsonl %d' % (len(parts[3]) + 2))

    def test_an_incomplete_last_line_is_refused(self):
        self.make_parts(3)
        with open(self.part(2), 'rb') as part:
            text = part.read()
        with open(self.part(2), 'wb') as part:
            part.write(text[:-10])
        self.assert_refused('part-2.jsonl ends in the middle of a line')

    def test_a_missing_part_is_named(self):
        self.make_parts(3)
        os.unlink(self.part(1))
        self.assert_refused('lacks part-1.jsonl of a run of 3 shards')

    def test_the_record_of_zant_slurm_gives_the_number_of_shards(self):
        # Without the record, parts 0 and 1 of a run of 3 look like a whole run of 2.
        self.make_parts(3)
        os.unlink(self.part(2))
        with open(os.path.join(self.parts, 'zant-slurm.json'), 'w') as record:
            json.dump({'shards': 3, 'inputs': self.inputs, 'datacards': None, 'jobs': []},
                      record)
        self.assert_refused('lacks part-2.jsonl of a run of 3 shards')
        self.assert_refused('is a run of 3 shards, not 2', '--shards', '2')

    def test_a_part_beyond_the_number_of_shards_is_refused(self):
        self.make_parts(3)
        self.assert_refused('part-2.jsonl is not part of a run of 2 shards', '--shards', '2')

    def test_a_failed_merge_leaves_an_existing_output_as_it_was(self):
        self.make_parts(3)
        os.unlink(self.part(0))
        with open(self.merged, 'wb') as earlier:
            earlier.write('earlier\n')
        status, _, err = self.merge()
        self.assertEqual(1, status, err)
        with open(self.merged, 'rb') as earlier:
            self.assertEqual('earlier\n', earlier.read())

    def test_a_folder_without_parts_is_refused(self):
        self.assert_refused('holds no part files')


class SlurmRefusals(unittest.TestCase):
    """Refused before any Slurm command runs: these need no cluster."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-slurm-test-')
        self.inputs = spill_runs.write_inputs(self.directory, spills=20)
        self.output = os.path.join(self.directory, 'run')

    def tearDown(self):
        shutil.rmtree(self.directory)

    def test_bad_options_give_the_usage_and_status_2(self):
        for args in ([], ['--shards', '3', self.inputs[0]],
                     ['--output', self.output, self.inputs[0]],
                     ['--shards', '0', '--output', self.output, self.inputs[0]],
                     ['--shards', '3', '--workers', '-1', '--output', self.output,
                      self.inputs[0]]):
            status, _, err = run([ZANT_SLURM] + args)
            self.assertEqual(2, status, args)
            self.assertIn('usage: zant-slurm', err, args)

    def test_unreadable_inputs_and_standard_input_are_refused(self):
        for name, message in (('/no/such/spills.jsonl', 'cannot read /no/such/spills.jsonl'),
                              ('-', 'standard input cannot be split')):
            status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', self.output,
                                  self.inputs[0], name])
            self.assertEqual(1, status, err)
            self.assertIn(message, err)
            self.assertFalse(os.path.exists(self.output))

    def test_a_folder_of_another_run_is_refused(self):
        os.mkdir(self.output)
        with open(os.path.join(self.output, 'zant-slurm.json'), 'w') as record:
            json.dump({'shards': 4, 'inputs': [os.path.abspath(self.inputs[0])],
                       'datacards': None, 'jobs': []}, record)
        status, _, err = run([ZANT_SLURM, '--shards', '3', '--output', self.output,
                              self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds another run (its shards: 4, not 3)', err)
        status, _, err = run([ZANT_SLURM, '--shards', '4', '--output', self.output,
                              self.inputs[1]])
        self.assertEqual(1, status, err)
        self.assertIn('holds another run (its inputs: ', err)

    def test_a_folder_of_parts_made_elsewhere_is_refused(self):
        os.mkdir(self.output)
        with open(os.path.join(self.output, 'part-0.jsonl'), 'w') as part:
            part.write('{}\n')
        status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', self.output,
                              self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds part files but no zant-slurm.json', err)


if __name__ == '__main__':
    unittest.main()
