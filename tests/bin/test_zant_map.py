"""bin/zant-map end to end: output shape and order, summary figures, workers, shards,
input forms, output targets, and how it ends when something goes wrong."""
from __future__ import print_function

import fcntl
import glob
import gzip
import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import struct
import tempfile
import termios
import time
import unittest
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
EXAMPLE = os.path.join(ROOT, 'examples', 'spills.jsonl')
sys.path.insert(0, os.path.join(ROOT, 'examples'))
import make_spills  # pylint: disable=wrong-import-position

# Long enough for any of these runs; only a run that hangs reaches it.
HANG_SECONDS = 60
# The environment variable by which the processes of one run are found, workers included.
MARK = 'ZANT_MAP_TEST_MARK'
UNDER_ASAN = 'asan' in os.environ.get('LD_PRELOAD', '')
try:
    CHARACTER = unichr  # Python 2.7
except NameError:
    CHARACTER = chr


def counted(number, noun):
    """The number and its noun as the summaries give them: '1 spill', '2 spills'."""
    return '%d %s%s' % (number, noun, '' if number == 1 else 's')


def run_zant_map(args, stdin_bytes=None):
    process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(stdin_bytes)
    return process.returncode, out, err


def start_marked(args, **options):
    """bin/zant-map started in a session of its own, its processes marked; (the process,
    the mark)."""
    mark = uuid.uuid4().hex
    environment = dict(options.pop('env', os.environ), **{MARK: mark})
    process = subprocess.Popen([ZANT_MAP] + args, env=environment, preexec_fn=options.pop(
        'preexec_fn', os.setsid), **options)
    return process, mark


def marked_processes(mark):
    """The live processes that carry the mark (zombies are dead)."""
    found = []
    needle = ('%s=%s' % (MARK, mark)).encode()
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/environ' % name, 'rb') as environ:
                if needle not in environ.read().split(b'\0'):
                    continue
            with open('/proc/%s/stat' % name, 'rb') as status:
                if status.read().rsplit(b')', 1)[1].split()[0] == b'Z':
                    continue
        except (IOError, OSError):
            continue
        found.append(int(name))
    return found


def wait_until(condition, seconds=HANG_SECONDS):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.02)
    return condition()


def end_of(process, mark):
    """Waits for the run to end; (its status, the processes of the run still alive)."""
    if not wait_until(lambda: process.poll() is not None):
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return 'hung', marked_processes(mark)
    wait_until(lambda: not marked_processes(mark), seconds=5)
    return process.returncode, marked_processes(mark)


