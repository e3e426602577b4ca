"""bin/zant-slurm on a real Slurm cluster: a single node on this host, started here (see
single_node_cluster.py) and stopped on every way out. A run split into shards, waited
for and merged, equals byte for byte the one-machine zant-map run on the same inputs; a
re-run submits only the shards whose part is missing; a failed task is named with its
log.

Needs root and Debian's slurm-wlm and munge (tools/install-slurm). Without them the test
is skipped (status 77), unless ZANT_REQUIRE_SLURM is set, as in .ci/run, where that is a
failure."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import single_node_cluster
import spill_runs
from spill_runs import native_text

ROOT = spill_runs.ROOT
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
ZANT_MERGE = os.path.join(ROOT, 'bin', 'zant-merge')
ZANT_SLURM = os.path.join(ROOT, 'bin', 'zant-slurm')
SKIPPED = 77
# A bound on one command, so that a cluster that stops answering fails the test instead
# of hanging it; far above what the runs here take.
COMMAND_SECONDS = 300

FIGURES = re.compile(r'(\d+) spills?, (\d+) physics spills?, (\d+) recon events? made, '
                     r'(\d+) spills? with error entries(?: \(.*\))?, ')

CLUSTER = None


class Stopped(KeyboardInterrupt):
    """SIGTERM or SIGHUP: leaves through the same path as Ctrl-C, which unittest does
    not swallow, so that the cluster is stopped on the way out."""


def _stop_on_signal(number, frame):
    raise Stopped('signal %d' % number)


def run(command, environment=None):
    """(status, standard output, standard error) of a command bounded in time, the outputs
    as text (native_text)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, stdout=out, stderr=err,
                                   env=environment or CLUSTER.environment(),
                                   preexec_fn=single_node_cluster.die_with_parent)
        deadline = time.time() + COMMAND_SECONDS
        try:
            while process.poll() is None:
                if time.time() > deadline:
                    process.kill()
                    process.wait()
                    raise AssertionError('%s did not end within %d s'
                                         % (' '.join(command), COMMAND_SECONDS))
                CLUSTER.check_daemons()
                time.sleep(0.1)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        out.seek(0)
        err.seek(0)
        return process.returncode, native_text(out.read()), native_text(err.read())


def figures(summary_text, program):
    """(spills, physics spills, recon events, spills with errors) of a summary line."""
    lines = [line for line in summary_text.splitlines() if line.startswith(program + ': ')]
    found = [FIGURES.search(line) for line in lines]
    found = [match for match in found if match]
    if not found:
        raise AssertionError('no %s summary in:\n%s' % (program, summary_text))
    return tuple(int(value) for value in found[-1].groups())


