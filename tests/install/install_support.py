"""What the install tests share: the checkout's example files, running a command that must
succeed, the dynamic entries of a binary, an environment that knows nothing of the build
under test, and a temporary folder that the cases of a class share."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
SPILLS = os.path.join(SOURCE, 'examples', 'spills.jsonl')
EXPECTED = os.path.join(SOURCE, 'tests', 'data', 'example-output.expected.jsonl')

# What names the build, its interpreter and its path, and the sanitizer runtime that a
# sanitized build preloads into its tests (for our code, not for what an install runs).
BUILD_VARIABLES = ('PYTHONPATH', 'ZANT_BUILD_DIR', 'ZANT_PYTHON', 'LD_PRELOAD')


def completed(command, expect_status=0, **kwargs):
    """(standard output, standard error) of command, or AssertionError with both where it
    exits with another status than expect_status."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, **kwargs)
    out, err = process.communicate()
    if process.returncode != expect_status:
        raise AssertionError('%s exited %d, not %d:\n%s%s' % (' '.join(command),
                             process.returncode, expect_status, out, err))
    return out, err


def run(command, **kwargs):
    """The standard output of command, which must succeed."""
    return completed(command, **kwargs)[0]


def dynamic_entries(path, tag):
    """The values of the dynamic section's entries `tag` (SONAME, RUNPATH, ...) of path."""
    output = subprocess.check_output([os.environ.get('ZANT_OBJDUMP', 'objdump'), '-p',
                                      path]).decode('ascii')
    return re.findall(r'^\s*%s\s+(\S+)' % tag, output, re.MULTILINE)


def without_build(dropped=BUILD_VARIABLES, **settings):
    """This environment without the variables dropped, with settings added."""
    environment = dict((name, value) for name, value in os.environ.items()
                       if name not in dropped)
    environment.update(settings)
    return environment


class SharedWorkFolder(unittest.TestCase):
    """Cases that share one temporary folder, cls.work, which `prepare` fills before the
    first case (an install, a venv). The folder goes after the last case, and at once where
    `prepare` fails."""
    work_prefix = 'zant-'

    @classmethod
    def prepare(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix=cls.work_prefix)
        try:
            cls.prepare()
        except BaseException:
            shutil.rmtree(cls.work)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)
