"""bin/zant-map end to end: what it writes, its summary and its refusals, and the
targets of its output."""
from __future__ import print_function

import fcntl
import glob
import json
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from zant_map_support import (EXAMPLE, ROOT, ZANT_MAP, Directory, ReferenceRun, counted,
                               generated_run, run_zant_map)


def pipe_capacity(descriptor):
    return fcntl.fcntl(descriptor, 1032)  # F_GETPIPE_SZ


try:
    CHARACTER = unichr  # Python 2.7
except NameError:
    CHARACTER = chr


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
        no_daq_data = ('{"daq_event_type": "physics_event", "daq_data": null, '
                       '"recon_events": [{}, {}]}')
        came_with_errors = physics[:-1] + ', "errors": {"MapCppEarlier": ["failed"]}}'
        cases = [
            # (input lines, the summary's figures, the line of --fail-on-errors or None)
            (['{bad'], '1 spill, 0 physics spills, 0 recon events made, '
                       '1 spill with error entries (line 1)',
             '1 of 1 spill was given error entries, on line 1'),
            ([physics], '1 spill, 1 physics spill, 1 recon event made, '
                        '0 spills with error entries', None),
            ([physics, physics, '{bad'], '3 spills, 2 physics spills, 2 recon events made, '
                                         '1 spill with error entries (line 3)',
             '1 of 3 spills was given error entries, on line 3'),
            ([two_triggers, '{bad', '[]'], '3 spills, 1 physics spill, 0 recon events made, '
                                           '3 spills with error entries (lines 1, 2, 3)',
             '3 of 3 spills were given error entries, on lines 1, 2, 3'),
            # What the run did, not what the results hold: recon events that came with a
            # spill were not made, error entries that came with one were not given.
            ([no_daq_data], '1 spill, 1 physics spill, 0 recon events made, '
                            '0 spills with error entries', None),
            ([came_with_errors], '1 spill, 1 physics spill, 1 recon event made, '
                                 '0 spills with error entries, '
                                 '1 spill came with error entries', None),
            ([came_with_errors, '{bad', came_with_errors.replace('"physics_event"', '"x"')],
             '3 spills, 1 physics spill, 1 recon event made, '
             '1 spill with error entries (line 2), 2 spills came with error entries',
             '1 of 3 spills was given error entries, on line 2'),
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


class Version(unittest.TestCase):

    def test_version_is_the_projects(self):
        with open(os.path.join(ROOT, 'VERSION')) as stream:
            version = stream.read().strip()
        status, out, err = run_zant_map(['--version'])
        self.assertEqual((0, ('zant-map %s\n' % version).encode(), b''), (status, out, err))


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


def writing_into(pid, directory):
    """Whether process pid holds a file in directory open (its unfinished output, which
    has no name there until the end of the run)."""
    descriptors = '/proc/%d/fd' % pid
    try:
        numbers = os.listdir(descriptors)
    except OSError:  # the process has ended
        return False
    for number in numbers:
        try:
            target = os.readlink(os.path.join(descriptors, number))
        except OSError:  # closed since it was listed (a pipe of a worker starting)
            continue
        if target.startswith(directory + os.sep):
            return True
    return False


class OutputFile(ReferenceRun):
    """A file named by --output appears whole, and only when the run ends well."""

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


def read_all_of(descriptor, into):
    """Reads the descriptor to its end into the list into, in a thread of its own."""
    def read():
        with os.fdopen(descriptor, 'rb') as stream:
            into.append(stream.read())
    reader = threading.Thread(target=read)
    reader.start()
    return reader


class OutputThroughDescriptorNames(Directory):
    """A name of one of the run's own descriptors is written through that descriptor, as -
    is: what the descriptor's file or pipe held before the run stays, and what is written
    to it after the run follows the run."""

    # The run's own pid stands for PID: the shell that starts the tool by exec has it.
    NAMES = [('/dev/stdout', 1), ('/dev/fd/1', 1), ('/proc/self/fd/1', 1),
             ('/proc/PID/fd/1', 1), ('/dev/stderr', 2), ('/dev/fd/2', 2)]

    def setUp(self):
        Directory.setUp(self)
        status, self.reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)

    def run_through(self, name, descriptor, stream, **options):
        """The run with --output name, stream its descriptor; (status, the other stream's
        bytes)."""
        streams = {1: 'stdout', 2: 'stderr'}
        options[streams[descriptor]] = stream
        options.setdefault(streams[3 - descriptor], subprocess.PIPE)
        process = subprocess.Popen(
            ['bash', '-c', 'exec "$0" --quiet --output "${2//PID/$$}" "$1"', ZANT_MAP,
             self.run_path, name], close_fds=True, **options)
        out, err = process.communicate()
        return process.returncode, out if descriptor == 2 else err

    def test_each_name_writes_through_appends_offsets_and_pipes(self):
        target = self.path('target.jsonl')
        capacities = []
        for name, descriptor in [('-', 1)] + self.NAMES:
            for opened in ('ab', 'wb', 'pipe'):
                case = '%s to %s' % (name, opened)
                with open(target, 'wb') as earlier:
                    earlier.write(b'earlier\n')
                held = []
                if opened == 'pipe':
                    read_end, write_end = os.pipe()
                    reader = read_all_of(read_end, held)
                    stream = os.fdopen(write_end, 'wb')
                else:
                    stream = open(target, opened)
                with stream:
                    stream.write(b'before\n')
                    stream.flush()
                    status, other = self.run_through(name, descriptor, stream)
                    stream.write(b'after\n')
                    if opened == 'pipe':
                        capacities.append(pipe_capacity(stream.fileno()))
                self.assertEqual((0, b''), (status, other), '%s: %r' % (case, other))
                if opened == 'pipe':
                    reader.join()
                else:
                    with open(target, 'rb') as written:
                        held.append(written.read())
                self.assertTrue(held[0] == (b'earlier\n' if opened == 'ab' else b'') +
                                b'before\n' + self.reference + b'after\n', case)
                self.assertEqual(['run.jsonl', 'target.jsonl'], self.names_left(), case)
        # Each pipe reached through a name holds what standard output's is given.
        self.assertEqual(capacities[:1] * len(capacities), capacities)

    def test_names_of_descriptors_that_cannot_take_the_run_are_refused(self):
        appended = open(self.run_path, 'ab')
        self.addCleanup(appended.close)
        read_only = open(self.run_path, 'rb')
        self.addCleanup(read_only.close)
        cases = [
            # (name, what standard output is, the message)
            ('/dev/fd/7', subprocess.PIPE, 'cannot write /dev/fd/7: Bad file descriptor'),
            ('/proc/self/fd/7', subprocess.PIPE,
             'cannot write /proc/self/fd/7: Bad file descriptor'),
            ('/dev/stdout', read_only, 'cannot write /dev/stdout: Bad file descriptor'),
            ('/dev/stdout', appended,
             'cannot write /dev/stdout: it is the same file as the input %s' % self.run_path),
            ('/proc/PID/fd/1', appended,
             'cannot write /proc/PID/fd/1: it is the same file as the input %s'
             % self.run_path),
        ]
        for name, stdout, message in cases:
            status, err = self.run_through(name, 1, stdout)
            self.assertEqual(1, status, '%s: %r' % (name, err))
            lines = err.decode().splitlines()
            self.assertEqual(1, len(lines), '%s: %r' % (name, err))
            self.assertEqual('zant-map: ' + message,
                             re.sub(r'/proc/\d+/', '/proc/PID/', lines[0]), '%s: %r' % (name, err))
            with open(self.run_path, 'rb') as stream:
                self.assertEqual(self.run_bytes, stream.read(), name)
            self.assertEqual(['run.jsonl'], self.names_left(), name)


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


if __name__ == '__main__':
    unittest.main()