def stop_marked(mark):
    for pid in marked_processes(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def writing_into(pid, directory):
    """Whether process pid holds a file in directory open (its unfinished output, which
    has no name there until the end of the run)."""
    descriptors = '/proc/%d/fd' % pid
    try:
        targets = [os.readlink(os.path.join(descriptors, fd)) for fd in os.listdir(descriptors)]
    except OSError:
        return False
    return any(target.startswith(directory + os.sep) for target in targets)


def physics_spill(number, part_event_numbers):
    return json.dumps({
        'spill_number': number, 'daq_event_type': 'physics_event',
        'daq_data': {'trigger': [{'V1290': [{'part_event_number': n, 'channel': 3}]}
                                 for n in part_event_numbers]}})


def generated_run(spills):
    """The bytes of a run of physics spills with a malformed line and other spills among
    them."""
    lines = []
    for number in range(spills):
        if number % 17 == 5:
            lines.append('{"spill_number": %d, "daq_event_type": ' % number)
        elif number % 11 == 0:
            lines.append(json.dumps({'spill_number': number, 'daq_event_type': 'end_of_burst'}))
        else:
            lines.append(physics_spill(number, range(number % 4)))
    return ('\n'.join(lines) + '\n').encode()


RECORDS = ('tof_event', 'trigger_event', 'scifi_event', 'ckov_event', 'kl_event',
           'emr_event', 'global_event', 'cut_event')


def plain_job(doc):
    """The reconstruction setup done the plain way on a spill's document."""
    if doc.get('daq_event_type') == 'physics_event' and doc.get('daq_data'):
        events = []
        for trigger in doc['daq_data'].get('trigger') or ():
            event = dict((name, {}) for name in RECORDS)
            event['part_event_number'] = trigger['V1290'][0]['part_event_number']
            event['cuts_list'] = []
            events.append(event)
        doc['recon_events'] = events
    return doc


class ExampleRun(unittest.TestCase):

    def test_every_spill_comes_back_in_order_with_the_summary_figures(self):
        status, out, err = run_zant_map([EXAMPLE])
        self.assertEqual(0, status, err)
        with open(EXAMPLE) as example:
            lines = example.readlines()
        inputs = [line for line in lines if line.strip()]
        outputs = out.splitlines()
        self.assertEqual(len(inputs), len(outputs))

        physics = recon_events = with_errors = 0
        for number, (given, result) in enumerate(zip(inputs, outputs)):
            document = json.loads(result)
            try:
                source = json.loads(given)
            except ValueError:
                self.assertIn('MapCppReconSetup', document['errors'], 'line %d' % number)
                self.assertEqual('', document['daq_event_type'], 'line %d' % number)
                with_errors += 1
                continue
            self.assertEqual(source['spill_number'], document['spill_number'])
            if source['daq_event_type'] != 'physics_event':
                self.assertEqual(source.get('recon_events'), document.get('recon_events'))
                continue
            physics += 1
            triggers = source['daq_data']['trigger']
            numbers = [event['part_event_number'] for event in document['recon_events']]
            self.assertEqual([t['V1290'][0]['part_event_number'] for t in triggers], numbers,
                             'line %d' % number)
            recon_events += len(numbers)
            self.assertEqual(source['daq_data'], document['daq_data'], 'line %d' % number)

        summary = err.decode().splitlines()[-1]
        error_lines = []  # the numbers in the file of the lines that are not JSON
        for number, line in enumerate(lines, 1):
            try:
                json.loads(line) if line.strip() else None
            except ValueError:
                error_lines.append(str(number))
        self.assertEqual(with_errors, len(error_lines))
        named = (' (%s %s)' % ('lines' if len(error_lines) > 1 else 'line',
                               ', '.join(error_lines)) if error_lines else '')
        figures = ('zant-map: %s, %s, %s made, %s with error entries%s, '
                   % (counted(len(inputs), 'spill'), counted(physics, 'physics spill'),
                      counted(recon_events, 'recon event'), counted(with_errors, 'spill'),
                      named))
        self.assertTrue(summary.startswith(figures), summary)
        self.assertTrue(re.match(r'^\d+\.\d\d s, \d+\.\d spills/s$', summary[len(figures):]),
                        summary)

    def test_the_summary_counts_one_of_a_kind_in_the_singular(self):
        physics = ('{"daq_event_type": "physics_event", "daq_data": {"trigger": [%s]}}'
                   % ', '.join(['{"V1290": [{"part_event_number": 5}]}']))
        two_triggers = physics.replace('[{"V1290"', '[{"V1290": []}, {"V1290"')
        cases = [
            # (input lines, the summary's figures, the line of --fail-on-errors or None)
            (['{bad'], '1 spill, 0 physics spills, 0 recon events made, '
                       '1 spill with error entries (line 1)',
             '1 of 1 spill carries error entries, on line 1'),
            ([physics], '1 spill, 1 physics spill, 1 recon event made, '
                        '0 spills with error entries', None),
            ([physics, physics, '{bad'], '3 spills, 2 physics spills, 2 recon events made, '
                                         '1 spill with error entries (line 3)',
             '1 of 3 spills carries error entries, on line 3'),
            ([two_triggers, '{bad', '[]'], '3 spills, 1 physics spill, 0 recon events made, '
                                           '3 spills with error entries (lines 1, 2, 3)',
             '3 of 3 spills carry error entries, on lines 1, 2, 3'),
        ]
        for lines, figures, verdict in cases:
            run = ('\n'.join(lines) + '\n').encode('ascii')
            status, _, err = run_zant_map(['--fail-on-errors', '-'], stdin_bytes=run)
            logged = err.decode('ascii').splitlines()
            self.assertEqual(3 if verdict else 0, status, '%s: %r' % (lines, logged))
            self.assertTrue(logged[0].startswith('zant-map: %s, ' % figures),
                            '%s: %r' % (lines, logged))
            if verdict:
                self.assertEqual(['zant-map: %s (--fail-on-errors)' % verdict], logged[1:],
                                 lines)

    def test_the_module_run_by_an_interpreter_is_the_tool(self):
        # docs/tools.md: python -m ZANT.map_driver, the build's python/ on the path.
        expected = run_zant_map(['--fail-on-errors', EXAMPLE])
        process = subprocess.Popen([sys.executable, '-m', 'ZANT.map_driver', '--fail-on-errors',
                                    EXAMPLE], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        self.assertEqual((3, expected[1]), (process.returncode, out), err)
        summary = re.compile(br', [\d.]+ s, [\d.]+ spills/s$', re.MULTILINE)
        self.assertEqual(summary.sub(b'', expected[2]), summary.sub(b'', err))

    def test_quiet_drops_the_summary(self):
        status, out, err = run_zant_map(['--quiet', EXAMPLE])
        self.assertEqual(0, status)
        self.assertEqual(b'', err)
        self.assertTrue(out)

    def test_the_output_is_what_a_plain_python_job_writes(self):
        # The job as a user writes it with Python's json (sorted keys, no spaces), on
        # spills holding doubles of every size and strings of every kind of character.
        generator = random.Random(3)
        names = [u'note', u'caf\u00e9', u'\x7f', u'/', u'\U0001f600', u'\uffff']
        texts = []
        for number in range(60):
            values = [struct.unpack('<d', struct.pack('<Q', generator.getrandbits(64)))[0]
                      for _ in range(8)]
            values = [value for value in values
                      if value == value and abs(value) != float('inf')]
            values += [generator.uniform(-1e4, 1e4), 1e16, 1e15, 1e-5, 1e-4, -0.0, 5e-324,
                       2.0 ** 63, 100.0, 1.0 / 3, 2 ** 64 - 1, -2 ** 63]
            note = u''.join(CHARACTER(generator.randint(0, 0x7f) if generator.random() < 0.5
                                      else generator.randint(0x80, 0xd7ff)) for _ in range(6))
            hit = {'part_event_number': number, 'time': values.pop(),
                   names[number % len(names)]: note}
            texts.append(json.dumps({
                'spill_number': number,
                'daq_event_type': 'physics_event' if number % 3 else 'start_of_burst',
                'daq_data': {'trigger': [{'V1290': [hit]}] * (number % 3)},
                'x': values}, ensure_ascii=number % 2 == 0))
        run = u'\n'.join(texts) + u'\n'
        status, out, err = run_zant_map(['--quiet', '-'], stdin_bytes=run.encode('utf-8'))
        self.assertEqual(0, status, err)
        expected = u''.join(json.dumps(plain_job(json.loads(text)), sort_keys=True,
                                       separators=(',', ':')) + u'\n' for text in texts)
        for line, (ours, theirs) in enumerate(zip(out.decode('ascii').splitlines(),
                                                  expected.splitlines())):
            self.assertEqual(theirs, ours, 'line %d' % line)
        self.assertEqual(expected.encode('ascii'), out)


class InputsAndOutputs(unittest.TestCase):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-map-test-')
        self.run_path = os.path.join(self.directory, 'run.jsonl')
        with open(self.run_path, 'wb') as run:
            run.write(generated_run(120))
        status, self.reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)

    def tearDown(self):
        shutil.rmtree(self.directory)

    def test_workers_write_exactly_what_one_worker_writes(self):
        for workers in ('3', '0'):
            status, out, err = run_zant_map(['--quiet', '--workers', workers, self.run_path])
            self.assertEqual(0, status, err)
            self.assertEqual(self.reference, out, 'with --workers %s' % workers)

    def test_workers_writing_a_file_themselves_keep_every_block_in_order(self):
        # Blocks of at least 256 kB: this run is many of them, so the workers' results
        # are placed one after another in the file from every worker.
        many_blocks = os.path.join(self.directory, 'many-blocks.jsonl')
        with open(many_blocks, 'wb') as run:
            run.write(generated_run(12000))
        status, reference, err = run_zant_map(['--quiet', many_blocks])
        self.assertEqual(0, status, err)
        self.assertGreater(len(reference), 8 << 18)
        target = os.path.join(self.directory, 'out.jsonl')
        for workers in ('1', '3', '0'):
            with open(target, 'wb') as old:
                old.write(b'an earlier run, longer than nothing\n')
            status, out, err = run_zant_map(['--quiet', '--workers', workers,
                                             '--output', target, many_blocks])
            self.assertEqual((0, b''), (status, out), 'with --workers %s: %r' % (workers, err))
            with open(target, 'rb') as written:
                self.assertTrue(written.read() == reference,
                                'with --workers %s: not what one worker writes' % workers)

    def test_standard_input_and_gzip_read_like_a_file(self):
        with open(self.run_path, 'rb') as run:
            text = run.read()
        status, out, err = run_zant_map(['--quiet', '-'], stdin_bytes=text)
        self.assertEqual((0, self.reference), (status, out), err)
        packed = self.run_path + '.gz'
        with gzip.open(packed, 'wb') as stream:
            stream.write(text)
        status, out, err = run_zant_map(['--quiet', packed])
        self.assertEqual((0, self.reference), (status, out), err)

    def test_shards_together_hold_every_spill_once_in_round_robin_order(self):
        parts = []
        for index in range(3):
            status, out, err = run_zant_map(
                ['--quiet', '--shard', '%d/3' % index, self.run_path])
            self.assertEqual(0, status, err)
            parts.append(out.splitlines())
        whole = self.reference.splitlines()
        self.assertEqual(sorted(whole), sorted(sum(parts, [])))
        for position, line in enumerate(whole):
            self.assertEqual(line, parts[position % 3][position // 3], 'line %d' % position)

    def test_output_file_appears_whole(self):
        target = os.path.join(self.directory, 'out.jsonl')
        status, _, err = run_zant_map(['--quiet', '--output', target, self.run_path])
        self.assertEqual(0, status, err)
        with open(target, 'rb') as written:
            self.assertEqual(self.reference, written.read())
        self.assertEqual([target], glob.glob(os.path.join(self.directory, '*out.jsonl*')))
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(0o666 & ~umask, os.stat(target).st_mode & 0o777)

    def test_an_interrupted_run_leaves_no_file(self):
        target = os.path.join(self.directory, 'out.jsonl')
        process = subprocess.Popen([ZANT_MAP, '--quiet', '--output', target, '-'],
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdin.write(generated_run(50))
        process.stdin.flush()
        deadline = time.time() + 60
        while not writing_into(process.pid, self.directory) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(writing_into(process.pid, self.directory), 'the run never started')
        process.send_signal(signal.SIGTERM)
        process.communicate()
        self.assertNotEqual(0, process.returncode)
        self.assertEqual([], [name for name in os.listdir(self.directory) if 'out.jsonl' in name])


class Failures(unittest.TestCase):

    def test_a_missing_input_is_status_1_with_a_clear_message(self):
        directory = tempfile.mkdtemp(prefix='zant-map-test-')
        try:
            target = os.path.join(directory, 'out.jsonl')
            status, out, err = run_zant_map(
                ['--output', target, EXAMPLE, '/no/such/spills.jsonl'])
            self.assertEqual(1, status)
            self.assertEqual(b'', out)
            self.assertIn(b'zant-map: cannot read /no/such/spills.jsonl: No such file', err)
            self.assertEqual([], os.listdir(directory))
        finally:
            shutil.rmtree(directory)

    def test_bad_options_give_the_usage_and_status_2(self):
        for args in ([], ['--shard', '3/3', EXAMPLE], ['--shard', 'x', EXAMPLE],
                     ['--workers', '-1', EXAMPLE], ['--workers', '9' * 30, EXAMPLE],
                     ['--no-such-option', EXAMPLE]):
            status, out, err = run_zant_map(args)
            self.assertEqual(2, status, args)
            self.assertIn(b'usage: zant-map', err, args)

    def test_malformed_lines_become_spills_carrying_the_error(self):
        status, out, err = run_zant_map(['--quiet', '-'], stdin_bytes=b'[1, 2]\nnot json\n')
        self.assertEqual(0, status, err)
        for line in out.splitlines():
            errors = json.loads(line)['errors']['MapCppReconSetup']
            self.assertEqual(1, len(errors), line)


def ignore_file_size_signal_and_limit(size):
    """preexec_fn: files of the run may grow to size bytes, and beyond it writing fails
    (EFBIG, as a full disk fails with ENOSPC) instead of killing the process."""
    def limit():
        os.setsid()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class Directory(unittest.TestCase):
    """Each test in a folder of its own, with a run of spills there."""

    SPILLS = 120

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-map-test-')
        self.run_path = self.path('run.jsonl')
        self.run_bytes = generated_run(self.SPILLS)
        with open(self.run_path, 'wb') as run:
            run.write(self.run_bytes)

    def tearDown(self):
        shutil.rmtree(self.directory)

    def path(self, name):
        return os.path.join(self.directory, name)

    def names_left(self):
        return sorted(os.listdir(self.directory))

    def assert_one_line(self, expected_start, err, case):
        lines = err.decode().splitlines()
        self.assertEqual(1, len(lines), '%s: %r' % (case, err))
        self.assertTrue(lines[0].startswith('zant-map: ' + expected_start),
                        '%s: %r' % (case, err))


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
            ('kill -9 of one worker', kill_a_worker, 1,
             'a worker process ended unexpectedly (killed by signal 9)'),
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
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) == 5), case)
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


class OutputTargets(Directory):
    """A regular file is replaced whole; a link is followed to its file and stays; what is
    not a regular file is written straight through; an input is never written over."""

    def setUp(self):
        Directory.setUp(self)
        status, self.reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)

    def run_to(self, output, **options):
        process = subprocess.Popen([ZANT_MAP, '--quiet', '--output', output, self.run_path],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)
        out, err = process.communicate()
        return process.returncode, out, err

    def test_each_kind_of_target_gets_the_run(self):
        written = self.path('written.jsonl')
        open(written, 'w').close()
        os.symlink(written, self.path('link'))
        os.symlink(self.path('link'), self.path('link-to-link'))
        os.symlink('/dev/null', self.path('link-to-null'))
        os.mkfifo(self.path('fifo'))

        def file_holds_the_run():
            with open(written, 'rb') as stream:
                return stream.read() == self.reference

        def links_stay():
            return [os.readlink(self.path(name)) for name in
                    ('link', 'link-to-link', 'link-to-null')] == [
                        written, self.path('link'), '/dev/null']

        cases = [
            # (target, where the run is found)
            ('-', 'standard output'),
            ('/dev/stdout', 'standard output'),
            (self.path('link'), 'file'),
            (self.path('link-to-link'), 'file'),
            (self.path('link-to-null'), 'nowhere'),
            (self.path('fifo'), 'fifo'),
        ]
        for target, where in cases:
            with open(written, 'w'):
                pass
            reader = None
            if where == 'fifo':
                reader = subprocess.Popen(['cat', target], stdout=subprocess.PIPE)
            status, out, err = self.run_to(target)
            self.assertEqual(0, status, '%s: %r' % (target, err))
            self.assertEqual(self.reference if where == 'standard output' else b'', out, target)
            if where == 'file':
                self.assertTrue(file_holds_the_run(), target)
            if reader is not None:
                self.assertEqual(self.reference, reader.communicate()[0], target)
            self.assertTrue(links_stay(), target)
            self.assertTrue(stat.S_ISFIFO(os.lstat(self.path('fifo')).st_mode), target)
            self.assertTrue(stat.S_ISCHR(os.stat('/dev/null').st_mode), target)
            self.assertEqual(['fifo', 'link', 'link-to-link', 'link-to-null', 'run.jsonl',
                              'written.jsonl'], self.names_left(), target)

    def test_an_input_is_never_the_output(self):
        other = self.path('other.jsonl')
        shutil.copy(self.run_path, other)
        os.symlink(self.run_path, self.path('link'))
        os.link(self.run_path, self.path('hard-link'))
        appended = open(self.run_path, 'ab')
        self.addCleanup(appended.close)
        cases = [
            # (arguments, Popen options, the message's start)
            (['--output', self.run_path, self.run_path], {},
             'cannot write %s: it is one of the inputs' % self.run_path),
            (['--output', self.run_path, other, self.run_path], {},
             'cannot write %s: it is one of the inputs' % self.run_path),
            (['--output', self.path('link'), self.run_path], {},
             'cannot write %s: it is the same file as the input %s'
             % (self.path('link'), self.run_path)),
            (['--output', self.path('hard-link'), self.run_path], {},
             'cannot write %s: it is the same file as the input' % self.path('hard-link')),
            ([self.run_path], {'stdout': appended},
             'cannot write standard output: it is the same file as the input'),
        ]
        for args, options, message in cases:
            options.setdefault('stdout', subprocess.PIPE)
            process = subprocess.Popen([ZANT_MAP, '--quiet'] + args, stderr=subprocess.PIPE,
                                       **options)
            err = process.communicate()[1]
            self.assertEqual(1, process.returncode, args)
            self.assert_one_line(message, err, args)
            with open(self.run_path, 'rb') as stream:
                self.assertEqual(self.run_bytes, stream.read(), args)


