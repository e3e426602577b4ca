"""bin/zant-merge on parts made by zant-map --shard K/N by hand and on parts sealed by the
array task's script (bin/zant-map-array.sbatch, run here as Slurm would run it): the
merged run equals one zant-map run byte for byte, and parts that do not fit one run are
refused with one line and no output left behind. Also what bin/zant-slurm refuses before
it asks Slurm anything."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import spill_runs
from spill_runs import native_text

ROOT = spill_runs.ROOT
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
ZANT_MERGE = os.path.join(ROOT, 'bin', 'zant-merge')
ZANT_SLURM = os.path.join(ROOT, 'bin', 'zant-slurm')
ARRAY_TASK = os.path.join(ROOT, 'bin', 'zant-map-array.sbatch')


def run(command):
    """(status, standard output, standard error), the outputs as text (native_text)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, native_text(out), native_text(err)


def read_text(path):
    with open(path, 'rb') as stream:
        return native_text(stream.read())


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
        self.shards = None

    def make_parts(self, shards):
        self.shards = shards
        for shard in range(shards):
            status, _, err = run([ZANT_MAP, '--quiet', '--shard', '%d/%d' % (shard, shards),
                                  '--output', self.part(shard)] + self.inputs)
            self.assertEqual(0, status, err)

    def part(self, shard):
        return os.path.join(self.parts, 'part-%d.jsonl' % shard)

    def merge(self, *extra):
        """zant-merge with --shards N of the parts made, unless the case gives its own."""
        if self.shards and '--shards' not in extra:
            extra += ('--shards', str(self.shards))
        return run([ZANT_MERGE, self.parts, '--output', self.merged] + list(extra))

    def assert_refused(self, message, *extra):
        status, _, err = self.merge(*extra)
        self.assertEqual(1, status, err)
        self.assertIn(message, err)
        self.assertEqual(1, err.count('\n'), 'not one line: %r' % err[:500])
        self.assertFalse(os.path.exists(self.merged), 'a refused merge wrote its output')
        self.assertEqual([], [name for name in os.listdir(self.directory) if 'partial' in name])

    def assert_merge_equals_one_run(self, shards, reference):
        self.parts = tempfile.mkdtemp(prefix='parts-%d-' % shards, dir=self.directory)
        self.make_parts(shards)
        status, _, err = self.merge()
        self.assertEqual(0, status, err)
        self.assertTrue(read_text(self.merged) == reference,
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

    def test_a_part_beyond_the_number_of_shards_is_refused(self):
        self.make_parts(3)
        self.assert_refused('part-2.jsonl is not part of a run of 2 shards', '--shards', '2')

    def test_a_failed_merge_leaves_an_existing_output_as_it_was(self):
        self.make_parts(3)
        os.unlink(self.part(0))
        with open(self.merged, 'wb') as earlier:
            earlier.write(b'earlier\n')
        status, _, err = self.merge()
        self.assertEqual(1, status, err)
        self.assertEqual('earlier\n', read_text(self.merged))

    def test_without_a_record_the_number_of_shards_is_asked_for_not_guessed(self):
        # A run of 4 with part-3 gone looked like a whole run of 3 once.
        self.make_parts(4)
        os.unlink(self.part(3))
        # (arguments, the message, the status: a usage error where --shards is missing)
        for extra, message, expected_status in (
                ((), 'has no zant-slurm.json: give --shards N', 2),
                (('--shards', '4'), 'lacks part-3.jsonl of a run of 4 shards', 1),
                # One short line, not one name for each of the parts missing.
                (('--shards', '1000000'),
                 'lacks part-3.jsonl, part-4.jsonl, part-5.jsonl and 999994 more of a run '
                 'of 1000000 shards', 1)):
            self.shards = None
            status, _, err = self.merge(*extra)
            self.assertEqual(expected_status, status, extra)
            self.assertIn(message, err, extra)
            self.assertLess(len(err), 300, extra)


    def test_a_folder_that_is_none_and_a_part_that_is_a_pipe_are_refused(self):
        self.make_parts(3)
        os.unlink(self.part(1))
        os.mkfifo(self.part(1))  # reading it would wait for a writer that never comes
        for folder, message in ((self.parts, '%s is not a regular file' % self.part(1)),
                                (self.part(0), '%s is not a folder' % self.part(0)),
                                (self.parts + '-gone', 'no folder %s-gone' % self.parts)):
            status, _, err = run([ZANT_MERGE, folder, '--shards', '3', '--output',
                                  self.merged])
            self.assertEqual(1, status, '%s: %s' % (folder, err))
            self.assertEqual('zant-merge: %s\n' % message, err)

    def merge_to(self, output):
        return run([ZANT_MERGE, self.parts, '--shards', str(self.shards), '--output', output])

    def test_output_goes_through_to_streams_and_links_whole_to_files(self):
        self.make_parts(3)
        target = os.path.join(self.parts, 'target.jsonl')
        link = os.path.join(self.parts, 'link.jsonl')
        with open(target, 'wb') as stream:
            stream.write(b'earlier\n')
        os.symlink(target, link)
        for output in ('-', '/dev/stdout', link):
            status, out, err = self.merge_to(output)
            self.assertEqual(0, status, '%s: %s' % (output, err))
            if output == link:
                self.assertTrue(os.path.islink(link), 'the link was replaced')
                out = read_text(target)
            self.assertTrue(out == self.reference, '%s: not the run' % output)

    def test_outputs_that_would_lose_data_or_cannot_be_written_are_refused(self):
        self.make_parts(3)
        os.symlink(self.part(2), os.path.join(self.parts, 'link-to-part-2'))
        os.link(self.part(1), os.path.join(self.parts, 'hard-link-to-part-1'))
        with open(self.part(0), 'rb') as stream:
            part_0 = stream.read()
        for output, message in (
                (self.part(0), 'it is one of the inputs'),
                (os.path.join(self.parts, 'link-to-part-2'),
                 'it is the same file as the input %s' % self.part(2)),
                (os.path.join(self.parts, 'hard-link-to-part-1'),
                 'it is the same file as the input %s' % self.part(1)),
                (os.path.join(self.parts, 'no-such-folder', 'merged.jsonl'),
                 'the folder %s does not exist' % os.path.join(self.parts, 'no-such-folder')),
                (self.parts, 'it is a directory'),
                ('/dev/full', 'No space left on device')):
            status, _, err = self.merge_to(output)
            self.assertEqual(1, status, '%s: %s' % (output, err))
            self.assertEqual('zant-merge: cannot write %s: %s\n' % (output, message), err)
        with open(self.part(0), 'rb') as stream:
            self.assertTrue(stream.read() == part_0, 'a part was changed')

    def test_version(self):
        for tool in (ZANT_MERGE, ZANT_SLURM):
            status, out, err = run([tool, '--version'])
            self.assertEqual(0, status, err)
            self.assertTrue(re.match(r'^%s \d+\.\d+\.\d+\n$' % os.path.basename(tool), out),
                            out)


def run_array_task(run_name, shards, shard, directory, inputs):
    """The array task's script as Slurm runs it: the part and its seal."""
    environment = dict(os.environ, SLURM_ARRAY_TASK_ID=str(shard), SLURM_ARRAY_JOB_ID='1',
                       SLURM_CPUS_PER_TASK='1', ZANT_MAP=ZANT_MAP)
    process = subprocess.Popen(['bash', ARRAY_TASK, run_name, str(shards), directory,
                                '--quiet'] + inputs, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    assert process.returncode == 0, native_text(out + err)


def make_sealed_run(directory, run_name, shards, inputs):
    """A folder as a zant-slurm run leaves it: the record and the sealed parts."""
    os.mkdir(directory)
    with open(os.path.join(directory, 'zant-slurm.json'), 'w') as record:
        json.dump({'run': run_name, 'shards': shards, 'inputs': inputs,
                   'datacards': None, 'jobs': []}, record)
    for shard in range(shards):
        run_array_task(run_name, shards, shard, directory, inputs)


class SealedParts(unittest.TestCase):
    """Parts of a zant-slurm run, each sealed by its task: whatever happened to them
    since is refused with one line naming the part."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix='zant-merge-sealed-')
        cls.inputs = spill_runs.write_inputs(cls.directory, spills=90)
        status, cls.reference, err = run([ZANT_MAP, '--quiet'] + cls.inputs)
        assert status == 0, err
        cls.sealed = os.path.join(cls.directory, 'run')
        make_sealed_run(cls.sealed, 'thisrun', 4, cls.inputs)
        # Another run of the same inputs in the same split: its parts are equal, byte
        # for byte, and only their seals tell them apart.
        cls.other_run = os.path.join(cls.directory, 'other-run')
        make_sealed_run(cls.other_run, 'otherrun', 4, cls.inputs)
        cls.other_inputs_run = os.path.join(cls.directory, 'other-inputs-run')
        make_sealed_run(cls.other_inputs_run, 'thisrun', 4, cls.inputs[:1])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def part(self, directory, shard, seal=False):
        return os.path.join(directory, 'part-%d.jsonl%s' % (shard, '.done' if seal else ''))

    def test_sealed_parts_merge_into_the_one_machine_run(self):
        merged = os.path.join(self.directory, 'merged.jsonl')
        status, _, err = run([ZANT_MERGE, self.sealed, '--output', merged])
        self.assertEqual(0, status, err)
        self.assertTrue(read_text(merged) == self.reference, 'the merge changed the run')
        os.unlink(merged)

    def test_shards_that_contradict_the_record_are_a_usage_error(self):
        merged = os.path.join(self.directory, 'merged.jsonl')
        # (--shards, the status, what standard error holds)
        for shards, expected_status, message in (
                ('3', 2, 'zant-merge: %s is a run of 4 shards, not 3: give --shards 4, or '
                         'leave it out\n' % self.sealed),
                ('5', 2, 'is a run of 4 shards, not 5'),
                ('4', 0, 'zant-merge: 4 parts, ')):
            status, _, err = run([ZANT_MERGE, self.sealed, '--shards', shards,
                                  '--output', merged])
            self.assertEqual(expected_status, status, '--shards %s: %s' % (shards, err))
            self.assertIn(message, err, shards)
            self.assertEqual(expected_status == 0, os.path.exists(merged), shards)
            if os.path.exists(merged):
                os.unlink(merged)

    def swap(self, directory, first, second, seals):
        for seal in (False, True) if seals else (False,):
            a, b = self.part(directory, first, seal), self.part(directory, second, seal)
            os.rename(a, a + '.swap')
            os.rename(b, a)
            os.rename(a + '.swap', b)

    def cut_last_line(self, directory, shard):
        with open(self.part(directory, shard), 'rb') as stream:
            lines = stream.readlines()
        with open(self.part(directory, shard), 'wb') as stream:
            stream.writelines(lines[:-1])

    def change_one_byte(self, directory, shard):
        with open(self.part(directory, shard), 'rb') as stream:
            text = stream.read()
        digit = re.search(b'[0-8]', text).start()
        changed = str(int(text[digit:digit + 1]) + 1).encode('ascii')
        with open(self.part(directory, shard), 'wb') as stream:
            stream.write(text[:digit] + changed + text[digit + 1:])

    def copy_from(self, source, shard, seal, directory):
        shutil.copy(self.part(source, shard), self.part(directory, shard))
        if seal:
            shutil.copy(self.part(source, shard, True), self.part(directory, shard, True))

    def test_parts_changed_since_their_task_are_refused(self):
        cases = (
            ('a missing part', lambda d: os.unlink(self.part(d, 3)),
             'lacks part-3.jsonl of a run of 4 shards'),
            ('a stray extra part',
             lambda d: (shutil.copy(self.part(d, 0), self.part(d, 4)),
                        shutil.copy(self.part(d, 0, True), self.part(d, 4, True))),
             'part-4.jsonl is not part of a run of 4 shards'),
            ('a part and its seal from another run',
             lambda d: self.copy_from(self.other_run, 2, True, d),
             'part-2.jsonl comes from another run (otherrun), not this folder\'s run thisrun'),
            ('a part of other inputs without its seal',
             lambda d: self.copy_from(self.other_inputs_run, 2, False, d),
             'part-2.jsonl has '),
            ('two parts swapped', lambda d: self.swap(d, 1, 2, seals=False),
             'part-1.jsonl has '),
            ('two parts swapped with their seals', lambda d: self.swap(d, 1, 2, seals=True),
             'part-1.jsonl holds shard 2/4 of the run, not 1/4'),
            ('a part missing its last whole line', lambda d: self.cut_last_line(d, 1),
             'part-1.jsonl has '),
            ('a part of the same size with one byte changed',
             lambda d: self.change_one_byte(d, 0),
             'part-0.jsonl is not the part its task wrote (its SHA-256 differs'),
            ('a part without its seal', lambda d: os.unlink(self.part(d, 2, True)),
             'part-2.jsonl has no readable seal part-2.jsonl.done: its task did not finish'),
        )
        for name, spoil, message in cases:
            directory = os.path.join(self.directory, 'spoilt')
            shutil.copytree(self.sealed, directory)
            spoil(directory)
            merged = os.path.join(self.directory, 'merged.jsonl')
            status, _, err = run([ZANT_MERGE, directory, '--output', merged])
            self.assertEqual(1, status, '%s: %s' % (name, err))
            self.assertIn(message, err, name)
            self.assertEqual(1, err.count('\n'), '%s: not one line: %r' % (name, err))
            self.assertFalse(os.path.exists(merged), '%s: merged all the same' % name)
            shutil.rmtree(directory)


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
        pipe = os.path.join(self.directory, 'pipe')
        os.mkfifo(pipe)  # opening it would wait for a writer that never comes
        not_utf8 = os.path.join(self.directory, native_text(b'spills-\xff.jsonl'))
        shutil.copy(self.inputs[1], not_utf8)
        for name, message in (('/no/such/spills.jsonl', 'cannot read /no/such/spills.jsonl'),
                              ('-', 'standard input cannot be split'),
                              (pipe, '%s is not a regular file' % pipe),
                              ('/dev/null', '/dev/null is not a regular file'),
                              (not_utf8, "the run's record can hold only UTF-8 names")):
            status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', self.output,
                                  self.inputs[0], name])
            self.assertEqual(1, status, err)
            self.assertIn(message, err)
            self.assertEqual(1, err.count('\n'), err)
            self.assertFalse(os.path.exists(self.output))

    def test_a_folder_of_another_run_is_refused(self):
        os.mkdir(self.output)
        with open(os.path.join(self.output, 'zant-slurm.json'), 'w') as record:
            json.dump({'run': 'earlier', 'shards': 4,
                       'inputs': [os.path.abspath(self.inputs[0])], 'datacards': None,
                       'jobs': []}, record)
        status, _, err = run([ZANT_SLURM, '--shards', '3', '--output', self.output,
                              self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds another run (its shards: 4, not 3)', err)
        status, _, err = run([ZANT_SLURM, '--shards', '4', '--output', self.output,
                              self.inputs[1]])
        self.assertEqual(1, status, err)
        self.assertIn('holds another run (its inputs: ', err)
        # A run of many inputs is named by its first ones, in one short line.
        status, _, err = run([ZANT_SLURM, '--shards', '4', '--output', self.output] +
                             self.inputs[1:] * 500)
        self.assertEqual(1, status, err)
        self.assertIn('and 997 more]); give another --output folder', err)
        self.assertLess(len(err), 1000)

    def test_a_backslash_in_the_output_folder_is_refused(self):
        # Slurm reads a backslash in sbatch --output as "no patterns": every task's log
        # would be one file named part-%a.log.
        output = os.path.join(self.directory, 'back\\slash')
        status, _, err = run([ZANT_SLURM, '--shards', '2', '--output', output, self.inputs[0]])
        self.assertEqual(1, status, err)
        self.assertIn('holds a backslash', err)
        self.assertFalse(os.path.exists(output))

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