class ShardedRuns(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix='runs-', dir=CLUSTER.path('runs'))
        os.chmod(cls.directory, 0o755)
        cls.inputs = spill_runs.write_inputs(cls.directory, spills=500)
        status, cls.reference, err = run([ZANT_MAP] + cls.inputs)
        assert status == 0, err
        cls.reference_figures = figures(err, 'zant-map')

    def output(self, name):
        return os.path.join(self.directory, name)

    def zant_slurm(self, output, shards, *extra, **environment):
        command = ([ZANT_SLURM] + self.inputs +
                   ['--shards', str(shards), '--output', output] + list(extra))
        return run(command, CLUSTER.environment(**environment))

    def assert_merge_equals_one_run(self, output):
        merged = output + '.merged.jsonl'
        status, _, err = run([ZANT_MERGE, output, '--output', merged])
        self.assertEqual(0, status, err)
        with open(merged, 'rb') as stream:
            self.assertTrue(native_text(stream.read()) == self.reference,
                            'the merged parts of %s differ from the one-machine run' % output)
        os.unlink(merged)

    def test_three_shards_waited_for_and_merged_equal_the_one_machine_run(self):
        output = self.output('three')
        status, out, err = self.zant_slurm(output, 3, '--wait')
        self.assertEqual(0, status, out + err)
        self.assertIn('submitted job ', out)
        self.assertEqual(self.reference_figures, figures(out, 'zant-slurm'), out)
        self.assertTrue(re.search(r'zant-slurm: 3 shards, .* s wall time', out), out)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(0o666 & ~umask,
                         os.stat(os.path.join(output, 'zant-slurm.json')).st_mode & 0o777,
                         'the record is not readable as any new file would be')
        # The record and every seal name the version of ZANT that made them.
        status, version, err = run([ZANT_MAP, '--version'])
        self.assertEqual(0, status, err)
        version = version.split()[1]
        with open(os.path.join(output, 'zant-slurm.json')) as record:
            self.assertEqual(version, json.load(record)['version'])
        for shard in range(3):
            self.assertTrue(os.path.isfile(os.path.join(output, 'part-%d.jsonl' % shard)))
            with open(os.path.join(output, 'logs', 'part-%d.log' % shard)) as log:
                self.assertIn('zant-map shard %d/3: job ' % shard, log.read())
            with open(os.path.join(output, 'part-%d.jsonl.done' % shard)) as seal:
                self.assertEqual(version, json.load(seal)['version'])
        self.assert_merge_equals_one_run(output)

    def test_the_runs_report_gathers_the_shards_reports(self):
        output = self.output('reported')
        chain = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'ZANT.MapCppReconSetup']
        status, out, err = self.zant_slurm(output, 3, '--wait', '--workers', '2', '--timing',
                                           *chain)
        self.assertEqual(0, status, out + err)
        with open(os.path.join(output, 'logs', 'part-0.log')) as log:
            self.assertTrue(re.search(r' spills/s; MapCppReconSetup \d+% \([0-9.]+ s\), '
                                      r'MapCppReconSetup \d+% ', log.read()))
        shards = []
        for shard in range(3):
            with open(os.path.join(output, 'part-%d.jsonl.report.json' % shard)) as stream:
                shards.append(json.load(stream))
        with open(os.path.join(output, 'report.json')) as stream:
            report = json.load(stream)
        with open(os.path.join(output, 'zant-slurm.json')) as stream:
            record = json.load(stream)
        self.assertEqual('zant-slurm-report/1', report['format'])
        self.assertEqual((record['run'], 3), (report['run'], report['shards']))
        self.assertEqual((0, out.splitlines()[-1][len('zant-slurm: '):]),
                         (report['status'], report['message']))
        # The totals are the run's summary's, and the shards' added up.
        counts = report['counts']
        self.assertEqual(figures(out, 'zant-slurm'),
                         (counts['spills'], counts['physics_spills'], counts['recon_events'],
                          counts['spills_with_errors']))
        for field, total in counts.items():
            self.assertEqual(sum(each['counts'][field] for each in shards), total, field)
        for index, mapper in enumerate(report['mappers']):
            self.assertEqual('ZANT.MapCppReconSetup', mapper['name'])
            for key in ('wall_seconds', 'cpu_seconds'):
                self.assertAlmostEqual(sum(each['mappers'][index][key] for each in shards),
                                       mapper[key], places=5)
        for key in ('peak_bytes', 'worker_peak_bytes'):
            self.assertEqual(max(each[key] for each in shards), report[key], key)
        self.assertEqual([(shard, 0, shards[shard]['message'], shards[shard]['host'])
                          for shard in range(3)],
                         [(each['shard'], each['status'], each['message'], each['host'])
                          for each in report['shard_reports']])
        self.assertEqual([{'run': record['run'], 'shard': shard, 'shards': 3}
                          for shard in range(3)], [each['part'] for each in shards])
        self.assertEqual([[path, record['stamps'][path][2]] for path in self.inputs],
                         [[each['name'], each['sha256']] for each in report['inputs']])

    def test_the_mappers_named_run_in_every_task_and_stay_the_runs(self):
        chain = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'ZANT.MapCppReconSetup']
        status, reference, err = run([ZANT_MAP] + chain + self.inputs)
        self.assertEqual(0, status, err)
        output = self.output('chain')
        status, out, err = self.zant_slurm(output, 2, '--wait', *chain)
        self.assertEqual(0, status, out + err)
        merged = output + '.merged.jsonl'
        status, _, err = run([ZANT_MERGE, output, '--output', merged])
        self.assertEqual(0, status, err)
        with open(merged, 'rb') as stream:
            self.assertTrue(native_text(stream.read()) == reference,
                            'the merged parts differ from the one-machine run of the chain')
        # The record holds the chain: a re-run that names another is another run.
        status, out, err = self.zant_slurm(output, 2, '--wait')
        self.assertEqual(1, status, out + err)
        self.assertIn('holds another run (its mappers: ', err)
        # A name of no mapper is refused before anything is submitted.
        status, out, err = self.zant_slurm(self.output('no-mapper'), 2, '--mapper', 'ZANT.Nothing')
        self.assertEqual((2, ''), (status, out), err)
        self.assertIn("--mapper 'ZANT.Nothing'", err)
        self.assertFalse(os.path.exists(self.output('no-mapper')))

    def test_a_rerun_submits_only_the_shard_whose_part_is_missing(self):
        output = self.output('rerun')
        status, out, err = self.zant_slurm(output, 4, '--wait', '--workers', '2')
        self.assertEqual(0, status, out + err)
        with open(os.path.join(output, 'logs', 'part-0.log')) as log:
            self.assertIn('2 worker(s)', log.read())  # --workers is the task's CPUs

        part = lambda shard: os.path.join(output, 'part-%d.jsonl' % shard)
        log = lambda shard: os.path.join(output, 'logs', 'part-%d.log' % shard)
        kept = dict((shard, (os.stat(part(shard)).st_ino, os.stat(log(shard)).st_mtime))
                    for shard in (0, 2, 3))
        with open(log(1)) as first:
            first_job = re.search(r'job (\d+)_1 ', first.read()).group(1)
        os.unlink(part(1))

        status, out, err = self.zant_slurm(output, 4, '--wait', '--workers', '2')
        self.assertEqual(0, status, out + err)
        self.assertIn(': shard 1 of 4,', out)
        for shard, before in kept.items():
            self.assertEqual(before, (os.stat(part(shard)).st_ino,
                                      os.stat(log(shard)).st_mtime), 'shard %d ran again' % shard)
        with open(log(1)) as second:
            second_job = re.search(r'job (\d+)_1 ', second.read()).group(1)
        self.assertNotEqual(first_job, second_job)
        self.assertEqual(self.reference_figures, figures(out, 'zant-slurm'), out)
        self.assert_merge_equals_one_run(output)

        status, out, err = self.zant_slurm(output, 4, '--wait')
        self.assertEqual(0, status, out + err)
        self.assertIn('nothing to submit', out)
        self.assertNotIn('submitted job', out)

    def test_a_failed_task_is_named_with_its_log_and_runs_again_alone(self):
        output = self.output('failing')
        failing_map = self.output('failing-zant-map')
        with open(failing_map, 'w') as script:
            # sh, not bash: in a sanitized build the task runs with the sanitizer runtime,
            # under which bash reports leaks of its own where `exit` ends it.
            script.write('#!/bin/sh\n'
                         'case " $* " in *" --shard 2/3 "*)\n'
                         '  echo "shard 2 broke on purpose" >&2; exit 3;;\n'
                         'esac\n'
                         'exec %s "$@"\n' % ZANT_MAP)
        os.chmod(failing_map, 0o755)
        status, out, err = self.zant_slurm(output, 3, '--wait', ZANT_MAP=failing_map)
        first_ended = time.time()
        self.assertEqual(1, status, out + err)
        log = os.path.join(output, 'logs', 'part-2.log')
        self.assertIn('zant-slurm: shard 2 failed', err)
        self.assertIn('see %s' % log, err)
        self.assertIn('shard 2 broke on purpose', err)  # the end of its log
        self.assertNotIn('shard 0 failed', err)
        self.assertNotIn('shard 1 failed', err)
        self.assertEqual(['part-0.jsonl', 'part-0.jsonl.done', 'part-0.jsonl.report.json',
                          'part-1.jsonl', 'part-1.jsonl.done', 'part-1.jsonl.report.json'],
                         sorted(name for name in os.listdir(output) if name.startswith('part-')))
        # The run's report names the shard that left no report, and the run's failure.
        with open(os.path.join(output, 'report.json')) as stream:
            report = json.load(stream)
        self.assertEqual((1, '1 of 3 shards failed'), (report['status'], report['message']))
        self.assertEqual([0, 0, None], [each['status'] for each in report['shard_reports']])
        status, _, err = run([ZANT_MERGE, output, '--output', output + '.merged.jsonl'])
        self.assertEqual(1, status)
        self.assertIn('lacks part-2.jsonl', err)

        status, out, err = self.zant_slurm(output, 3, '--wait')
        second_ended = time.time()
        self.assertEqual(0, status, out + err)
        self.assertIn(': shard 2 of 3,', out)
        # The wall time is the run's, from its first submission, which was before the
        # first command ended: more than the time from then to the end of the re-run.
        wall_time = float(re.search(r'([0-9.]+) s wall time', out).group(1))
        self.assertGreater(wall_time + 0.01, second_ended - first_ended, out)
        self.assert_merge_equals_one_run(output)

    def test_a_rerun_after_its_inputs_changed_is_refused_naming_them(self):
        # Names beyond ASCII too: read back from the record, they must still be the same.
        folder = tempfile.mkdtemp(prefix=native_text(b'inputs-\xc3\xa9-'), dir=self.directory)
        inputs = spill_runs.write_inputs(folder, spills=40)
        output = self.output('changed-inputs')
        command = [ZANT_SLURM] + inputs + ['--shards', '2', '--output', output, '--wait']
        status, out, err = run(command)
        self.assertEqual(0, status, out + err)
        os.unlink(os.path.join(output, 'part-1.jsonl'))
        with open(os.path.join(output, 'zant-slurm.json')) as record:
            jobs = json.load(record)['jobs']

        def regenerated(path):
            with open(path, 'ab') as stream:
                stream.write(b'{"spill_number": 1000}\n')

        def touched(path):
            os.utime(path, (time.time() + 60, time.time() + 60))

        for change, changed in ((spill_runs.edit_keeping_size_and_time, inputs[1]),
                                (touched, inputs[2]), (regenerated, inputs[1])):
            change(changed)
            status, out, err = run(command)
            self.assertEqual(1, status, '%s: %s' % (change.__name__, out + err))
            self.assertIn('%s (' % changed, err, change.__name__)
            self.assertIn('changed since the run in %s was first submitted' % output, err)
            self.assertNotIn('submitted job', out, change.__name__)
            with open(os.path.join(output, 'zant-slurm.json')) as record:
                self.assertEqual(jobs, json.load(record)['jobs'], change.__name__)

    def test_percent_signs_in_the_output_folder_are_not_slurm_patterns(self):
        output = self.output('100%-%a-%j-%%')
        status, out, err = self.zant_slurm(output, 2, '--wait')
        self.assertEqual(0, status, out + err)
        for shard in range(2):
            with open(os.path.join(output, 'logs', 'part-%d.log' % shard)) as log:
                self.assertIn('zant-map shard %d/2: job ' % shard, log.read())
        self.assert_merge_equals_one_run(output)

    def test_more_shards_than_the_cluster_allows_in_an_array_are_refused(self):
        status, config, err = run(['scontrol', 'show', 'config'])
        self.assertEqual(0, status, err)
        limit = int(re.search(r'^MaxArraySize\s*=\s*(\d+)', config, re.MULTILINE).group(1))
        output = self.output('too-many-shards')
        status, out, err = self.zant_slurm(output, limit + 1, '--wait')
        self.assertEqual(1, status, out + err)
        self.assertIn("--shards %d is more than this cluster's MaxArraySize (%d)"
                      % (limit + 1, limit), err)
        self.assertFalse(os.path.exists(os.path.join(output, 'zant-slurm.json')))

    def test_sigterm_while_waiting_leaves_the_tasks_running_and_the_same_command_waits_again(self):
        output = self.output('stopped-wait')
        release = self.output('stopped-wait-release')
        held_map = self.output('held-zant-map')
        with open(held_map, 'w') as script:
            script.write('#!/bin/sh\n'  # as failing-zant-map, above
                         'while [ ! -e %s ]; do sleep 0.2; done\n'
                         'exec %s "$@"\n' % (release, ZANT_MAP))
        os.chmod(held_map, 0o755)
        command = [ZANT_SLURM] + self.inputs + ['--shards', '2', '--output', output, '--wait']
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            waiting = subprocess.Popen(command, stdout=out, stderr=err,
                                       env=CLUSTER.environment(ZANT_MAP=held_map),
                                       preexec_fn=single_node_cluster.die_with_parent)
            try:
                job = self.wait_for_running_job(output)
                waiting.send_signal(signal.SIGTERM)
                deadline = time.time() + COMMAND_SECONDS
                while waiting.poll() is None and time.time() < deadline:
                    time.sleep(0.1)
            finally:
                if waiting.poll() is None:
                    waiting.kill()
                    waiting.wait()
            err.seek(0)
            said = native_text(err.read())
        self.assertEqual(128 + signal.SIGTERM, waiting.returncode, said)
        self.assertEqual(1, said.count('\n'), said)
        self.assertIn('zant-slurm: stopped waiting (SIGTERM); job %s goes on: the same command '
                      'waits for it again, scancel %s cancels it' % (job, job), said)
        status, queued, _ = run(['squeue', '--noheader', '--jobs=' + job, '--format=%T'])
        self.assertIn('RUNNING', queued)

        # The tasks stay held until the same command has said that it waits for them
        # again: released before, they could end before it looks at the queue.
        def release_tasks():
            open(release, 'w').close()
        safety = threading.Timer(COMMAND_SECONDS, release_tasks)
        safety.start()
        again = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=CLUSTER.environment(PYTHONUNBUFFERED='1'),
                                 preexec_fn=single_node_cluster.die_with_parent)
        try:
            said_before_waiting = []
            for line in iter(again.stdout.readline, b''):
                said_before_waiting.append(line)
                if b'not submitted again' in line:
                    break
            release_tasks()
            rest, err = again.communicate()
        finally:
            safety.cancel()
        status = again.returncode
        out = native_text(b''.join(said_before_waiting) + rest)
        err = native_text(err)
        self.assertEqual(0, status, out + err)
        self.assertIn('still queued or running (job %s); not submitted again' % job, out)
        self.assertNotIn('submitted job', out)
        self.assert_merge_equals_one_run(output)

    def wait_for_running_job(self, output):
        """The job of the run's record, once its tasks run."""
        deadline = time.time() + COMMAND_SECONDS
        while time.time() < deadline:
            CLUSTER.check_daemons()
            try:
                with open(os.path.join(output, 'zant-slurm.json')) as record:
                    jobs = json.load(record)['jobs']
            except (IOError, ValueError):
                jobs = []
            if jobs:
                status, states, _ = run(['squeue', '--noheader', '--array',
                                         '--jobs=' + jobs[-1], '--format=%T'])
                if status == 0 and states.split() == ['RUNNING', 'RUNNING']:
                    return jobs[-1]
            time.sleep(0.2)
        raise AssertionError('the tasks of %s did not start' % output)


def main():
    global CLUSTER  # pylint: disable=global-statement
    reason = single_node_cluster.missing_prerequisites()
    if reason:
        sys.stderr.write('no Slurm cluster here: %s\n' % reason)
        return 1 if os.environ.get('ZANT_REQUIRE_SLURM') else SKIPPED
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _stop_on_signal)
    signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started in background
    cluster = single_node_cluster.SingleNodeCluster()
    succeeded = False
    try:
        started = time.time()
        cluster.start()
        sys.stderr.write('single-node cluster %s up in %.1f s (%s)\n'
                         % (cluster.node, time.time() - started, cluster.conf))
        CLUSTER = cluster
        program = unittest.main(exit=False)
        succeeded = program.result.wasSuccessful()
    finally:
        if not succeeded:
            sys.stderr.write('The cluster\'s configuration and logs:\n%s\n' % cluster.logs())
        cluster.stop()
    return 0 if succeeded else 1


if __name__ == '__main__':
    sys.exit(main())