class RefusedBeforeAnyWork(Directory):
    """What can be checked before the first spill is checked first: one line naming the
    path and the cause, status 1, no output and no file."""

    def test_outputs_and_datacards_that_cannot_serve(self):
        cards_with_nul = self.path('nul.json')
        with open(cards_with_nul, 'wb') as cards:
            cards.write(b'{"a": 1}\0{"b": 2}')
        cards_not_json = self.path('not.json')
        with open(cards_not_json, 'wb') as cards:
            cards.write(b'a = 1\n')
        unwritable = self.path('locked')
        os.mkdir(unwritable, 0o555)
        if os.geteuid() == 0:  # root writes into any folder whose mode forbids it
            unwritable = '/sys'
        inside_unwritable = os.path.join(unwritable, 'out.jsonl')
        cases = [
            # (arguments, the message's start)
            (['--output', self.path('missing/out.jsonl')],
             'cannot write %s: the folder %s does not exist'
             % (self.path('missing/out.jsonl'), self.path('missing'))),
            (['--output', inside_unwritable], 'cannot write %s: ' % inside_unwritable),
            (['--output', self.directory], 'cannot write %s: it is a directory' % self.directory),
            (['--datacards', cards_with_nul], 'cannot use the datacards %s: they hold a NUL'
             % cards_with_nul),
            (['--datacards', cards_not_json], 'cannot use the datacards %s: they are not JSON'
             % cards_not_json),
            (['--datacards', self.path('none.json')],
             'cannot read %s: No such file or directory' % self.path('none.json')),
        ]
        before = self.names_left()
        for args, message in cases:
            status, out, err = run_zant_map(['--workers', '2'] + args + [self.run_path])
            self.assertEqual((1, b''), (status, out), '%s: %r' % (args, err))
            self.assert_one_line(message, err, args)
            self.assertNotIn(b'.partial', err, args)
            self.assertEqual(before, self.names_left(), args)


# Mappers written in Python, for the chains of --mapper.
CHAIN_MAPPERS = '''
import json
from ZANT import converter


class Tagging(object):
    """Appends to the spill's "tags" its datacards' tag and the class of what it got."""

    def birth(self, datacards):
        self.tag = json.loads(datacards)['tag']

    def process(self, data):
        document = converter.json_repr(data)
        document['tags'] = document.get('tags', []) + ['%s:%s' % (self.tag, data.Class_Name())]
        return converter.data_repr(document)

    def death(self):
        pass


class Refusing(Tagging):

    def birth(self, datacards):
        raise ValueError('refuses %s' % datacards)


class NoProcess(object):

    def birth(self, datacards):
        pass

    def death(self):
        pass
'''
BROKEN_MODULE = "raise RuntimeError('broken on purpose,\\non two lines')\n"


