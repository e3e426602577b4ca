"""The build backend of `pip install .` (packaging/), called as pip calls its hooks: an
interpreter older than the oldest that a wheel is built for (Python 2.7) is refused by
every hook, before any build, in one line that points to the CMake install."""
import os
import shutil
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
sys.path.insert(0, os.path.join(SOURCE, 'packaging'))
import zant_build_backend as backend  # pylint: disable=wrong-import-position

THIS = tuple(sys.version_info[:2])
# (hook, its call with the folder that pip gives it)
HOOKS = [
    ('get_requires_for_build_wheel', lambda folder: backend.get_requires_for_build_wheel()),
    ('prepare_metadata_for_build_wheel', backend.prepare_metadata_for_build_wheel),
    ('build_wheel', backend.build_wheel),
]


class BuildBackendTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-backend-')
        self.oldest = backend.OLDEST_PYTHON

    def tearDown(self):
        backend.OLDEST_PYTHON = self.oldest
        shutil.rmtree(self.work)

    def test_an_older_python_is_refused_by_every_hook_in_one_line(self):
        # Under Python 3 this interpreter stands for an older one: the oldest is put above it.
        if THIS >= self.oldest:
            backend.OLDEST_PYTHON = (THIS[0], THIS[1] + 1)
        for name, call in HOOKS:
            folder = tempfile.mkdtemp(dir=self.work)
            try:
                call(folder)
            except SystemExit as refusal:
                message = str(refusal.code)
            else:
                self.fail('%s: this Python %d.%d is taken' % ((name,) + THIS))
            self.assertEqual(1, len(message.splitlines()), '%s: %r' % (name, message))
            self.assertTrue(message.startswith('zant_build_backend: pip installs ZANT on '
                                               'Python %d.%d and later, not on this Python '
                                               '%d.%d; ' % (backend.OLDEST_PYTHON + THIS)),
                            '%s: %r' % (name, message))
            self.assertIn('install it with CMake', message, name)
            self.assertIn('cmake --install build --prefix PREFIX', message, name)
            self.assertEqual([], os.listdir(folder), '%s wrote before refusing' % name)

    @unittest.skipIf(THIS < backend.OLDEST_PYTHON, 'every hook refuses this Python')
    def test_a_python_it_builds_for_gets_its_metadata(self):
        self.assertEqual([], backend.get_requires_for_build_wheel())
        dist_info = backend.prepare_metadata_for_build_wheel(self.work)
        with open(os.path.join(self.work, dist_info, 'METADATA')) as metadata:
            self.assertIn('Requires-Python: >=%d.%d\n' % self.oldest, metadata.read())


if __name__ == '__main__':
    unittest.main()
