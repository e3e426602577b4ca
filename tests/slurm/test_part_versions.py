"""The version of ZANT in a run's provenance: each part's seal and zant-slurm's record name
the version that made them (the one `zant-map --version` prints), a seal written before
seals named it is read as of version "unknown", and zant-merge merges the parts of
different versions, in one line naming each version with its parts. Also zant-slurm's
refusal of zant-map's --skip and --max-spills, whose parts are no shards of a run."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import spill_runs
import test_zant_merge as merge_tests
from spill_runs import native_text

ROOT = spill_runs.ROOT
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
ZANT_MERGE = os.path.join(ROOT, 'bin', 'zant-merge')
ZANT_SLURM = os.path.join(ROOT, 'bin', 'zant-slurm')


def run(command, **options):
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               **options)
    out, err = process.communicate()
    return process.returncode, native_text(out), native_text(err)


def tool_version():
    status, out, err = run([ZANT_MAP, '--version'])
    assert status == 0 and out.startswith('zant-map '), err
    return out.split()[1]


def read_seal(path):
    with open(path + '.done', 'rb') as stream:
        return json.loads(stream.read().decode('utf-8'))


def write_seal(path, seal):
    """A seal as zant-map writes it (ZANT.shards.seal_text)."""
    with open(path + '.done', 'wb') as stream:
        stream.write(json.dumps(seal, sort_keys=True, allow_nan=False).encode('utf-8') + b'\n')


class PartVersions(unittest.TestCase):
    """Parts made by hand, zant-map --shard K/N --output, merged."""

    SHARDS = 3

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-part-versions-')
        self.inputs = spill_runs.write_inputs(self.directory, spills=90)
        self.parts = os.path.join(self.directory, 'parts')
        os.mkdir(self.parts)
        self.version = tool_version()

    def tearDown(self):
        shutil.rmtree(self.directory)

    def part(self, shard):
        return os.path.join(self.parts, 'part-%d.jsonl' % shard)

    def merge(self):
        merged = os.path.join(self.directory, 'merged.jsonl')
        status, out, err = run([ZANT_MERGE, self.parts, '--shards', str(self.SHARDS),
                                '--output', merged])
        with open(merged, 'rb') as stream:
            return status, out, err, stream.read()

    def test_seals_name_the_version_and_the_merge_names_each_of_several(self):
        for shard in range(self.SHARDS):
            status, _, err = run([ZANT_MAP, '--quiet', '--shard', '%d/%d' % (shard, self.SHARDS),
                                  '--output', self.part(shard)] + self.inputs)
            self.assertEqual(0, status, err)
            self.assertEqual(self.version, read_seal(self.part(shard))['version'])
        # Of one version: the summary alone.
        status, out, err, whole = self.merge()
        self.assertEqual((0, '', 1), (status, out, len(err.splitlines())), err)
        self.assertTrue(err.startswith('zant-merge: 3 parts, '), err)
        # Part 1 of another version, part 2 sealed before seals named theirs.
        seal = read_seal(self.part(1))
        seal['version'] = '0.1.7'
        write_seal(self.part(1), seal)
        seal = read_seal(self.part(2))
        del seal['version']
        write_seal(self.part(2), seal)
        status, out, err, merged = self.merge()
        self.assertEqual((0, '', whole), (status, out, merged), err)
        lines = err.splitlines()
        self.assertEqual(2, len(lines), err)
        self.assertEqual('zant-merge: the parts were made by different versions of ZANT: '
                         '%s (part-0.jsonl), 0.1.7 (part-1.jsonl), unknown (part-2.jsonl); '
                         'merged all the same, as their seals are of one format'
                         % self.version, lines[0])
        self.assertTrue(lines[1].startswith('zant-merge: 3 parts, '), err)
        # Only a mix is told: parts all of another version than this one say nothing more.
        for shard in range(self.SHARDS):
            write_seal(self.part(shard), dict(read_seal(self.part(shard)), version='0.1.7'))
        status, out, err, merged = self.merge()
        self.assertEqual((0, '', whole, 1), (status, out, merged, len(err.splitlines())), err)


class SlurmRecordVersion(merge_tests.FakeSlurm):
    """zant-slurm's record and its tasks' seals, with stand-ins for Slurm's commands."""

    def test_the_record_and_the_seals_name_the_version(self):
        output = os.path.join(self.directory, 'run')
        status, out, err = self.zant_slurm(output, FAKE_SBATCH_RUN='1')
        self.assertEqual(0, status, out + err)
        with open(os.path.join(output, 'zant-slurm.json')) as stream:
            self.assertEqual(tool_version(), json.load(stream)['version'])
        for shard in range(2):
            self.assertEqual(tool_version(),
                             read_seal(os.path.join(output, 'part-%d.jsonl' % shard))['version'])

    def test_a_window_of_spills_is_refused_before_anything_is_made(self):
        for args in (['--max-spills', '3'], ['--skip', '0'], ['--skip', '2', '--max-spills',
                                                             '1']):
            output = os.path.join(self.directory, 'run')
            status, out, err = self.zant_slurm(output, args, FAKE_SBATCH_RUN='1')
            self.assertEqual((2, ''), (status, out), args)
            self.assertEqual(1, len(err.splitlines()), err)
            self.assertTrue(err.startswith('zant-slurm: %s is not taken: the part of a task '
                                           'mapped with it would hold some of its shard\'s '
                                           'spills' % args[0]), err)
            self.assertFalse(os.path.exists(output), args)


if __name__ == '__main__':
    unittest.main()
