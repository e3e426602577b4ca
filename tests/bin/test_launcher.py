"""What bin/'s tools share before the interpreter starts (bin/zant-launch.sh): an
interpreter that ZANT_PYTHON names, or that the build records, which cannot run is refused
in one line naming it; a folder for standard input, with which Python cannot start, stops
only a run that reads standard input, refused by name."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOLS = ('zant-map', 'zant-merge', 'zant-slurm')
EXAMPLE = os.path.join(ROOT, 'examples', 'spills.jsonl')


def run(command, stdin=None, **settings):
    """(status, standard output, standard error) of command, with settings added to the
    environment (a value of None drops the variable)."""
    environment = dict(os.environ)
    for name, value in settings.items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    process = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, universal_newlines=True,
                               env=environment)
    out, err = process.communicate()
    return process.returncode, out, err


def tool(name):
    return os.path.join(ROOT, 'bin', name)


class Interpreters(unittest.TestCase):
    """The refusals come from the launcher's shell, before any code of ours runs: they are
    run without the runtime that a sanitized build preloads, under which the shell would
    add a report of its own leaks at exit."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-launcher-')

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_an_interpreter_that_cannot_run_is_refused_in_one_line(self):
        not_executable = os.path.join(self.work, 'python')
        with open(not_executable, 'w') as stream:
            stream.write('#!/bin/sh\n')
        no_program = ("%s: ZANT_PYTHON=%s names no program that can be run; name the "
                      "Python interpreter to run, or unset ZANT_PYTHON for the build's\n")
        no_python = ("%s: ZANT_PYTHON=%s does not run as a Python interpreter; name one, or "
                     "unset ZANT_PYTHON for the build's\n")
        # (ZANT_PYTHON, the line that refuses it)
        cases = [('/nonexistent', no_program), ('zant-no-such-python', no_program),
                 (not_executable, no_program), ('/bin/false', no_python),
                 ('/bin/true', no_python),
                 (sys.executable + ' -c 1', no_program)]
        for name in TOOLS:
            for python, refusal in cases:
                status, out, err = run([tool(name), '--help'], ZANT_PYTHON=python,
                                       LD_PRELOAD=None)
                self.assertEqual((1, '', refusal % (name, python)), (status, out, err),
                                 '%s with ZANT_PYTHON=%s' % (name, python))
            # The interpreter of the tests, named, is taken.
            status, out, err = run([tool(name), '--help'], ZANT_PYTHON=sys.executable)
            self.assertEqual((0, ''), (status, err), name)
            self.assertIn('usage: %s' % name, out, name)

    def test_the_builds_own_interpreter_gone_is_refused_in_one_line(self):
        build = os.path.join(self.work, 'build')
        os.makedirs(os.path.join(build, 'python', 'ZANT'))
        gone = os.path.join(self.work, 'gone', 'python3')
        with open(os.path.join(build, 'python-interpreter'), 'w') as record:
            record.write(gone + '\n')
        for name in TOOLS:
            status, out, err = run([tool(name), '--help'], ZANT_BUILD_DIR=build,
                                   ZANT_PYTHON=None, LD_PRELOAD=None)
            case = '%s: %r' % (name, err)
            self.assertEqual((1, ''), (status, out), case)
            self.assertEqual('%s: %s, the interpreter that %s was built for, is missing or '
                             'cannot run; build again (tools/setup) or name another with '
                             'ZANT_PYTHON\n' % (name, gone, build), err, case)


class StandardInputThatIsAFolder(unittest.TestCase):

    def run_with_a_folder_on_standard_input(self, command):
        folder = os.open(os.sep, os.O_RDONLY)
        try:
            return run(command, stdin=folder)
        finally:
            os.close(folder)

    def test_only_a_run_that_reads_standard_input_is_stopped(self):
        status, expected, err = run([tool('zant-map'), '--quiet', EXAMPLE])
        self.assertEqual(0, status, err)
        refusal = ('zant-map: cannot read -: standard input is a directory; name the file '
                   'to read, or redirect it from a file\n')
        # (arguments, the status, standard output, standard error)
        cases = [
            (['--quiet', EXAMPLE], 0, expected, ''),
            (['--quiet', '-'], 1, '', refusal),
            (['--quiet', EXAMPLE, '-'], 1, '', refusal),  # before any work
            (['--quiet', '--workers', '2', '-', EXAMPLE], 1, '', refusal),
        ]
        for args, expected_status, expected_out, expected_err in cases:
            status, out, err = self.run_with_a_folder_on_standard_input(
                [tool('zant-map')] + args)
            self.assertEqual((expected_status, expected_out, expected_err), (status, out, err),
                             ' '.join(args))
        for name in ('zant-merge', 'zant-slurm'):
            status, out, err = self.run_with_a_folder_on_standard_input([tool(name), '--help'])
            self.assertEqual((0, ''), (status, err), name)
            self.assertIn('usage: %s' % name, out, name)


if __name__ == '__main__':
    unittest.main()