class MapperChains(Directory):
    """--mapper MODULE.CLASS, repeated: every mapper born with the datacards, each handed
    what the one before returned; a name of no mapper refused before any work."""

    def setUp(self):
        Directory.setUp(self)
        modules = self.path('modules')
        os.mkdir(modules)
        for name, text in (('chain_mappers', CHAIN_MAPPERS), ('broken_mapper', BROKEN_MODULE)):
            with open(os.path.join(modules, name + '.py'), 'w') as module:
                module.write(text)
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [modules] + [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ)))
        self.cards = self.path('cards.json')
        with open(self.cards, 'w') as cards:
            cards.write('{"tag": "t"}')

    def run_chain(self, args):
        process = subprocess.Popen([ZANT_MAP] + args, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment)
        out, err = process.communicate()
        return process.returncode, out, err

    def test_each_mapper_gets_what_the_one_before_returned(self):
        status, reference, reference_err = run_zant_map([self.run_path])
        self.assertEqual(0, status, reference_err)
        chain = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'chain_mappers.Tagging',
                 '--mapper', 'chain_mappers.Tagging', '--datacards', self.cards]
        outputs = []
        for workers in ('1', '3'):
            status, out, err = self.run_chain(chain + ['--workers', workers, self.run_path])
            self.assertEqual(0, status, err)
            # The summary's figures are those of the last mapper's results.
            self.assertEqual(reference_err.split(b', ')[:4], err.split(b', ')[:4], workers)
            outputs.append(out)
        self.assertEqual(outputs[0], outputs[1], 'with 3 workers')
        lines = outputs[0].splitlines()
        self.assertEqual(len(reference.splitlines()), len(lines))
        for number, (alone, chained) in enumerate(zip(reference.splitlines(), lines)):
            expected = dict(json.loads(alone), tags=['t:ZANT::Data', 't:ZANT::Data'])
            self.assertEqual(expected, json.loads(chained), 'line %d' % number)
        # Named, the default mapper gives what it gives unnamed.
        status, out, err = self.run_chain(['--quiet', '--mapper', 'ZANT.MapCppReconSetup',
                                           self.run_path])
        self.assertEqual((0, reference), (status, out), err)

    def test_a_mapper_that_refuses_the_datacards_ends_the_run(self):
        # The same message with workers and without.
        for workers, start in (('1', 'cannot start the mapper Refusing: '),
                               ('2', 'cannot start the mapper Refusing: ')):
            target = self.path('out.jsonl')
            status, out, err = self.run_chain(
                ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'chain_mappers.Refusing',
                 '--datacards', self.cards, '--workers', workers, '--output', target,
                 self.run_path])
            self.assertEqual((1, b''), (status, out), err)
            self.assert_one_line(start + 'ValueError: refuses {"tag": "t"}', err, workers)
            self.assertFalse(os.path.exists(target), workers)

    def test_a_name_of_no_mapper_is_a_usage_error_before_any_work(self):
        import ZANT
        known = "; the package's mappers: " + ', '.join('ZANT.' + name
                                                        for name in ZANT.mappers())
        cases = [
            # (the --mapper arguments, the message's start after "zant-map: --mapper ")
            (['MapCppReconSetup'], "'MapCppReconSetup': expected MODULE.CLASS"),
            (['ZANT..MapCppReconSetup'], "'ZANT..MapCppReconSetup': expected MODULE.CLASS"),
            (['.chain_mappers.Tagging'], "'.chain_mappers.Tagging': expected MODULE.CLASS"),
            (['no_such_module.Mapper'], "'no_such_module.Mapper': cannot import "
                                        "no_such_module ("),
            (['broken_mapper.Mapper'], "'broken_mapper.Mapper': cannot import broken_mapper "
                                       "(RuntimeError: broken on purpose, on two lines)"),
            (['ZANT.MapCppReconSetup', 'ZANT.NoSuchMapper'],
             "'ZANT.NoSuchMapper': ZANT has no NoSuchMapper" + known),
            (['ZANT.converter'], "'ZANT.converter': a module, not a mapper type" + known),
            (['json.dumps'], "'json.dumps': a function, not a mapper type" + known),
            (['chain_mappers.NoProcess'],
             "'chain_mappers.NoProcess': a type without process, not a mapper" + known),
        ]
        before = self.names_left()
        for names, message in cases:
            args = sum((['--mapper', name] for name in names), [])
            # Checked before the datacards, the output and the inputs, which all fail.
            status, out, err = self.run_chain(
                args + ['--workers', '2', '--datacards', self.path('none.json'),
                        '--output', self.path('out.jsonl'), self.run_path, '/no/such/input'])
            self.assertEqual((2, b''), (status, out), '%s: %r' % (names, err))
            self.assert_one_line('--mapper ' + message, err, names)
            self.assertEqual(before, self.names_left(), names)


class LineShapes(Directory):
    """Lines are cut from blocks of bytes: every shape of line and input gives what the
    mapper gives for each spill line, in order, at every worker count and shard."""

    def expected(self, spill_lines):
        import ZANT
        mapper = ZANT.MapCppReconSetup()
        mapper.birth('{}')
        try:
            return b''.join(ZANT.converter.string_repr(mapper.process(line)).encode() + b'\n'
                            for line in spill_lines)
        finally:
            mapper.death()

    def test_every_shape_of_line_and_input(self):
        with open(EXAMPLE, 'rb') as example:
            lines = [line.rstrip(b'\n') for line in example if line.strip()]
        longer_than_a_block = next(iter(make_spills.spill_lines(1, 400, 4, seed=3))).encode()
        # Its result reaches the parent in more than one read of the worker's pipe.
        longer_than_a_read = next(iter(make_spills.spill_lines(1, 1500, 4, seed=4))).encode()
        first = self.path('first.jsonl')
        with open(first, 'wb') as stream:
            stream.write(lines[0] + b'\r\n\n  \t\n' + longer_than_a_block + b'\n' + lines[1]
                         + b'\n' + longer_than_a_read)
        second = self.path('second.jsonl.gz')
        for text in (lines[2] + b'\n', b'\n'.join(lines[3:]) + b'\n'):  # two gzip members
            with gzip.open(self.path('member.gz'), 'wb') as stream:
                stream.write(text)
            with open(self.path('member.gz'), 'rb') as member:
                with open(second, 'ab') as stream:
                    stream.write(member.read())
        spill_lines = [lines[0], longer_than_a_block, lines[1], longer_than_a_read] + lines[2:]
        for workers in ('1', '3'):
            for index, count in ((0, 1), (1, 3), (2, 3)):
                args = ['--quiet', '--workers', workers, '--shard', '%d/%d' % (index, count),
                        first, second]
                status, out, err = run_zant_map(args)
                self.assertEqual(0, status, err)
                self.assertEqual(self.expected(spill_lines[index::count]), out, args)


class GzipKnownByItsBytes(Directory):
    """An input is gzip data where its first bytes say so, whatever its name, standard
    input too; an input named .gz that is not is refused."""

    def run_fed(self, args, pieces):
        """(status, output, error) of the run with the pieces written to its standard input
        one after another, as a pipe hands them over."""
        process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for piece in pieces[:-1]:
            process.stdin.write(piece)
            process.stdin.flush()
            time.sleep(0.2)
        out, err = process.communicate(pieces[-1])
        return process.returncode, out, err

    def test_gzip_inputs_by_any_name_and_on_standard_input(self):
        status, reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)
        with gzip.open(self.path('packed'), 'wb') as stream:
            stream.write(self.run_bytes)
        with open(self.path('packed'), 'rb') as stream:
            packed = stream.read()
        for name in ('run.JSONL.GZ', 'run.gzip', 'run.jsonl'):
            with open(self.path(name), 'wb') as stream:
                stream.write(packed)
        cases = [
            # (what, the input's name, the pieces of standard input)
            ('upper-case .GZ', self.path('run.JSONL.GZ'), [b'']),
            ('another ending', self.path('run.gzip'), [b'']),
            ('the name of a text file', self.path('run.jsonl'), [b'']),
            ('standard input', '-', [packed]),
            ('standard input, its first byte alone', '-', [packed[:1], packed[1:]]),
        ]
        for workers in ('1', '3'):
            for case, name, pieces in cases:
                status, out, err = self.run_fed(['--quiet', '--workers', workers, name], pieces)
                self.assertEqual((0, reference), (status, out),
                                 '%s, %s workers: %r' % (case, workers, err))

    def test_an_input_named_gz_that_is_no_gzip_data_is_refused(self):
        for name in ('text.gz', 'text.GZ'):
            with open(self.path(name), 'wb') as stream:
                stream.write(self.run_bytes)
            for workers in ('1', '3'):
                status, out, err = run_zant_map(['--workers', workers, self.path(name)])
                self.assertEqual((1, b''), (status, out), '%s: %r' % (name, err))
                self.assert_one_line('cannot read %s: it is not a valid gzip file (it does not '
                                     'begin with the gzip bytes 1f 8b)' % self.path(name),
                                     err, name)


