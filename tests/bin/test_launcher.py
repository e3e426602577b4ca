"""What bin/'s tools share before the interpreter starts (bin/zant-launch.sh): an
interpreter that ZANT_PYTHON names, or that the build records, which cannot run is refused
in one line naming it; the build that a tool runs, build/, ZANT_BUILD_DIR's, or the
build-pyX.Y/ made for the interpreter that ZANT_PYTHON names; a folder for standard input,
with which Python cannot start, stops only a run that reads standard input, refused by
name."""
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


# The module that each tool runs, faked in the builds that BuildChoice makes: it writes the
# folder of the build it was imported from.
TOOL_MODULES = {'zant-map': 'map_driver', 'zant-merge': 'merge', 'zant-slurm': 'slurm'}
FAKE_TOOL_MODULE = '''import os
import sys


def main():
    here = os.path.abspath(__file__)
    sys.stdout.write(os.path.dirname(os.path.dirname(os.path.dirname(here))) + '\\n')
    return 0
'''
VERSION = '%d.%d' % sys.version_info[:2]
# A build for a Python that is nowhere here: its recorded interpreter is never started.
OTHER_PYTHON = '/opt/python9.9/bin/python9.9'
OTHER_SUFFIX = '.cpython-99-x86_64-linux-gnu.so'


def extension_suffix():
    """The suffix under which this interpreter imports an extension module first, found
    otherwise than the launcher finds it."""
    try:
        from importlib.machinery import EXTENSION_SUFFIXES
        return EXTENSION_SUFFIXES[0]
    except ImportError:  # Python 2.7
        import imp
        return [suffix for suffix, _, kind in imp.get_suffixes() if kind == imp.C_EXTENSION][0]


