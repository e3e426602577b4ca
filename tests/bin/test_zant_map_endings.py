"""How bin/zant-map ends when it is stopped or cannot go on: at once, with the status
and the one line of its cause, leaving neither a process nor a file behind."""
from __future__ import print_function

import fcntl
import gzip
import os
import re
import resource
import signal
import struct
import subprocess
import termios
import time
import unittest

from zant_map_support import (ROOT, ZANT_MAP, Directory, DirectoryWithModules, RunUnderWay,
                               end_of, marked_processes, run_zant_map, start_marked,
                               stop_marked, wait_until)

# A worker killed while it waits, or while it maps a spill.
WORKER_KILLED = re.compile(r'(cannot map the spill on line \d+ of -: )?'
                           r'a worker process ended unexpectedly \(killed by SIGKILL\)$')


def ignore_file_size_signal_and_limit(size):
    """preexec_fn: files of the run may grow to size bytes, and beyond it writing fails
    (EFBIG, as a full disk fails with ENOSPC) instead of killing the process."""
    def limit():
        os.setsid()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class AbnormalEndsWithWorkers(Directory):
    """However a run with workers ends early, it ends at once, with a non-zero status, and
    leaves neither a process nor a file behind."""

    SPILLS = 3000

    def test_a_run_stopped_from_outside(self):
        def signal_driver(number):
            return lambda process, workers: os.kill(process.pid, number)

        def kill_a_worker(process, workers):
            os.kill(workers[0], signal.SIGKILL)

        cases = [
            # (what happens, how, status, the message's start)
            ('Ctrl-C', lambda process, workers: os.killpg(process.pid, signal.SIGINT), 130,
             'interrupted'),
            ('kill -TERM of the driver', signal_driver(signal.SIGTERM), 143,
             'stopped by signal 15'),
            ('kill -HUP of the driver', signal_driver(signal.SIGHUP), 129,
             'stopped by signal 1'),
            ('kill -TERM of every process of the run, as scancel does',
             lambda process, workers: os.killpg(process.pid, signal.SIGTERM), 143,
             'stopped by signal 15'),
            ('kill -9 of the driver', signal_driver(signal.SIGKILL), -9, None),
            ('kill -9 of one worker', kill_a_worker, 1, WORKER_KILLED),
        ]
        for case, stop, status, message in cases:
            target = self.path('out.jsonl')
            process, mark = start_marked(
                ['--quiet', '--workers', '4', '--output', target, '-'],
                stdin=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                # The input stays open: the run is under way, waiting for more spills.
                process.stdin.write(self.run_bytes[:len(self.run_bytes) // 2])
                process.stdin.flush()
                # Workers start as the input needs them: one at least is under way.
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) >= 2), case)
                workers = [pid for pid in marked_processes(mark) if pid != process.pid]
                stop(process, workers)
                ended, left = end_of(process, mark)
                err = process.stderr.read()
            finally:
                stop_marked(mark)
            self.assertEqual((status, []), (ended, left), '%s: %r' % (case, err))
            if message is not None:
                self.assert_one_line(message, err, case)
            self.assertEqual(['run.jsonl'], self.names_left(), case)

    def test_a_run_that_cannot_go_on(self):
        link_to_full = self.path('link-to-full')
        os.symlink('/dev/full', link_to_full)
        target = self.path('out.jsonl')
        with open(target, 'w') as old:
            old.write('an earlier run\n')
        packed = self.path('run.jsonl.gz')
        with gzip.open(packed, 'wb') as stream:
            stream.write(self.run_bytes)
        with open(packed, 'rb') as stream:
            whole = stream.read()
        cut = self.path('cut.jsonl.gz')
        with open(cut, 'wb') as stream:
            stream.write(whole[:len(whole) // 2])
        empty = self.path('empty.jsonl.gz')
        open(empty, 'wb').close()
        full = open('/dev/full', 'wb')
        self.addCleanup(full.close)
        buffered = dict((name, value) for name, value in os.environ.items()
                        if name != 'PYTHONUNBUFFERED')
        cases = [
            # (what happens, arguments, Popen options, the message's start)
            ('the reader of standard output goes away', [self.run_path], {'env': buffered},
             None),
            # Python 3's unbuffered standard output takes part of a write and says so.
            ('the reader of unbuffered standard output goes away', [self.run_path],
             {'env': dict(buffered, PYTHONUNBUFFERED='1')}, None),
            ('standard output on /dev/full', [self.run_path], {'stdout': full},
             'cannot write standard output: No space left on device'),
            ('--output through a link to /dev/full', ['--output', link_to_full, self.run_path],
             {}, 'cannot write %s: No space left on device' % link_to_full),
            ('a full disk', ['--output', target, self.run_path],
             {'preexec_fn': ignore_file_size_signal_and_limit(1 << 16)},
             'cannot write %s: File too large' % target),
            ('a .gz input cut short', [cut], {}, 'cannot read %s: it is cut short' % cut),
            ('an empty .gz input', [empty], {},
             'cannot read %s: it is not a valid gzip file' % empty),
        ]
        for case, args, options, message in cases:
            options.setdefault('stdout', subprocess.PIPE)
            process, mark = start_marked(['--quiet', '--workers', '4'] + args,
                                         stderr=subprocess.PIPE, **options)
            try:
                if options['stdout'] is subprocess.PIPE:
                    process.stdout.readline()  # like | head -1
                    process.stdout.close()
                ended, left = end_of(process, mark)
                err = process.stderr.read()
            finally:
                stop_marked(mark)
            self.assertEqual((1, []), (ended, left), '%s: %r' % (case, err))
            if message is None:
                self.assertEqual(b'', err, case)
            else:
                self.assert_one_line(message, err, case)
            self.assertEqual(['cut.jsonl.gz', 'empty.jsonl.gz', 'link-to-full', 'out.jsonl',
                              'run.jsonl', 'run.jsonl.gz'], self.names_left(), case)
            with open(target) as old:
                self.assertEqual('an earlier run\n', old.read(), case)


def pipe_capacity(descriptor):
    return fcntl.fcntl(descriptor, 1032)  # F_GETPIPE_SZ


def bytes_in_pipe(descriptor):
    return struct.unpack('i', fcntl.ioctl(descriptor, termios.FIONREAD, b'\0' * 4))[0]


def pipe_is_full(descriptor):
    """Whether the pipe's writer waits: it holds most of its capacity and takes no more. A
    pipe is seldom full to the byte: each write that ends in a page part filled leaves the
    rest of it empty."""
    held = bytes_in_pipe(descriptor)
    if held < pipe_capacity(descriptor) * 3 // 4:
        return False
    time.sleep(0.1)
    return bytes_in_pipe(descriptor) == held


class SignalsInTheRunsWay(RunUnderWay):
    """Signals that land at the worst moment: each run ends as its cause says, in one
    line, and leaves neither a process nor a file behind."""

    def test_a_stop_signal_right_after_a_worker_is_found_ended(self):
        # However the end of the killed worker is learned, the run names it or the stop.
        self.add_module('signal_after_wait')
        endings = [(1, WORKER_KILLED), (143, re.compile('stopped by signal 15$'))]
        # Only well-formed spills: the mapper hands on each as it came, and a malformed
        # one would end the run before the worker is killed.
        well_formed = b''.join(line for line in self.run_bytes.splitlines(True)
                               if line.rstrip().endswith(b'}'))
        for attempt in range(3):
            case = 'attempt %d' % attempt
            target = self.path('out.jsonl')
            process, mark = start_marked(
                ['--quiet', '--workers', '3', '--mapper', 'signal_after_wait.PassThrough',
                 '--output', target, '-'],
                stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
            try:
                process.stdin.write(well_formed[:len(well_formed) // 2])
                process.stdin.flush()
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) >= 2), case)
                os.kill([pid for pid in marked_processes(mark) if pid != process.pid][0],
                        signal.SIGKILL)
                ended, left = end_of(process, mark)
                err = process.stderr.read()
            finally:
                stop_marked(mark)
                process.stdin.close()
                process.stderr.close()
            case = '%s: %r, %r' % (case, ended, err)
            self.assertEqual([], left, case)
            self.assertTrue(any(ended == status and message.match(err.decode().strip(), 10)
                                for status, message in endings), case)
            self.assertEqual(['modules', 'run.jsonl'], self.names_left(), case)

    def test_a_stop_signal_as_the_message_of_a_failure_is_written(self):
        # The failure has ended the run already: the signal is too late to change it.
        self.add_module('signal_as_written')
        process, mark = start_marked(['--mapper', 'signal_as_written.Failing', self.run_path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.environment)
        try:
            out, err = process.communicate()
        finally:
            stop_marked(mark)
        self.assertEqual((1, b''), (process.returncode, out), err)
        self.assert_one_line('cannot map the spill on line 1 of %s: the mapper Failing failed: '
                             'RuntimeError: fails' % self.run_path, err, 'the message')

    def test_a_signal_while_the_output_pipe_is_full(self):
        # Nobody reads the pipe: the driver waits in a write when the signal comes. The
        # run's output is more than the pipe holds, which the driver makes 1 MiB where it
        # writes standard output.
        fifo = self.path('fifo')
        os.mkfifo(fifo)
        larger = self.path('larger.jsonl')
        with open(larger, 'wb') as run:
            run.write(self.run_bytes * 6)
        cases = [
            # (the signal, the status, the message)
            (signal.SIGTERM, 143, 'stopped by signal 15'),
            (signal.SIGINT, 130, 'interrupted'),
            (signal.SIGHUP, 129, 'stopped by signal 1'),
        ]
        for number, status, message in cases:
            for workers in ('1', '3'):
                for target in ('standard output', 'a named pipe'):
                    case = 'signal %d, %s workers, into %s' % (number, workers, target)
                    if target == 'standard output':
                        reader, writer = os.pipe()
                        args, stdout = [], writer
                    else:
                        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                        args, stdout, writer = ['--output', fifo], None, None
                    try:
                        process, mark = start_marked(
                            ['--quiet', '--workers', workers] + args + [larger],
                            stdout=stdout, stderr=subprocess.PIPE)
                        try:
                            if writer is not None:
                                os.close(writer)
                            self.assertTrue(wait_until(lambda: pipe_is_full(reader)), case)
                            time.sleep(0.2)  # the driver is in its next write by now
                            os.kill(process.pid, number)
                            ended, left = end_of(process, mark)
                            err = process.stderr.read()
                        finally:
                            stop_marked(mark)
                            process.stderr.close()
                    finally:
                        os.close(reader)
                    self.assertEqual((status, []), (ended, left), '%s: %r' % (case, err))
                    self.assert_one_line(message, err, case)
                    self.assertEqual(['fifo', 'larger.jsonl', 'modules', 'run.jsonl'],
                                     self.names_left(), case)

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        # As under nohup: the hangup does not end the run, whether it reaches the tool alone
        # or, as a terminal's does, every process of its group, the workers too; and so for
        # a SIGTERM that a batch system started the run with ignored.
        def ignoring(number):
            def started_so():
                os.setsid()
                signal.signal(number, signal.SIG_IGN)
            return started_so
        senders = {'the tool': os.kill, 'its group': os.killpg}
        for workers, number, receiver in [('1', signal.SIGHUP, 'the tool'),
                                          ('3', signal.SIGHUP, 'the tool'),
                                          ('3', signal.SIGHUP, 'its group'),
                                          ('3', signal.SIGTERM, 'its group')]:
            case = '%s workers, signal %d to %s' % (workers, number, receiver)
            process, mark = start_marked(['--quiet', '--workers', workers, '-'],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         preexec_fn=ignoring(number))
            try:
                half = len(self.run_bytes) // 2
                process.stdin.write(self.run_bytes[:half])
                process.stdin.flush()
                processes = 1 + (workers != '1')  # and a worker, where there are workers
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) >= processes),
                                case)
                senders[receiver](process.pid, number)
                out = process.communicate(self.run_bytes[half:])[0]
            finally:
                stop_marked(mark)
            self.assertEqual((0, self.reference()), (process.returncode, out), case)


