"""tools/test-cluster, as a user runs it: the line it prints, pasted, points bin/zant-slurm
at a cluster that runs a sharded run; Ctrl-C, SIGTERM or SIGHUP stops the daemons and
removes what the tool made, and it exits 0; a folder that the cluster cannot live in is
refused in one line, before any daemon starts.

Needs root and Debian's slurm-wlm and munge (tools/install-slurm), like the cluster test:
without them it is skipped (status 77), unless ZANT_REQUIRE_SLURM is set."""
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import single_node_cluster
import spill_runs
from spill_runs import native_text

ROOT = spill_runs.ROOT
TEST_CLUSTER = os.path.join(ROOT, 'tools', 'test-cluster')
ZANT_SLURM = os.path.join(ROOT, 'bin', 'zant-slurm')
SKIPPED = 77
# A bound on each wait, far above what a start or a stop takes, so that a tool that hangs
# fails the test instead of hanging it.
WAIT_SECONDS = 120
EXPORT = re.compile(r'^export SLURM_CONF=(\S+)\n$')
# Where each daemon writes its process id in the cluster's folder.
PID_FILES = ('munge-run/munged.pid', 'state/slurmctld.pid', 'spool/slurmd.pid')


def tool_environment(**settings):
    """The user's environment: without the runtime that a sanitized build preloads."""
    environment = dict((name, value) for name, value in os.environ.items()
                       if name not in ('LD_PRELOAD', 'SLURM_CONF'))
    environment.update(settings)
    return environment


def is_running(pid):
    try:
        os.kill(pid, 0)
    except OSError as error:
        return error.errno != errno.ESRCH
    return True


