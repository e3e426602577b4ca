"""bin/zant-map end to end: output shape and order, summary figures, workers, shards,
input forms, and its failures."""
import glob
import gzip
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
EXAMPLE = os.path.join(ROOT, 'examples', 'spills.jsonl')


def run_zant_map(args, stdin_text=None):
    process = subprocess.Popen([ZANT_MAP] + args, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate(stdin_text)
    return process.returncode, out, err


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
    """A run of physics spills with a malformed line and other spills among them."""
    lines = []
    for number in range(spills):
        if number % 17 == 5:
            lines.append('{"spill_number": %d, "daq_event_type": ' % number)
        elif number % 11 == 0:
            lines.append(json.dumps({'spill_number': number, 'daq_event_type': 'end_of_burst'}))
        else:
            lines.append(physics_spill(number, range(number % 4)))
    return '\n'.join(lines) + '\n'


class ExampleRun(unittest.TestCase):

    def test_every_spill_comes_back_in_order_with_the_summary_figures(self):
        status, out, err = run_zant_map([EXAMPLE])
        self.assertEqual(0, status, err)
        with open(EXAMPLE) as example:
            inputs = [line for line in example if line.strip()]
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

        summary = err.splitlines()[-1]
        figures = ('zant-map: %d spills, %d physics spills, %d recon events made, '
                   '%d spills with error entries, '
                   % (len(inputs), physics, recon_events, with_errors))
        self.assertTrue(summary.startswith(figures), summary)
        self.assertRegexpMatches(summary[len(figures):], r'^\d+\.\d\d s, \d+\.\d spills/s$')

    def test_quiet_drops_the_summary(self):
        status, out, err = run_zant_map(['--quiet', EXAMPLE])
        self.assertEqual(0, status)
        self.assertEqual('', err)
        self.assertTrue(out)


class InputsAndOutputs(unittest.TestCase):

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-map-test-')
        self.run_path = os.path.join(self.directory, 'run.jsonl')
        with open(self.run_path, 'w') as run:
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

    def test_standard_input_and_gzip_read_like_a_file(self):
        with open(self.run_path) as run:
            text = run.read()
        status, out, err = run_zant_map(['--quiet', '-'], stdin_text=text)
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
        with open(target) as written:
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
            self.assertEqual('', out)
            self.assertIn('zant-map: cannot read /no/such/spills.jsonl: No such file', err)
            self.assertEqual([], os.listdir(directory))
        finally:
            shutil.rmtree(directory)

    def test_bad_options_give_the_usage_and_status_2(self):
        for args in ([], ['--shard', '3/3', EXAMPLE], ['--shard', 'x', EXAMPLE],
                     ['--workers', '-1', EXAMPLE], ['--no-such-option', EXAMPLE]):
            status, out, err = run_zant_map(args)
            self.assertEqual(2, status, args)
            self.assertIn('usage: zant-map', err, args)

    def test_malformed_lines_become_spills_carrying_the_error(self):
        status, out, err = run_zant_map(['--quiet', '-'], stdin_text='[1, 2]\nnot json\n')
        self.assertEqual(0, status, err)
        for line in out.splitlines():
            errors = json.loads(line)['errors']['MapCppReconSetup']
            self.assertEqual(1, len(errors), line)


if __name__ == '__main__':
    unittest.main()