class LinesWithNulBytes(Directory):
    """A line holding a NUL byte is never mapped in part: it becomes the spill of errors
    that a line the first mapper's reader refuses becomes, its entry naming the NUL, and
    the rest of the chain gets it."""

    # (a line with a NUL, the column of its first NUL)
    NUL_LINES = [
        (b'{"spill_number": 3, "daq_event_type": "x"}\0garbage', 43),
        (b'{"spill_number": 3, "daq_event_type": "x"}\0', 43),
        (b'{"spill_number": 3, "daq_event_type": "x\0y"}', 41),
        (b'\0{"spill_number": 3, "daq_event_type": "x"}', 1),
        (b'\0', 1),
        (b'  [1, 2\0, 3]\r', 8),
    ]

    def setUp(self):
        Directory.setUp(self)
        modules = self.path('modules')
        os.mkdir(modules)
        with open(os.path.join(modules, 'chain_mappers.py'), 'w') as module:
            module.write(CHAIN_MAPPERS)
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [modules] + [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ)))
        self.cards = self.path('cards.json')
        with open(self.cards, 'w') as cards:
            cards.write('{"tag": "t"}')

    def test_a_line_with_a_nul_byte_is_an_error_spill_naming_it(self):
        good = self.run_bytes.splitlines()[:len(self.NUL_LINES) + 1]
        lines = []
        for number, (nul_line, _) in enumerate(self.NUL_LINES):
            lines += [good[number], nul_line]
        lines.append(good[-1])
        with open(self.path('nul.jsonl'), 'wb') as stream:
            stream.write(b'\n'.join(lines) + b'\n')
        with open(self.path('good.jsonl'), 'wb') as stream:
            stream.write(b'\n'.join(good) + b'\n')
        chains = [
            # (the mappers, what the chain adds to the first mapper's result)
            (['ZANT.MapCppReconSetup'], {}),
            (['ZANT.MapCppReconSetup', 'chain_mappers.Tagging'], {'tags': ['t:ZANT::Data']}),
        ]
        status, mapped_good, err = run_zant_map(['--quiet', self.path('good.jsonl')])
        self.assertEqual(0, status, err)
        for names, added in chains:
            args = sum((['--mapper', name] for name in names), ['--datacards', self.cards])
            expected = []
            for number, (_, column) in enumerate(self.NUL_LINES):
                expected.append(dict(json.loads(mapped_good.splitlines()[number]), **added))
                expected.append(dict({
                    'daq_event_type': '', 'spill_number': 0,
                    'errors': {'MapCppReconSetup': [
                        'zant-map: the line holds a NUL byte (column %d), which JSON text '
                        'never does; it is not read' % column]}}, **added))
            expected.append(dict(json.loads(mapped_good.splitlines()[-1]), **added))
            for workers in ('1', '3'):
                case = '%s, %s workers' % (names, workers)
                process = subprocess.Popen(
                    [ZANT_MAP, '--workers', workers] + args + [self.path('nul.jsonl')],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
                out, err = process.communicate()
                self.assertEqual(0, process.returncode, '%s: %r' % (case, err))
                self.assertEqual(expected, [json.loads(line) for line in out.splitlines()],
                                 case)
                with_errors = sum(1 for document in expected if document.get('errors'))
                self.assertIn((', %s with error entries (line' % counted(with_errors, 'spill'))
                              .encode('ascii'), err, case)


class BrokenMapperModule(Directory):
    """A mapper module beside the package that cannot be imported (an empty file, like a
    module left by another build) is named where it is asked for and nowhere else."""

    def test_only_a_run_that_asks_for_it_fails(self):
        folder = self.path('python')
        os.makedirs(os.path.join(folder, 'ZANT'))
        open(os.path.join(folder, 'ZANT', '__init__.py'), 'w').close()
        open(os.path.join(folder, '_MapCppBroken.so'), 'w').close()
        environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ) + [folder]))
        status, reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)

        def run(args):
            process = subprocess.Popen([ZANT_MAP] + args, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=environment)
            out, err = process.communicate()
            return process.returncode, out, err

        status, out, err = run(['--version'])
        self.assertEqual((0, b''), (status, err), out)
        self.assertTrue(out.startswith(b'zant-map '), out)
        for workers in ('1', '2'):
            self.assertEqual((0, reference, b''),
                             run(['--quiet', '--workers', workers, self.run_path]), workers)
            status, out, err = run(['--workers', workers, '--mapper', 'ZANT.MapCppBroken',
                                    self.run_path])
            self.assertEqual((1, b''), (status, out), err)
            self.assert_one_line("--mapper 'ZANT.MapCppBroken': cannot import the mapper "
                                 "module _MapCppBroken (ImportError: ", err, workers)
            self.assertIn(b'_MapCppBroken.so', err, workers)


SLOW_MAPPER = '''
import time


class Slow(object):
    """Hands each spill on as it came, pausing now and then, so that a run lasts."""

    def birth(self, datacards):
        self.calls = 0

    def process(self, data):
        self.calls += 1
        if self.calls % 400 == 0:
            time.sleep(0.05)
        return data

    def death(self):
        pass
'''


class BatchLog(Directory):
    """What a run writes where standard error is a batch job's log, not a terminal: a
    progress line at a steady interval, and with --fail-on-errors a status of its own
    where a spill carries an error entry."""

    SPILLS = 12000  # blocks enough for progress lines between them
    PROGRESS = re.compile(br'^zant-map: \d+ spills? done, \d+ spills/s, \d+ with error entries'
                          br'(, (\d+)% of the input read)?$')

    def setUp(self):
        Directory.setUp(self)
        modules = self.path('modules')
        os.mkdir(modules)
        with open(os.path.join(modules, 'slow_mapper.py'), 'w') as module:
            module.write(SLOW_MAPPER)
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [modules] + [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ)))

    def run_logged(self, args, stdin_bytes=None):
        """(status, output, the log's lines) of a run whose standard error is a pipe."""
        process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.environment)
        out, err = process.communicate(stdin_bytes)
        return process.returncode, out, err.splitlines()

    def test_a_log_gets_a_progress_line_at_each_interval(self):
        slow = ['--mapper', 'ZANT.MapCppReconSetup', '--mapper', 'slow_mapper.Slow']
        status, reference, _ = self.run_logged(['--quiet', self.run_path])
        self.assertEqual(0, status)
        for workers in ('1', '2'):
            for source, args, stdin_bytes in (('file', [self.run_path], None),
                                              ('standard input', ['-'], self.run_bytes)):
                case = '%s, %s workers' % (source, workers)
                status, out, lines = self.run_logged(
                    slow + ['--workers', workers, '--progress-interval', '0.2'] + args,
                    stdin_bytes)
                self.assertEqual((0, reference), (status, out), case)
                progress, summary = lines[:-1], lines[-1]
                self.assertTrue(summary.startswith(b'zant-map: %d spills, ' % self.SPILLS),
                                '%s: %r' % (case, lines))
                self.assertTrue(len(progress) >= 2, '%s: %r' % (case, lines))
                shares = []
                for line in progress:
                    found = self.PROGRESS.match(line)
                    self.assertTrue(found, '%s: %r' % (case, line))
                    shares.append(found.group(2))
                if source == 'file':  # its size is known
                    self.assertTrue(all(shares), '%s: %r' % (case, progress))
                    self.assertEqual(sorted(shares, key=int), shares, case)
                else:
                    self.assertEqual([None] * len(progress), shares, case)
        status, out, lines = self.run_logged(slow + ['--progress-interval', '0', self.run_path])
        self.assertEqual((0, reference, 1), (status, out, len(lines)), lines)

    def test_error_entries_fail_the_run_only_when_asked(self):
        clean = self.path('clean.jsonl')
        with open(clean, 'wb') as run:
            run.write(b'{"spill_number": 1}\n{"spill_number": 2}\n')
        for workers in ('1', '3'):
            for name, flags, expected in (('errors, asked', ['--fail-on-errors'], 3),
                                          ('errors, not asked', [], 0)):
                case = '%s, %s workers' % (name, workers)
                status, out, lines = self.run_logged(
                    flags + ['--workers', workers, self.run_path])
                self.assertEqual(expected, status, '%s: %r' % (case, lines))
                self.assertEqual(self.SPILLS, len(out.splitlines()), case)  # whole
                if expected:
                    self.assertTrue(re.match(br'^zant-map: (1 of %d spills carries|'
                                             br'\d+ of %d spills carry) error entries, '
                                             br'on lines? [0-9, .]+ \(--fail-on-errors\)$'
                                             % (self.SPILLS, self.SPILLS),
                                             lines[-1]), '%s: %r' % (case, lines))
            status, out, lines = self.run_logged(['--fail-on-errors', '--workers', workers,
                                                  '--output', self.path('out.jsonl'), clean])
            self.assertEqual((0, 1), (status, len(lines)), lines)
            self.assertEqual(2, len(open(self.path('out.jsonl'), 'rb').read().splitlines()))
        status, out, lines = self.run_logged(['--help'])
        self.assertIn(b'exit with status 3', b' '.join(out.split()))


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
    MEMORY_LIMITS_MB = tuple(range(250, 925, 25))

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
                    if message.match(err):
                        ran_out = True
                        break
                self.assertTrue(ran_out, '%s: no limit ran out of memory' % case)