class StoppedAsItStarts(DirectoryWithModules):
    """Ctrl-C, SIGTERM or SIGHUP while the interpreter starts or the tool's modules are
    imported, before the tool's own handlers exist: one line and 128 + the signal, as
    later, never a traceback."""

    def test_a_stop_before_the_tools_handlers_exist(self):
        self.add_module('sitecustomize', 'signal_at_start')
        zant_merge = os.path.join(ROOT, 'bin', 'zant-merge')
        cases = [
            # (the tool, its arguments, where the signal comes)
            (ZANT_MAP, [self.run_path], 'site'),
            (ZANT_MAP, [self.run_path], 'ZANT.map_driver'),
            (ZANT_MAP, [self.run_path], 'ZANT.map_workers'),
            # Once the tool's handlers are set: as it imports the mapper.
            (ZANT_MAP, ['--mapper', 'pass_through.PassThrough', self.run_path],
             'pass_through'),
            (zant_merge, [self.directory, '--shards', '1', '--output', '-'], 'site'),
            (zant_merge, [self.directory, '--shards', '1', '--output', '-'], 'ZANT.shards'),
        ]
        for tool, args, at in cases:
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                case = '%s at %s, signal %d' % (os.path.basename(tool), at, number)
                environment = dict(self.environment, ZANT_TEST_SIGNAL=str(int(number)),
                                   ZANT_TEST_SIGNAL_AT=at)
                process = subprocess.Popen(
                    [tool] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=environment, preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                      signal.SIG_DFL))
                out, err = process.communicate()
                said = ('interrupted' if number == signal.SIGINT
                        else 'stopped by signal %d' % number)
                self.assertEqual((128 + number, b'', '%s: %s\n' % (os.path.basename(tool), said)),
                                 (process.returncode, out, err.decode()), case)


