"""The allocator that bin/zant-map preloads for its whole process (bin/zant-allocator.sh):
the choice, the switch that turns it off, a preload already there, and a bad choice."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ZANT_MAP = os.path.join(ROOT, 'bin', 'zant-map')
SNIPPET = os.path.join(ROOT, 'bin', 'zant-allocator.sh')
LIBRARIES = {'mimalloc': 'libmimalloc.so.2', 'jemalloc': 'libjemalloc.so.2'}
# What the launcher sets so that the run's processes keep the memory they free: jemalloc's
# settings, and glibc's.
ALLOCATOR_SETTINGS = ('MALLOC_CONF', 'MALLOC_TRIM_THRESHOLD_', 'MALLOC_TOP_PAD_',
                      'MALLOC_MMAP_THRESHOLD_')
JEMALLOC_KEEP_FREED = 'dirty_decay_ms:-1,muzzy_decay_ms:-1'
GLIBC_KEEP_FREED = {'MALLOC_TRIM_THRESHOLD_': '4294967296', 'MALLOC_TOP_PAD_': '67108864',
                    'MALLOC_MMAP_THRESHOLD_': '33554432'}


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
                       if key not in ('LD_PRELOAD', 'ZANT_ALLOCATOR') + ALLOCATOR_SETTINGS)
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
        self.settings_record = os.path.join(self.folder, 'settings')
        with open(self.python, 'w') as script:
            # The launcher's probe of a named interpreter (-E) is answered by this Python.
            script.write('#!/bin/sh\n'
                         'if [ "$1" = -E ]; then exec %s "$@"; fi\n'
                         'printf %%s "${LD_PRELOAD:-}" > %s\n' % (sys.executable, self.record))
            # Each allocator setting as NAME=VALUE, or NAME alone where it is unset.
            for name in ALLOCATOR_SETTINGS:
                script.write('printf "%%s\\n" "%s${%s+=$%s}" >> %s\n'
                             % (name, name, name, self.settings_record))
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

    def settings_at_start(self, **settings):
        """{name: value} of the allocator settings the interpreter started with, None for
        one that is unset."""
        self.started_with(**settings)
        found = {}
        with open(self.settings_record) as record:
            for line in record.read().splitlines():
                name, is_set, value = line.partition('=')
                found[name] = value if is_set else None
        os.remove(self.settings_record)
        return found

    def test_the_run_keeps_freed_memory_and_the_users_own_settings(self):
        unset = dict((name, None) for name in ALLOCATOR_SETTINGS)
        glibc = dict(unset, **GLIBC_KEEP_FREED)
        cases = [
            ({}, dict(unset, MALLOC_CONF=JEMALLOC_KEEP_FREED)),
            # The user's come after ours: where both name a setting, jemalloc takes the last.
            ({'MALLOC_CONF': 'narenas:2,dirty_decay_ms:5'},
             dict(unset, MALLOC_CONF=JEMALLOC_KEEP_FREED + ',narenas:2,dirty_decay_ms:5')),
            ({'ZANT_ALLOCATOR': 'off'}, glibc),
            ({'ZANT_ALLOCATOR': 'off', 'MALLOC_TOP_PAD_': '4096', 'MALLOC_CONF': 'narenas:2'},
             dict(glibc, MALLOC_TOP_PAD_='4096', MALLOC_CONF='narenas:2')),
            # Another preload brings its own allocator, and with it its own settings.
            ({'LD_PRELOAD': installed('libm.so.6')}, unset),
        ]
        if not installed(LIBRARIES['jemalloc']):  # the run is on glibc's malloc
            cases = [(settings, expected) for settings, expected in cases
                     if settings.get('ZANT_ALLOCATOR') == 'off']
        for settings, expected in cases:
            self.assertEqual(expected, self.settings_at_start(**settings), settings)


if __name__ == '__main__':
    unittest.main()