class WorkersForEveryCore(unittest.TestCase):
    """--workers 0 counts the cores the run may use (its CPU affinity, as a cpuset or a
    Slurm allocation gives it), not the machine's."""

    def test_the_cores_counted_are_those_of_the_affinity(self):
        count = ('import sys; sys.path.pop(0); from ZANT.map_driver import usable_cores; '
                 'print(usable_cores())')
        # Every machine this runs on has cores 0 and 1.
        for allowed, expected in (('0', '1'), ('1', '1'), ('0,1', '2'), ('0-1', '2')):
            out = subprocess.check_output(['taskset', '-c', allowed, sys.executable, '-c',
                                           count])
            self.assertEqual(expected, out.decode().strip(), allowed)


class Version(unittest.TestCase):

    def test_version_is_the_projects(self):
        with open(os.path.join(ROOT, 'VERSION')) as stream:
            version = stream.read().strip()
        status, out, err = run_zant_map(['--version'])
        self.assertEqual((0, ('zant-map %s\n' % version).encode(), b''), (status, out, err))



# Mappers and modules that get in the run's way, for the endings below.
SIGNAL_AFTER_WAIT = """
import os
import signal
import sys

DRIVER = os.getpid()
WAITS = tuple(getattr(os, name) for name in ('wait', 'waitpid', 'waitid') if hasattr(os, name))
SENT = []


def send_after_the_first_wait(frame, event, argument):
    # SIGTERM to the driver as the first call that waits for a child returns: its handler
    # runs right there, as that of a signal that lands there would.
    if event == 'c_return' and argument in WAITS and not SENT and os.getpid() == DRIVER:
        SENT.append(True)
        os.kill(DRIVER, signal.SIGTERM)


sys.setprofile(send_after_the_first_wait)


class PassThrough(object):

    def birth(self, datacards):
        pass

    def process(self, data):
        return data

    def death(self):
        pass
"""

MISBEHAVING_MAPPERS = """
import json
import os
import sys


class PassThrough(object):
    \"\"\"Hands each spill on as it came. Where its subclasses misbehave, the datacards
    say how: {"exit": CODE} is sys.exit(CODE), {"raise": TEXT} raises RuntimeError(TEXT).\"\"\"

    def birth(self, datacards):
        self.cards = json.loads(datacards)

    def process(self, data):
        return data

    def death(self):
        pass

    def misbehave(self):
        if 'exit' in self.cards:
            sys.exit(self.cards['exit'])
        raise RuntimeError(self.cards['raise'])


def spill_number(data):
    try:
        return json.loads(data).get('spill_number')
    except ValueError:  # a malformed line
        return None


class InBirth(PassThrough):

    def birth(self, datacards):
        PassThrough.birth(self, datacards)
        self.misbehave()


class InProcess(PassThrough):
    \"\"\"Misbehaves at spill 7, on line 8.\"\"\"

    def process(self, data):
        if spill_number(data) == 7:
            self.misbehave()
        return data


class InDeath(PassThrough):

    def death(self):
        self.misbehave()


class Forking(PassThrough):
    \"\"\"Forks at a few spills, and the child returns the spill as its parent does.\"\"\"

    def process(self, data):
        if (spill_number(data) or 0) % 500 == 7:
            child = os.fork()
            if child:
                os.waitpid(child, 0)
        return data


class ForkingAChildThatExits(PassThrough):
    \"\"\"Forks at a few spills; the child ends with sys.exit(5), as the parent checks.\"\"\"

    def process(self, data):
        if (spill_number(data) or 0) % 500 == 7:
            child = os.fork()
            if not child:
                sys.exit(5)
            status = os.waitpid(child, 0)[1]
            if status != 5 << 8:
                raise RuntimeError('the child ended with status %d' % status)
        return data
"""
SIGNAL_AS_THE_MESSAGE_IS_WRITTEN = """
import os
import signal
import sys

DRIVER = os.getpid()
FAILED = []


def send_as_standard_error_is_written(frame, event, argument):
    # SIGTERM to the driver as it starts to write to standard error after the mapper failed.
    if (event == 'c_call' and FAILED == [True] and os.getpid() == DRIVER
            and getattr(argument, '__name__', None) == 'write'
            and getattr(argument, '__self__', None) is sys.__stderr__):
        FAILED.append(True)
        os.kill(DRIVER, signal.SIGTERM)


sys.setprofile(send_as_standard_error_is_written)


class Failing(object):

    def birth(self, datacards):
        pass

    def process(self, data):
        FAILED.append(True)
        raise RuntimeError('fails')

    def death(self):
        pass
"""
EXITS_AT_IMPORT = "import sys\nsys.exit(0)\n"
FORKS_AT_IMPORT = """
import os

os.fork()  # and the child goes on, as the parent does


class PassThrough(object):

    def birth(self, datacards):
        pass

    def process(self, data):
        return data

    def death(self):
        pass
"""


def pipe_capacity(descriptor):
    return fcntl.fcntl(descriptor, 1032)  # F_GETPIPE_SZ


def bytes_in_pipe(descriptor):
    return struct.unpack('i', fcntl.ioctl(descriptor, termios.FIONREAD, b'\0' * 4))[0]


def closing(*descriptors):
    """preexec_fn: a session of the run's own, started without these descriptors."""
    def close():
        os.setsid()
        for descriptor in descriptors:
            os.close(descriptor)
    return close


class DirectoryWithModules(Directory):
    """A folder of its own with a folder of Python modules on the runs' PYTHONPATH."""

    def setUp(self):
        Directory.setUp(self)
        self.modules = self.path('modules')
        os.mkdir(self.modules)
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [self.modules] + [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ)))

    def add_module(self, name, text):
        with open(os.path.join(self.modules, name + '.py'), 'w') as module:
            module.write(text)


