"""What the install tests share: the checkout's example files, running a command that must
succeed, the dynamic entries of a binary, an environment that knows nothing of the build
under test, and a temporary folder that the cases of a class share."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
SPILLS = os.path.join(SOURCE, 'examples', 'spills.jsonl')
EXAMPLE = os.path.join(SOURCE, 'examples', 'v1290-hit-count')
EXPECTED = os.path.join(SOURCE, 'tests', 'data', 'example-output.expected.jsonl')

# argv: a spill file. Runs its second spill through the mapper's module alone, before
# anything imports the package, and prints the result's type and the file of the ROOT that
# the C++ imported for its proxy.
MAPPER_BEFORE_PACKAGE_SCRIPT = ('import sys, _MapCppReconSetup\n'
                                'mapper = _MapCppReconSetup.MapCppReconSetup()\n'
                                'mapper.birth("{}")\n'
                                'result = mapper.process(open(sys.argv[1]).readlines()[1])\n'
                                'print(type(result).__name__)\n'
                                'print(sys.modules["ROOT"].__file__)\n')

# argv: a spill file. Runs every spill through the chain of both mappers, each result, a
# proxy, handed on to the next as it is, and prints each spill's text.
MAPPER_CHAIN_SCRIPT = ('import sys, ZANT\n'
                       'chain = [ZANT.MapCppReconSetup(), ZANT.MapCppV1290HitCount()]\n'
                       'for mapper in chain:\n'
                       '    mapper.birth("{}")\n'
                       'for line in open(sys.argv[1]):\n'
                       '    data = line\n'
                       '    for mapper in chain:\n'
                       '        data = mapper.process(data)\n'
                       '    print(ZANT.converter.string_repr(data))\n'
                       'for mapper in chain:\n'
                       '    mapper.death()\n')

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


def check_hit_counts(test, out, member='v1290_hit_count'):
    """out holds a result line for each example spill, in order, whose recon events each
    carry its trigger's V1290 hit count under member (the example mapper's work)."""
    with open(SPILLS) as spills:
        lines = spills.read().splitlines()
    outputs = [json.loads(line) for line in out.splitlines()]
    test.assertEqual(len(lines), len(outputs))
    counted = 0
    for line, result in zip(lines, outputs):
        try:
            given = json.loads(line)
        except ValueError:  # a malformed line: an error spill, passed through
            given = {}
        if given.get('daq_event_type') != 'physics_event' or not given.get('daq_data'):
            test.assertNotIn(member, json.dumps(result), line)
            continue
        hits = [len(trigger['V1290']) for trigger in given['daq_data']['trigger']]
        test.assertEqual(hits, [event[member] for event in result['recon_events']], line)
        counted += len(hits)
    test.assertGreater(counted, 0, 'no physics spill in ' + SPILLS)
