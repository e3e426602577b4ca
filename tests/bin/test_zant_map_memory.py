"""bin/zant-map on one huge spill: its peak memory, and a memory limit it does not fit."""
from __future__ import print_function

import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

from zant_map_support import UNDER_ASAN, ZANT_MAP, generated_run, make_spills


def huge_spill(path, triggers):
    with open(path, 'w') as stream:
        stream.write(next(iter(make_spills.spill_lines(1, triggers, 4, seed=7))) + '\n')


@unittest.skipIf(UNDER_ASAN, 'the sanitizer runtime takes memory of its own')
class HugeSpill(unittest.TestCase):
    """One spill of 40 MB: the peak memory per byte of input, and a memory limit it does
    not fit."""

    # The README gives the driver's peak memory per byte of input; this bound is generous.
    PEAK_PER_INPUT_BYTE = 30

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix='zant-map-test-')
        cls.spill = os.path.join(cls.directory, 'huge.jsonl')
        huge_spill(cls.spill, 50000)
        # More than a block of small spills before the huge one, on line 3001.
        cls.run_path = os.path.join(cls.directory, 'run.jsonl')
        with open(cls.run_path, 'wb') as run:
            run.write(generated_run(3000))
            with open(cls.spill, 'rb') as spill:
                run.write(spill.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def test_peak_memory_per_byte_of_input(self):
        # A fresh interpreter, whose only child is the driver: the peak is that run's.
        measure = ('import resource, subprocess, sys\n'
                   'subprocess.check_call(sys.argv[1:])\n'
                   'print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)\n')
        for workers in ('1', '2'):
            peak = int(subprocess.check_output(
                [sys.executable, '-c', measure, ZANT_MAP, '--quiet', '--workers', workers,
                 '--output', os.path.join(self.directory, 'out.jsonl'), self.spill]))
            per_byte = peak / float(os.path.getsize(self.spill))
            self.assertLess(per_byte, self.PEAK_PER_INPUT_BYTE, 'workers %s' % workers)

    # Address-space limits around the run's needs, 25 MB apart. Where an allocation fails
    # depends on the limit, the allocator and the interpreter: in importing, in process or
    # in writing the result (each the run's one-line message), or nowhere. Never is it an
    # error entry on the spill.
    MEMORY_LIMITS_MB = tuple(range(150, 925, 25))

    def run_limited(self, limit_mb, workers, allocator):
        """(status, standard error) of the run under an address-space limit."""
        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit_mb << 20, limit_mb << 20))
        target = os.path.join(self.directory, 'out.jsonl')
        if os.path.exists(target):  # a successful run's output, from an earlier limit
            os.unlink(target)
        environment = dict(os.environ, ZANT_ALLOCATOR=allocator)
        process = subprocess.Popen(
            [ZANT_MAP, '--quiet', '--workers', workers, '--output', target, self.run_path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit_memory,
            env=environment)
        err = process.communicate()[1]
        case = 'limit %d MB, %s workers, allocator %s: %r' % (
            limit_mb, workers, allocator or 'default', err)
        # Never killed by a signal (an allocator that aborts), never a traceback, and an
        # output only where the run succeeded.
        self.assertGreaterEqual(process.returncode, 0, case)
        self.assertNotIn(b'Traceback', err, case)
        self.assertEqual(process.returncode == 0, os.path.exists(target), case)
        if process.returncode == 0:
            with open(target, 'rb') as output:
                carried = b''  # the end of the block before, where the text may begin
                for block in iter(lambda: output.read(1 << 20), b''):
                    self.assertNotIn(b'bad_alloc', carried + block, case)
                    carried = block[-8:]
        return process.returncode, err

    def test_out_of_memory_is_one_line_naming_the_spill(self):
        # Glibc's allocator and zant-map's default ('': not set). With one worker every
        # limit ends in success or in status 1 with one line; with workers, a worker whose
        # start the limit cuts short may add the dynamic loader's own line. Under some
        # limit the line is the out-of-memory message.
        message = re.compile(
            br'^zant-map: cannot map the spill on line 3001 of %s: out of memory '
            br'\((std::bad_alloc|MemoryError)\)\n$' % re.escape(self.run_path.encode()))
        for allocator in ('off', ''):
            for workers in ('1', '2'):
                case = 'allocator %r, %s workers' % (allocator, workers)
                ran_out = False
                for limit in self.MEMORY_LIMITS_MB:
                    status, err = self.run_limited(limit, workers, allocator)
                    if workers == '1':
                        self.assertIn(status, (0, 1), '%s, limit %d' % (case, limit))
                        self.assertEqual(status, err.count(b'\n'), '%s, limit %d' % (case, limit))
                    else:
                        # A worker that runs out says so, as the driver would.
                        self.assertNotIn(b'ended unexpectedly (exit status', err,
                                         '%s, limit %d' % (case, limit))
                    if message.match(err):
                        ran_out = True
                        break
                self.assertTrue(ran_out, '%s: no limit ran out of memory' % case)


if __name__ == '__main__':
    unittest.main()
