"""What the end-to-end tests of bin/zant-map share: how a run is started, found and
waited for, the runs of spills it is fed, and the folders the tests work in."""
from __future__ import print_function

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
EXAMPLE = os.path.join(ROOT, 'examples', 'spills.jsonl')
# The mapper modules that the tests copy into a run's module folder.
MAPPERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'mappers')
sys.path.insert(0, os.path.join(ROOT, 'examples'))
# The tests use make_spills from here.
import make_spills  # pylint: disable=wrong-import-position,unused-import

# Long enough for any of these runs; only a run that hangs reaches it.
HANG_SECONDS = 60
# The environment variable by which the processes of one run are found, workers included.
MARK = 'ZANT_MAP_TEST_MARK'
UNDER_ASAN = 'asan' in os.environ.get('LD_PRELOAD', '')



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


def shard_lines(texts, index, count):
    """(input's place among the inputs, line number in it from 1, the line without its
    line feed) of each line that shard index/count maps: those whose first byte lies in
    [T*index//count, T*(index+1)//count) of the inputs' texts, their T bytes taken one
    after another."""
    total = sum(len(text) for text in texts)
    low, high = total * index // count, total * (index + 1) // count
    owned, offset = [], 0
    for place, text in enumerate(texts):
        start, number = 0, 1
        while start < len(text):
            end = text.find(b'\n', start)
            end = len(text) if end < 0 else end
            if low <= offset + start < high:
                owned.append((place, number, text[start:end]))
            start, number = end + 1, number + 1
        offset += len(text)
    return owned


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
        """err is one line: zant-map's name, then expected_start (or what the compiled
        pattern expected_start matches)."""
        lines = err.decode().splitlines()
        self.assertEqual(1, len(lines), '%s: %r' % (case, err))
        prefix = 'zant-map: '
        if hasattr(expected_start, 'match'):
            matches = lines[0].startswith(prefix) and expected_start.match(lines[0], len(prefix))
        else:
            matches = lines[0].startswith(prefix + expected_start)
        self.assertTrue(matches, '%s: %r' % (case, err))


class ReferenceRun(unittest.TestCase):
    """Each test in a folder of its own, with a run of spills there and what one worker
    writes for it."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix='zant-map-test-')
        self.run_path = os.path.join(self.directory, 'run.jsonl')
        with open(self.run_path, 'wb') as run:
            run.write(generated_run(120))
        status, self.reference, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)

    def tearDown(self):
        shutil.rmtree(self.directory)


class DirectoryWithModules(Directory):
    """A folder of its own with a folder of Python modules on the runs' PYTHONPATH, the
    mapper that the others build on in it."""

    def setUp(self):
        Directory.setUp(self)
        self.modules = self.path('modules')
        os.mkdir(self.modules)
        self.environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [self.modules] + [os.environ['PYTHONPATH']] * ('PYTHONPATH' in os.environ)))
        self.add_module('pass_through')

    def add_module(self, name, fixture=None):
        """The module name in the folder: the mapper module fixture of tests/bin/mappers
        (by default the one of that name)."""
        shutil.copyfile(os.path.join(MAPPERS, (fixture or name) + '.py'),
                        os.path.join(self.modules, name + '.py'))


class RunUnderWay(DirectoryWithModules):
    """A run long enough to be under way when something gets in its way."""

    SPILLS = 3000

    def reference(self):
        status, out, err = run_zant_map(['--quiet', self.run_path])
        self.assertEqual(0, status, err)
        return out