class BuildChoice(unittest.TestCase):
    """The build a tool runs, in a checkout of its own (bin/ copied, builds faked: a build is
    the interpreter it records and the package's extension module under that interpreter's
    suffix), with ZANT_PYTHON naming this interpreter through a program that counts its
    starts: the one start that tells its version is made only where ZANT_PYTHON names
    another interpreter than the build's own."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant launcher ')  # a blank in every path
        self.checkout = os.path.join(self.work, 'checkout')
        shutil.copytree(os.path.join(ROOT, 'bin'), os.path.join(self.checkout, 'bin'),
                        symlinks=True)
        self.starts = os.path.join(self.work, 'starts')
        self.python = os.path.join(self.work, 'counted python')
        with open(self.python, 'w') as stream:
            stream.write("#!/bin/sh\necho start >> '%s'\nexec '%s' \"$@\"\n"
                         % (self.starts, sys.executable))
        os.chmod(self.python, 0o755)

    def tearDown(self):
        shutil.rmtree(self.work)

    def make_build(self, folder, interpreter, suffix, record='python-interpreter'):
        package = os.path.join(folder, 'python', 'ZANT')
        os.makedirs(package)
        if not os.path.isdir(os.path.dirname(os.path.join(folder, record))):
            os.makedirs(os.path.dirname(os.path.join(folder, record)))
        with open(os.path.join(folder, record), 'w') as stream:
            stream.write(interpreter + '\n')
        for name, text in [('__init__', ''), ('_converter', None)] + [
                (module, FAKE_TOOL_MODULE) for module in TOOL_MODULES.values()]:
            with open(os.path.join(package, name + (suffix if text is None else '.py')),
                      'w') as stream:
                stream.write(text or '')

    def run_tools(self, root, **settings):
        """For each tool: (status, standard output, standard error, starts of the counted
        interpreter)."""
        environment = dict(dict.fromkeys(('ZANT_BUILD_DIR', 'PYTHONPATH', 'LD_PRELOAD')),
                           ZANT_PYTHON=self.python)
        environment.update(settings)
        results = {}
        for name in TOOLS:
            if os.path.exists(self.starts):
                os.unlink(self.starts)
            status, out, err = run([os.path.join(root, 'bin', name), '--help'], **environment)
            starts = 0
            if os.path.exists(self.starts):
                with open(self.starts) as stream:
                    starts = len(stream.read().splitlines())
            results[name] = (status, out, err, starts)
        return results

    def test_the_build_run_for_each_choice(self):
        build = os.path.join(self.checkout, 'build')
        own = os.path.join(self.checkout, 'build-py' + VERSION)
        here = extension_suffix()
        not_for_it = ("%%s: %s is built for %s, not for ZANT_PYTHON=%s (Python %s), and %s "
                      "holds no build for it; make one with tools/setup --python %s, or unset "
                      "ZANT_PYTHON for the build's\n"
                      % (build, OTHER_PYTHON, self.python, VERSION, own, self.python))
        no_build = ('%%s: no build for ZANT_PYTHON=%s (Python %s) in %s or %s; make one with '
                    'tools/setup --python %s\n' % (self.python, VERSION, build, own, self.python))
        # (case, builds: folder -> (its interpreter, its suffix), settings, the build run or
        # the refusal, starts of the counted interpreter)
        cases = [
            ('build/ for another Python: build-pyX.Y', {build: (OTHER_PYTHON, OTHER_SUFFIX),
                                                         own: (sys.executable, here)},
             {}, own, 2),
            ('ZANT_BUILD_DIR wins', {build: (OTHER_PYTHON, OTHER_SUFFIX),
                                     own: (sys.executable, here)},
             {'ZANT_BUILD_DIR': build}, build, 2),
            ('no build-pyX.Y', {build: (OTHER_PYTHON, OTHER_SUFFIX)}, {}, not_for_it, 1),
            ('a build-pyX.Y for another Python', {build: (OTHER_PYTHON, OTHER_SUFFIX),
                                                   own: (OTHER_PYTHON, OTHER_SUFFIX)},
             {}, not_for_it, 1),
            ('no build/: build-pyX.Y', {own: (sys.executable, here)}, {}, own, 2),
            ('no build at all', {}, {}, no_build, 1),
            # Named as build/ records it: taken as build/'s, without a start to ask it.
            ("build/'s own interpreter", {build: (self.python, here),
                                          own: (sys.executable, here)}, {}, build, 1),
            ("build/'s, unset", {build: (self.python, here), own: (sys.executable, here)},
             {'ZANT_PYTHON': None}, build, 1),
            # Named otherwise than build/ records it, the same Python: build/ is made for it.
            ('build/ for it by another name', {build: (sys.executable, here),
                                               own: (OTHER_PYTHON, OTHER_SUFFIX)},
             {}, build, 2),
        ]
        for case, builds, settings, expected, starts in cases:
            for folder, (interpreter, suffix) in builds.items():
                self.make_build(folder, interpreter, suffix)
            for name, (status, out, err, counted) in self.run_tools(self.checkout,
                                                                   **settings).items():
                said = '%s, %s: %r' % (case, name, err)
                if expected.endswith('\n'):  # a refusal
                    self.assertEqual((1, '', expected % name), (status, out, err), said)
                else:
                    self.assertEqual((0, expected + '\n', ''), (status, out, err), said)
                self.assertEqual(starts, counted, said)
            for folder in builds:
                shutil.rmtree(folder)

    def test_an_installed_prefix_runs_its_own_build_whatever_interpreter_is_named(self):
        # A prefix is its own build, for the interpreter of its share/zant/: a build-pyX.Y
        # beside its bin/ is no build of it.
        self.make_build(self.checkout, OTHER_PYTHON, OTHER_SUFFIX,
                        record=os.path.join('share', 'zant', 'python-interpreter'))
        self.make_build(os.path.join(self.checkout, 'build-py' + VERSION), sys.executable,
                        extension_suffix())
        for name, (status, out, err, counted) in self.run_tools(self.checkout).items():
            self.assertEqual((0, self.checkout + '\n', '', 2), (status, out, err, counted), name)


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