def full_pipe():
    """(reader, writer) of a pipe filled to its capacity: the next write to it waits."""
    reader, writer = os.pipe()
    flags = fcntl.fcntl(writer, fcntl.F_GETFL)
    fcntl.fcntl(writer, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(writer, b'x' * 4096)
    except OSError:
        pass
    fcntl.fcntl(writer, fcntl.F_SETFL, flags)
    return reader, writer


def waiting_to_write(pid):
    try:
        with open('/proc/%d/wchan' % pid) as wchan:
            return wchan.read().strip().endswith('pipe_write')
    except IOError:
        return False


class StoppedOnceWhole(Directory):
    """A stop signal that comes once the run's result is whole (here, as the summary
    waits to be written to a full log) ends the tool at once with the status of what was
    done, not 128 + the signal: the output is there, whole."""

    def test_a_stop_once_the_output_is_whole(self):
        zant_merge = os.path.join(ROOT, 'bin', 'zant-merge')
        parts = self.path('parts')
        os.mkdir(parts)
        part = os.path.join(parts, 'part-0.jsonl')
        status, _, err = run_zant_map(['--quiet', '--shard', '0/1', '--output', part,
                                       self.run_path])
        self.assertEqual(0, status, err)
        target = self.path('out.jsonl')
        cases = [
            # (what, the command, the file that is there once the result is whole, status)
            ('zant-map', [ZANT_MAP, '--progress-interval', '0', '--output', target,
                          self.run_path], target, 0),
            ('zant-map --fail-on-errors', [ZANT_MAP, '--progress-interval', '0',
                                           '--fail-on-errors', '--output', target,
                                           self.run_path], target, 3),
            ('zant-map --shard', [ZANT_MAP, '--progress-interval', '0', '--shard', '1/2',
                                  '--output', target, self.run_path], target + '.done', 0),
            ('zant-merge', [zant_merge, parts, '--shards', '1', '--output', target], target,
             0),
        ]
        for what, command, whole, status in cases:
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                case = '%s, signal %d' % (what, number)
                reader, writer = full_pipe()
                process = None
                try:
                    process = subprocess.Popen(command, stderr=writer, preexec_fn=os.setsid,
                                               close_fds=True)
                    os.close(writer)
                    writer = None
                    self.assertTrue(wait_until(lambda: os.path.exists(whole) and
                                               waiting_to_write(process.pid)), case)
                    os.kill(process.pid, number)
                    while os.read(reader, 1 << 16):
                        pass
                    process.wait()
                finally:
                    os.close(reader)
                    if writer is not None:
                        os.close(writer)
                    if process is not None and process.poll() is None:
                        os.killpg(process.pid, signal.SIGKILL)
                        process.wait()
                self.assertEqual(status, process.returncode, case)
                for name in (target, target + '.done'):
                    if os.path.exists(name):
                        os.unlink(name)


if __name__ == '__main__':
    unittest.main()