class EndingsInTheRunsWay(DirectoryWithModules):
    """Signals that land at the worst moment, mappers that exit, fork or fail in their
    own ways, standard streams that are closed or full: each run ends as its cause says,
    in one line, and leaves neither a process nor a file behind."""

    SPILLS = 3000

    def test_a_stop_signal_right_after_a_worker_is_found_ended(self):
        # However the end of the killed worker is learned, the run names it or the stop.
        self.add_module('signal_after_wait', SIGNAL_AFTER_WAIT)
        endings = [(1, 'a worker process ended unexpectedly (killed by signal 9)'),
                   (143, 'stopped by signal 15')]
        for attempt in range(3):
            case = 'attempt %d' % attempt
            target = self.path('out.jsonl')
            process, mark = start_marked(
                ['--quiet', '--workers', '3', '--mapper', 'signal_after_wait.PassThrough',
                 '--output', target, '-'],
                stdin=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
            try:
                process.stdin.write(self.run_bytes[:len(self.run_bytes) // 2])
                process.stdin.flush()
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) == 4), case)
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
            self.assertIn((ended, err.decode().strip()),
                          [(status, 'zant-map: ' + message) for status, message in endings],
                          case)
            self.assertEqual(['modules', 'run.jsonl'], self.names_left(), case)


    def reference(self):
        status, out, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)
        return out

    def test_a_stop_signal_as_the_message_of_a_failure_is_written(self):
        # The failure has ended the run already: the signal is too late to change it.
        self.add_module('signal_as_written', SIGNAL_AS_THE_MESSAGE_IS_WRITTEN)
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
        # Nobody reads the pipe: the driver waits in a write when the signal comes.
        fifo = self.path('fifo')
        os.mkfifo(fifo)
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
                            ['--quiet', '--workers', workers] + args + [self.run_path],
                            stdout=stdout, stderr=subprocess.PIPE)
                        try:
                            if writer is not None:
                                os.close(writer)
                            self.assertTrue(wait_until(
                                lambda: bytes_in_pipe(reader) >= pipe_capacity(reader)), case)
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
                    self.assertEqual(['fifo', 'modules', 'run.jsonl'], self.names_left(), case)

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        # As under nohup: the hangup does not end the run.
        def ignoring_hangups():
            os.setsid()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
        for workers in ('1', '3'):
            process, mark = start_marked(['--quiet', '--workers', workers, '-'],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         preexec_fn=ignoring_hangups)
            try:
                half = len(self.run_bytes) // 2
                process.stdin.write(self.run_bytes[:half])
                process.stdin.flush()
                processes = 1 + int(workers) * (workers != '1')
                self.assertTrue(wait_until(lambda: len(marked_processes(mark)) == processes),
                                workers)
                os.kill(process.pid, signal.SIGHUP)
                out = process.communicate(self.run_bytes[half:])[0]
            finally:
                stop_marked(mark)
            self.assertEqual((0, self.reference()), (process.returncode, out), workers)

    def test_a_mapper_that_exits_or_fails(self):
        self.add_module('misbehaving', MISBEHAVING_MAPPERS)
        self.add_module('exits_at_import', EXITS_AT_IMPORT)
        on_line_8 = 'cannot map the spill on line 8 of %s: the mapper InProcess failed: ' % (
            self.run_path)
        cases = [
            # (the mapper, its datacards, the status, the message)
            ('misbehaving.InProcess', {'exit': 0}, 1, on_line_8 + 'SystemExit: 0'),
            ('misbehaving.InProcess', {'exit': 3}, 1, on_line_8 + 'SystemExit: 3'),
            ('misbehaving.InProcess', {'exit': None}, 1, on_line_8 + 'SystemExit'),
            ('misbehaving.InProcess', {'raise': 'on two\nlines'}, 1,
             on_line_8 + 'RuntimeError: on two lines'),
            ('misbehaving.InBirth', {'exit': 0}, 1,
             'cannot start the mapper InBirth: SystemExit: 0'),
            ('misbehaving.InBirth', {'raise': 'on two\nlines'}, 1,
             'cannot start the mapper InBirth: RuntimeError: on two lines'),
            ('misbehaving.InDeath', {'exit': 0}, 1, 'cannot end the mapper InDeath: SystemExit: 0'),
            ('misbehaving.InDeath', {'raise': 'death failed'}, 1,
             'cannot end the mapper InDeath: RuntimeError: death failed'),
            ('exits_at_import.Mapper', {}, 2,
             "--mapper 'exits_at_import.Mapper': cannot import exits_at_import (SystemExit: 0)"),
        ]
        cards = self.path('cards.json')
        target = self.path('out.jsonl')
        for mapper, datacards, status, message in cases:
            with open(cards, 'w') as stream:
                json.dump(datacards, stream)
            # The same ending with workers and without.
            for workers in ('1', '3'):
                case = '%s %r, %s workers' % (mapper, datacards, workers)
                process, mark = start_marked(
                    ['--workers', workers, '--mapper', mapper, '--mapper',
                     'ZANT.MapCppReconSetup', '--datacards', cards, '--output', target,
                     self.run_path],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.environment)
                try:
                    out, err = process.communicate()
                    left = marked_processes(mark)
                finally:
                    stop_marked(mark)
                self.assertEqual((status, b'', []), (process.returncode, out, left),
                                 '%s: %r' % (case, err))
                self.assert_one_line(message, err, case)
                self.assertEqual(['cards.json', 'modules', 'run.jsonl'], self.names_left(), case)

    def test_a_mapper_that_forks(self):
        # The child that comes back into the driver ends there: each spill is read once
        # and written once, by the driver.
        self.add_module('misbehaving', MISBEHAVING_MAPPERS)
        self.add_module('forks_at_import', FORKS_AT_IMPORT)
        reference = self.reference()
        target = self.path('out.jsonl')
        with open(self.path('cards.json'), 'w') as stream:
            stream.write('{}')
        for mapper in ('misbehaving.Forking', 'misbehaving.ForkingAChildThatExits',
                       'forks_at_import.PassThrough'):
            for workers in ('1', '3'):
                for output in ('-', target):
                    case = '%s, %s workers, into %s' % (mapper, workers, output)
                    process, mark = start_marked(
                        ['--quiet', '--workers', workers, '--mapper', mapper, '--mapper',
                         'ZANT.MapCppReconSetup', '--datacards', self.path('cards.json'),
                         '--output', output, '-'],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, env=self.environment)
                    try:
                        out, err = process.communicate(self.run_bytes)
                        left = wait_until(lambda: not marked_processes(mark), 5)
                    finally:
                        stop_marked(mark)
                    self.assertEqual((0, b'', True), (process.returncode, err, left),
                                     '%s: %r' % (case, err))
                    if output == target:
                        self.assertEqual(b'', out, case)
                        with open(target, 'rb') as stream:
                            out = stream.read()
                    self.assertEqual(reference, out, case)
                    self.assertEqual(['cards.json', 'modules'] + ['out.jsonl'] * (output == target)
                                     + ['run.jsonl'], self.names_left(), case)
                    if output == target:
                        os.unlink(target)

    def test_closed_or_failing_standard_streams(self):
        # A log that cannot be written is no failure of the run; an output that cannot be
        # is. The C++ log (ZANT_LOG_LEVEL=0: a stack trace for each malformed line) goes
        # nowhere else either.
        reference = self.reference()
        target = self.path('out.jsonl')
        full = open('/dev/full', 'wb')
        self.addCleanup(full.close)
        gone_reader, gone_writer = os.pipe()
        os.close(gone_reader)
        self.addCleanup(os.close, gone_writer)
        to_file = ['--output', target]
        cases = [
            # (what, arguments, Popen options, status, where the run is found, message)
            ('standard error closed', to_file, {'preexec_fn': closing(2)}, 0, 'file', None),
            ('standard output and error closed', to_file, {'preexec_fn': closing(1, 2)}, 0,
             'file', None),
            ('standard error closed, output on standard output', [],
             {'preexec_fn': closing(2)}, 0, 'standard output', None),
            ('standard error on /dev/full', to_file, {'stderr': full}, 0, 'file', None),
            ('standard error a pipe whose reader has gone', to_file, {'stderr': gone_writer},
             0, 'file', None),
            ('standard output closed', [], {'preexec_fn': closing(1)}, 1, None,
             'cannot write standard output: Bad file descriptor'),
            ('standard output and error closed, output on standard output', [],
             {'preexec_fn': closing(1, 2)}, 1, None, None),
        ]
        environment = dict(os.environ, ZANT_LOG_LEVEL='0')
        for args in (['--help'], ['--version']):
            process = subprocess.Popen([ZANT_MAP] + args, stderr=subprocess.PIPE,
                                       preexec_fn=closing(1))
            err = process.communicate()[1]
            self.assertEqual(1, process.returncode, '%s: %r' % (args, err))
            self.assert_one_line('', err, args)
            self.assertTrue(err.endswith(b'Bad file descriptor\n'), '%s: %r' % (args, err))
        for case, args, options, status, where, message in cases:
            for workers in ('1', '3'):
                case_here = '%s, %s workers' % (case, workers)
                options = dict(options)
                options.setdefault('stderr', subprocess.PIPE)
                options.setdefault('preexec_fn', os.setsid)
                process, mark = start_marked(['--workers', workers] + args + [self.run_path],
                                             stdout=subprocess.PIPE, env=environment,
                                             **options)
                try:
                    out, err = process.communicate()
                    left = wait_until(lambda: not marked_processes(mark), 5)
                finally:
                    stop_marked(mark)
                self.assertEqual((status, True), (process.returncode, left),
                                 '%s: %r' % (case_here, err))
                if where == 'file':
                    with open(target, 'rb') as stream:
                        self.assertEqual(reference, stream.read(), case_here)
                    os.unlink(target)
                self.assertEqual(reference if where == 'standard output' else b'', out,
                                 case_here)
                if message is not None:
                    self.assert_one_line(message, err, case_here)
                self.assertEqual(['modules', 'run.jsonl'], self.names_left(), case_here)