class Started(object):
    """tools/test-cluster running, its standard output read line by line."""

    def __init__(self, arguments, environment):
        with open(os.devnull) as nothing:
            self.process = subprocess.Popen(
                [TEST_CLUSTER] + arguments, stdin=nothing, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=environment,
                preexec_fn=single_node_cluster.die_with_parent)

    def first_line(self):
        """The first line of its standard output, or '' where it ended without one."""
        lines = []
        reader = threading.Thread(target=lambda: lines.append(self.process.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(WAIT_SECONDS)
        if reader.is_alive():
            self.process.kill()
            raise AssertionError('tools/test-cluster said nothing within %d s' % WAIT_SECONDS)
        return native_text(lines[0])

    def stop(self, number):
        """(status, the rest of standard output, standard error) once signal number ended it."""
        self.process.send_signal(number)
        return self.ended()

    def ended(self):
        """(status, the rest of standard output, standard error) once it ended."""
        timer = threading.Timer(WAIT_SECONDS, self.process.kill)
        timer.start()
        try:
            out, err = self.process.communicate()
        finally:
            timer.cancel()
        return self.process.returncode, native_text(out), native_text(err)


class TestCluster(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-test-cluster-')
        os.chmod(self.work, 0o755)  # munged wants every folder above its socket searchable

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_a_run_on_the_cluster_printed_and_a_stop_that_removes_what_it_made(self):
        inputs = spill_runs.write_inputs(self.work, spills=30)
        made = os.path.join(self.work, 'made')
        empty = os.path.join(self.work, 'empty')
        os.mkdir(empty)
        temporary = os.path.join(self.work, 'temporary')
        os.mkdir(temporary)
        # (case, arguments, TMPDIR, the folder of the cluster or None for a fresh one in
        # TMPDIR, the signal that stops it, whether a sharded run is tried on it)
        cases = [('a new folder', ['--folder', made], None, made, signal.SIGINT, True),
                 ('an empty folder', ['--folder', empty], None, empty, signal.SIGTERM, False),
                 ('a fresh folder', [], temporary, None, signal.SIGHUP, False)]
        for case, arguments, tmpdir, folder, number, tried in cases:
            settings = {'TMPDIR': tmpdir} if tmpdir else {}
            started = Started(arguments, tool_environment(**settings))
            try:
                line = started.first_line()
                said = EXPORT.match(line)
                self.assertTrue(said, '%s: %r' % (case, line))
                conf = said.group(1)
                if folder is None:
                    [fresh] = os.listdir(temporary)
                    folder = os.path.join(temporary, fresh)
                self.assertEqual(os.path.join(folder, 'slurm.conf'), conf, case)
                pids = []
                for name in PID_FILES:
                    with open(os.path.join(folder, name)) as stream:
                        pids.append(int(stream.read().split()[0]))
                self.assertTrue(all(is_running(pid) for pid in pids), case)
                self.assert_the_cluster_answers(conf)
                # The tasks of a sanitized build run with its runtime preloaded, which
                # only the cluster of the tests gives them (single_node_cluster.PRELOAD):
                # there the test of the cluster runs zant-slurm.
                if tried and not os.environ.get(single_node_cluster.PRELOAD):
                    self.assert_a_sharded_run(conf, inputs)
                # A file of the user's in a folder that was there before stays there.
                if os.path.isdir(folder) and folder == empty:
                    open(os.path.join(empty, 'mine'), 'w').close()
            finally:
                status, out, err = started.stop(number)
            self.assertEqual((0, ''), (status, out), '%s: %s' % (case, err))
            self.assertIn('a single-node cluster is up in %s' % folder, err, case)
            self.assertEqual([], [pid for pid in pids if is_running(pid)], case)
            if folder == empty:
                self.assertEqual(['mine'], os.listdir(empty), case)
            else:
                self.assertFalse(os.path.exists(folder), case)

    def assert_the_cluster_answers(self, conf):
        process = subprocess.Popen(['scontrol', 'ping'], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT,
                                   env=tool_environment(SLURM_CONF=conf))
        out = native_text(process.communicate()[0])
        self.assertEqual(0, process.returncode, out)
        self.assertIn('is UP', out)

    def assert_a_sharded_run(self, conf, inputs):
        output = os.path.join(self.work, 'run')
        process = subprocess.Popen([ZANT_SLURM] + inputs + ['--shards', '2', '--output', output,
                                                            '--wait'],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, SLURM_CONF=conf))
        timer = threading.Timer(WAIT_SECONDS, process.kill)
        timer.start()
        try:
            out, err = process.communicate()
        finally:
            timer.cancel()
        self.assertEqual(0, process.returncode, native_text(out + err))
        self.assertIn('zant-slurm: 2 shards, ', native_text(out))

    def test_a_folder_the_cluster_cannot_live_in_is_refused_in_one_line(self):
        full = os.path.join(self.work, 'full')
        os.mkdir(full)
        open(os.path.join(full, 'mine'), 'w').close()
        a_file = os.path.join(self.work, 'a-file')
        open(a_file, 'w').close()
        long_path = os.path.join(self.work, 'x' * 100)
        # Folders that munged refuses its socket in, or below.
        modes = {}
        for name, mode, owner in (('private', 0o700, 0), ('open', 0o777, 0),
                                  ('not-roots', 0o755, 65534)):
            modes[name] = os.path.join(self.work, name)
            os.mkdir(modes[name])
            os.chmod(modes[name], mode)
            os.chown(modes[name], owner, owner)
        refused = 'munged would refuse its socket below %s: '
        # (the folder, what the refusal says)
        cases = [(modes['private'], refused % modes['private'] + 'not everyone may search it'),
                 (os.path.join(modes['open'], 'new'),
                  refused % modes['open'] + 'others may write in it without the sticky bit'),
                 (modes['not-roots'], refused % modes['not-roots'] + 'root does not own it'),
                 (full, '%s is not empty: name a new or empty folder' % full),
                 (a_file, '%s is not a folder' % a_file),
                 (os.path.join(self.work, 'no', 'such'),
                  'no folder %s to make it in' % os.path.join(self.work, 'no')),
                 (os.path.join(self.work, 'a blank'), 'slurm.conf cannot hold this path'),
                 (os.path.join(self.work, '100%'), 'slurm.conf cannot hold this path'),
                 (os.path.join(self.work, 'a,b'), 'slurm.conf cannot hold this path'),
                 (long_path, 'too long a path for the socket of munged')]
        before = sorted(os.listdir(self.work))
        for folder, said in cases:
            status, out, err = Started(['--folder', folder], tool_environment()).ended()
            self.assertEqual((1, ''), (status, out), '%s: %s' % (folder, err))
            self.assertEqual(1, err.count('\n'), err)
            self.assertTrue(err.startswith('test-cluster: '), err)
            self.assertIn(said, err)
            self.assertEqual(before, sorted(os.listdir(self.work)), folder)
        self.assertEqual(['mine'], os.listdir(full))


def main():
    reason = single_node_cluster.missing_prerequisites()
    if reason:
        sys.stderr.write('no Slurm cluster here: %s\n' % reason)
        return 1 if os.environ.get('ZANT_REQUIRE_SLURM') else SKIPPED
    program = unittest.main(exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
