"""bin/zant-map's workers as a pipeline: a slow chain spread over every worker, what is
read bounded while one spill holds the run up, and a shard of a file that reads its share
alone."""
from __future__ import print_function

import os
import subprocess
import time
import unittest

from zant_map_support import (ZANT_MAP, DirectoryWithModules, make_spills, marked_processes,
                               start_marked, stop_marked, wait_until)

WORKERS = 7
# What a run reads of its first input, beside its blocks, to guess the length of a line.
PROBE_BYTES = 1 << 16


def bytes_read(pid):
    """The bytes the process has read so far (rchar: every read call, page cache or not);
    None once it has gone."""
    try:
        with open('/proc/%d/io' % pid) as accounting:
            for line in accounting:
                if line.startswith('rchar:'):
                    return int(line.split()[1])
    except (IOError, OSError):
        return None
    return None


def own_bytes_read():
    """This process's bytes read, with those of the children it has waited for."""
    return bytes_read(os.getpid())


class Pipeline(DirectoryWithModules):

    def spills_file(self, name, spills, triggers=10, first=b''):
        """A file of physics spills (first, where given, as its first line); its size."""
        path = self.path(name)
        with open(path, 'wb') as stream:
            stream.write(first)
            for line in make_spills.spill_lines(spills, triggers):
                stream.write(line.encode() + b'\n')
        return path, os.path.getsize(path)

    def test_a_slow_chain_is_spread_over_every_worker(self):
        self.add_module('noting')
        path, _ = self.spills_file('slow.jsonl', 20)
        notes = self.path('notes')
        environment = dict(self.environment, NOTING_SECONDS='0.3', NOTING_FILE=notes)
        process = subprocess.Popen(
            [ZANT_MAP, '--quiet', '--workers', str(WORKERS), '--mapper', 'noting.Noting', path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        out, err = process.communicate()
        self.assertEqual(0, process.returncode, err)
        with open(path, 'rb') as run:
            self.assertEqual(run.read(), out)  # every spill, in order, as it came
        with open(notes) as noted:
            mapped_by = noted.read().split()
        self.assertEqual(20, len(mapped_by))
        self.assertEqual(WORKERS, len(set(mapped_by)), mapped_by)

    def test_by_default_no_more_workers_start_than_there_are_lines(self):
        # A file of one line is mapped by the driver itself (whose process is the one
        # started: the launcher execs the interpreter); one of two lines by workers.
        self.add_module('noting')
        for lines in (1, 2):
            path, _ = self.spills_file('run-%d.jsonl' % lines, lines)
            notes = self.path('notes-%d' % lines)
            process = subprocess.Popen(
                [ZANT_MAP, '--quiet', '--mapper', 'noting.Noting', path],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=dict(self.environment, NOTING_SECONDS='0', NOTING_FILE=notes))
            out, err = process.communicate()
            self.assertEqual(0, process.returncode, err)
            with open(notes) as noted:
                mapped_by = set(int(pid) for pid in noted.read().split())
            self.assertEqual(lines == 1, mapped_by == {process.pid}, (lines, mapped_by))

    def test_what_is_read_while_a_spill_stalls_stays_within_the_window(self):
        # From a file, the workers read their blocks; from standard input, the parent
        # reads for them: either way the reading stops a few blocks a worker beyond the
        # stalled spill, and goes on once it is mapped.
        self.add_module('stalling')
        stall = b'{"stall_here":1}\n'
        path, size = self.spills_file('stalled.jsonl', 4000, first=stall)
        flag = self.path('flag')
        reference = subprocess.Popen(
            [ZANT_MAP, '--quiet', '--mapper', 'stalling.Stalling', path], stdout=subprocess.PIPE,
            env=dict(self.environment, STALL_FLAG=flag)).communicate()[0]
        for source in ('file', 'standard input'):
            case = 'from %s' % source
            open(flag, 'w').close()
            with open(path, 'rb') as stdin:
                process, mark = start_marked(
                    ['--quiet', '--workers', '4', '--mapper', 'stalling.Stalling',
                     '--output', self.path('out.jsonl'),
                     path if source == 'file' else '-'],
                    stdin=stdin, stderr=subprocess.PIPE,
                    env=dict(self.environment, STALL_FLAG=flag))
            try:
                def read_by_the_run():
                    counts = [bytes_read(pid) for pid in marked_processes(mark)]
                    return sum(count for count in counts if count is not None)

                def reading_has_stopped():
                    before = read_by_the_run()
                    time.sleep(0.3)
                    return read_by_the_run() == before
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) >= 5), case)
                self.assertTrue(wait_until(reading_has_stopped), case)
                self.assertLess(read_by_the_run(), size // 3, case)
                self.assertIsNone(process.poll(), case)
                os.unlink(flag)
                err = process.communicate()[1]
            finally:
                stop_marked(mark)
            self.assertEqual(0, process.returncode, '%s: %r' % (case, err))
            with open(self.path('out.jsonl'), 'rb') as out:
                self.assertTrue(reference == out.read(), case)

    def test_a_shard_of_a_file_reads_its_share_alone(self):
        path, size = self.spills_file('large.jsonl', 3200)
        line_bytes = size // 3200
        one_line, _ = self.spills_file('one.jsonl', 1)

        def run_read(args):
            before = own_bytes_read()
            process = subprocess.Popen([ZANT_MAP, '--quiet', '--output', self.path('out')] +
                                       args, stderr=subprocess.PIPE)
            err = process.communicate()[1]
            self.assertEqual(0, process.returncode, err)
            return own_bytes_read() - before - len(err)

        def start_up(args):
            """What a run reads beside its input: the modules it imports."""
            return run_read(args + [one_line]) - os.path.getsize(one_line)

        for workers in ('1', '3'):
            whole = run_read(['--workers', workers, path]) - start_up(['--workers', workers])
            self.assertGreaterEqual(whole, size, workers)
            shard_start_up = start_up(['--workers', workers, '--shard', '0/8'])
            for shard in ('0/8', '3/8', '7/8'):
                case = 'shard %s, %s workers' % (shard, workers)
                read = run_read(['--workers', workers, '--shard', shard, path]) - shard_start_up
                # Its eighth and the rest of its last line; with workers, a block may also
                # read the end of the line it begins in, which the block before it maps.
                most = size // 8 + 2 * line_bytes + (size // 64 if workers != '1' else 0)
                self.assertLess(read, most + PROBE_BYTES, '%s: read %d of %d' % (case, read, size))
                self.assertGreaterEqual(read, size // 8 - line_bytes, case)


if __name__ == '__main__':
    unittest.main()