# A mapper that changes the run's input under it: on the first spill that any process of
# the run maps, the datacards' change is made to the file they name, once.
CHANGING_INPUT = """
import json
import os
import shutil


class ChangesItsInput(object):

    def birth(self, datacards):
        self.cards = json.loads(datacards)

    def process(self, data):
        try:
            os.close(os.open(self.cards['marker'], os.O_WRONLY | os.O_CREAT | os.O_EXCL))
        except OSError:
            return data  # made already
        path, change = self.cards['input'], self.cards['change']
        if change == 'truncate':
            with open(path, 'r+b') as stream:
                stream.truncate(self.cards['size'])
        elif change == 'append':
            with open(path, 'ab') as stream:
                stream.write(self.cards['text'].encode())
        elif change == 'replace':
            shutil.copy(path, path + '.new')
            os.rename(path + '.new', path)
        return data

    def death(self):
        pass
"""


class InputsChangedWhileRead(DirectoryWithModules):
    """A regular input that ends before the size it had at the start, or whose name names
    another file by its end, fails the run in one line, with no output, as an input cut
    short does; one that grows is read to its new end."""

    SPILLS = 40000  # megabytes: far more than the reader holds ahead of the mappers

    def run_changing(self, change, workers, input_name=None, stdin=None, **cards):
        input_name = input_name or self.run_path
        marker = self.path('changed')
        if os.path.exists(marker):
            os.unlink(marker)
        cards_path = self.path('cards.json')
        with open(cards_path, 'w') as stream:
            json.dump(dict(cards, input=input_name, change=change, marker=marker), stream)
        target = self.path('out.jsonl')
        process, mark = start_marked(
            ['--quiet', '--workers', workers, '--mapper', 'ZANT.MapCppReconSetup',
             '--mapper', 'changing_input.ChangesItsInput',
             '--datacards', cards_path, '--output', target,
             '-' if stdin is not None else input_name],
            stdin=stdin, stderr=subprocess.PIPE, env=self.environment)
        try:
            err = process.communicate()[1]
            status, left = end_of(process, mark)
        finally:
            stop_marked(mark)
        self.assertTrue(os.path.exists(marker), '%s: the input was never changed' % change)
        os.unlink(cards_path)
        written = None
        if os.path.exists(target):
            with open(target, 'rb') as stream:
                written = stream.read()
            os.unlink(target)
        return status, left, err, written

    def test_an_input_cut_or_replaced_while_read_fails_the_run(self):
        self.add_module('changing_input', CHANGING_INPUT)
        half = len(self.run_bytes) // 2
        line_end = self.run_bytes.index(b'\n', half) + 1
        packed = self.path('run-members.jsonl.gz')
        lines = self.run_bytes.splitlines(True)
        member_ends = []
        with open(packed, 'wb') as stream:
            for start in range(0, len(lines), 500):  # one gzip member per 500 lines
                stream.write(gzip_member(b''.join(lines[start:start + 500])))
                member_ends.append(stream.tell())
        middle_member_end = [end for end in member_ends if end >= member_ends[-1] // 2][0]
        cut = 'it was cut short while it was read'
        cases = [
            # (what, the change, its datacards, the input, from standard input, message)
            ('cut at a line end', 'truncate', {'size': line_end}, self.run_path, False, cut),
            ('cut inside a line', 'truncate', {'size': half}, self.run_path, False, cut),
            ('cut to nothing', 'truncate', {'size': 0}, self.run_path, False, cut),
            ('gzip members cut at a member end', 'truncate', {'size': middle_member_end},
             packed, False, cut),
            ('standard input, a file cut at a line end', 'truncate', {'size': line_end},
             self.run_path, True, cut),
            ('replaced by a copy', 'replace', {}, self.run_path, False,
             'it was replaced while it was read'),
        ]
        with open(self.run_path, 'rb') as stream:
            whole = stream.read()
        with open(packed, 'rb') as stream:
            whole_packed = stream.read()
        for what, change, cards, input_name, from_stdin, message in cases:
            for workers in ('1', '3'):
                case = '%s, %s workers' % (what, workers)
                stdin = open(input_name, 'rb') if from_stdin else None
                try:
                    status, left, err, written = self.run_changing(
                        change, workers, input_name, stdin, **cards)
                finally:
                    if stdin is not None:
                        stdin.close()
                self.assertEqual((1, [], None), (status, left, written), '%s: %r' % (case, err))
                self.assert_one_line('cannot read %s: %s' % ('-' if from_stdin else input_name,
                                                             message), err, case)
                for path, content in ((self.run_path, whole), (packed, whole_packed)):
                    with open(path, 'wb') as stream:
                        stream.write(content)

    def test_an_input_that_grows_while_read_is_read_to_its_new_end(self):
        self.add_module('changing_input', CHANGING_INPUT)
        more = generated_run(50).decode()
        for workers in ('1', '3'):
            with open(self.run_path, 'wb') as stream:
                stream.write(self.run_bytes)
            status, left, err, written = self.run_changing('append', workers, text=more)
            self.assertEqual((0, []), (status, left), '%s workers: %r' % (workers, err))
            grown = self.run_bytes + more.encode()
            self.assertEqual(len(grown.splitlines()), len(written.splitlines()),
                             '%s workers' % workers)


def gzip_member(data):
    """data as one whole gzip member."""
    import io
    buffer = io.BytesIO()
    with gzip.GzipFile(fileobj=buffer, mode='wb') as stream:
        stream.write(data)
    return buffer.getvalue()



# Sends the process the signal ZANT_TEST_SIGNAL as Python starts: at the site module's
# import of this module, or as the module ZANT_TEST_SIGNAL_AT is first imported.
SIGNAL_AT_START = """
import os
import signal
import sys

NUMBER = int(os.environ['ZANT_TEST_SIGNAL'])
AT = os.environ['ZANT_TEST_SIGNAL_AT']


class SendOnImport(object):

    def find_module(self, name, path=None):
        if name == AT:
            sys.meta_path.remove(self)
            os.kill(os.getpid(), NUMBER)
        return None

    def find_spec(self, name, path=None, target=None):
        return self.find_module(name)


if AT == 'site':
    os.kill(os.getpid(), NUMBER)
else:
    sys.meta_path.insert(0, SendOnImport())
"""


class StoppedAsItStarts(DirectoryWithModules):
    """Ctrl-C, SIGTERM or SIGHUP while the interpreter starts or the tool's modules are
    imported, before the tool's own handlers exist: one line and 128 + the signal, as
    later, never a traceback."""

    def test_a_stop_before_the_tools_handlers_exist(self):
        self.add_module('sitecustomize', SIGNAL_AT_START)
        self.add_module('passing', 'class PassThrough(object):\n    pass\n')
        zant_merge = os.path.join(ROOT, 'bin', 'zant-merge')
        cases = [
            # (the tool, its arguments, where the signal comes)
            (ZANT_MAP, [self.run_path], 'site'),
            (ZANT_MAP, [self.run_path], 'ZANT.map_driver'),
            (ZANT_MAP, [self.run_path], 'ZANT.map_workers'),
            # Once the tool's handlers are set: as it imports the mapper.
            (ZANT_MAP, ['--mapper', 'passing.PassThrough', self.run_path], 'passing'),
            (zant_merge, [self.directory, '--shards', '1', '--output', '-'], 'site'),
            (zant_merge, [self.directory, '--shards', '1', '--output', '-'], 'ZANT.shards'),
        ]
        for tool, args, at in cases:
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                case = '%s at %s, signal %d' % (os.path.basename(tool), at, number)
                environment = dict(self.environment, ZANT_TEST_SIGNAL=str(number),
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
