"""The allocator that bin/zant-map preloads for its whole process (bin/zant-allocator.sh):
the choice, the switch that turns it off, a preload already there, and a bad choice."""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
SNIPPET = os.path.join(ROOT, 'bin', 'zant-allocator.sh')
LIBRARIES = {'mimalloc': 'libmimalloc.so.2', 'jemalloc': 'libjemalloc.so.2'}


def installed(name):
    """The path that the snippet should find for a library, or '' where it is absent."""
    machine = os.uname()[4]
    for folder in ('/usr/lib/%s-linux-gnu' % machine, '/usr/lib64', '/usr/lib', '/usr/local/lib'):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return ''


def clean_environment(**settings):
    """This environment without a preload (the sanitized run has one) nor a choice."""
    environment = dict((key, value) for key, value in os.environ.items()
                       if key not in ('LD_PRELOAD', 'ZANT_ALLOCATOR'))
    environment.update(settings)
    return environment


def preload_after_snippet(**settings):
    """(status, LD_PRELOAD, stderr) after the snippet ran in a shell with these settings."""
    script = 'source "$1" && zant_preload_allocator && printf %s "${LD_PRELOAD:-}"'
    process = subprocess.Popen(['bash', '-c', script, 'bash', SNIPPET],
                               env=clean_environment(**settings),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    return process.returncode, out.decode(), err.decode()


class Choice(unittest.TestCase):

    def test_each_setting_gives_its_preload(self):
        preloaded = installed('libm.so.6')  # stands for a profiler's library
        self.assertTrue(preloaded, 'no libm.so.6 to preload')
        cases = [
            ({}, installed(LIBRARIES['jemalloc'])),
            ({'ZANT_ALLOCATOR': 'mimalloc'}, installed(LIBRARIES['mimalloc'])),
            ({'ZANT_ALLOCATOR': 'jemalloc'}, installed(LIBRARIES['jemalloc'])),
            ({'ZANT_ALLOCATOR': 'off'}, ''),
            ({'LD_PRELOAD': preloaded}, preloaded),
            ({'LD_PRELOAD': preloaded, 'ZANT_ALLOCATOR': 'jemalloc'}, preloaded),
        ]
        for settings, expected in cases:
            status, preload, err = preload_after_snippet(**settings)
            self.assertEqual((0, expected, ''), (status, preload, err), settings)

    def test_an_unknown_choice_is_refused(self):
        status, preload, err = preload_after_snippet(ZANT_ALLOCATOR='tcmalloc')
        self.assertNotEqual(0, status)
        self.assertIn('ZANT_ALLOCATOR=tcmalloc', err)
        self.assertEqual('', preload)


class Launcher(unittest.TestCase):
    """bin/zant-map sets the preload before the interpreter starts: a stand-in interpreter
    records what it was started with."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='zant-allocator-')
        self.record = os.path.join(self.folder, 'preload')
        self.python = os.path.join(self.folder, 'python')
        with open(self.python, 'w') as script:
            script.write('#!/bin/sh\nprintf %%s "${LD_PRELOAD:-}" > %s\n' % self.record)
        os.chmod(self.python, 0o755)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def started_with(self, **settings):
        environment = clean_environment(ZANT_PYTHON=self.python, **settings)
        process = subprocess.Popen([ZANT_MAP, '--quiet', '-'], env=environment,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        _, err = process.communicate(b'')
        self.assertEqual(0, process.returncode, err)
        with open(self.record) as record:
            return record.read()

    def test_the_interpreter_starts_with_the_allocator_or_without_when_off(self):
        self.assertEqual(installed(LIBRARIES['jemalloc']), self.started_with())
        self.assertEqual('', self.started_with(ZANT_ALLOCATOR='off'))


if __name__ == '__main__':
    unittest.main()
