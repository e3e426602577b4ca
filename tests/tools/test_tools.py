"""The scripts of tools/: --help answered at once by each, with nothing built or installed;
a wrong argument refused in one line; tools/run-example's word that it is building, and
where; a configure that failed is done again, and a build made for another interpreter than
the one named is refused in one line naming both."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
CMAKE = os.environ.get('ZANT_TEST_CMAKE', 'cmake')
# Every program in tools/ (python-build.sh is sourced by the others, not run).
TOOLS = sorted(name for name in os.listdir(os.path.join(SOURCE, 'tools'))
               if os.access(os.path.join(SOURCE, 'tools', name), os.X_OK))
# Programs that building or installing would run; here each records its call instead.
RECORDED = ('cmake', 'ctest', 'make', 'apt-get', 'sudo', 'dpkg-query')


def on_path(program):
    """The program's path, found as the shell finds it."""
    for folder in os.environ['PATH'].split(os.pathsep):
        path = os.path.join(folder, program)
        if os.access(path, os.X_OK):
            return path
    raise AssertionError('no %s on the path' % program)

# A project that configures in no time: its configure fails where CHOICE is "bad", and it
# records the interpreter it is for as the real build does.
TINY_PROJECT = '''cmake_minimum_required(VERSION 3.18)
project(Tiny NONE)
set(CHOICE "" CACHE STRING "fails the configure when bad")
if(CHOICE STREQUAL "bad")
  message(FATAL_ERROR "a bad choice")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/python-interpreter" "%s\\n")
'''


def tool_environment(**settings):
    """The tools' environment: without the sanitizer runtime that a sanitized build
    preloads into the tests, which is for our code, not for cmake and the shell."""
    environment = dict((name, value) for name, value in os.environ.items()
                       if name not in ('LD_PRELOAD', 'ZANT_PYTHON', 'ZANT_BUILD_DIR'))
    environment.update(settings)
    return environment


def write_program(path, text):
    with open(path, 'w') as stream:
        stream.write(text)
    os.chmod(path, stat.S_IRWXU)


class ToolsTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-tools-')

    def tearDown(self):
        shutil.rmtree(self.work)

    def shell(self, script, root, expect_status=0):
        """Runs the bash script with tools/python-build.sh sourced and root set; its
        (standard output, standard error)."""
        command = ['bash', '-c', 'set -eu; root=%s; source %s; %s'
                   % (root, os.path.join(SOURCE, 'tools', 'python-build.sh'), script)]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True, cwd=self.work,
                                   env=tool_environment(PATH=os.path.dirname(CMAKE)
                                                        + os.pathsep + os.environ['PATH']))
        out, err = process.communicate()
        self.assertEqual(expect_status, process.returncode, '%s: %s%s' % (script, out, err))
        return out, err

    def faked(self):
        """(environment, file of the calls, build folder): an environment in which every
        program of RECORDED records its call in the file and fails."""
        fakes = os.path.join(self.work, 'fakes')
        os.mkdir(fakes)
        calls = os.path.join(self.work, 'calls')
        for program in RECORDED:
            write_program(os.path.join(fakes, program),
                          '#!/bin/sh\necho "%s $*" >> %s\nexit 1\n' % (program, calls))
        build = os.path.join(self.work, 'build')
        environment = tool_environment(PATH=fakes + os.pathsep + os.environ['PATH'],
                                       ZANT_BUILD_DIR=build)
        return environment, calls, build

    def run_tool(self, tool, arguments, environment):
        process = subprocess.Popen([os.path.join(SOURCE, 'tools', tool)] + arguments,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True, env=environment)
        out, err = process.communicate()
        return process.returncode, out, err

    def test_every_tool_is_known(self):
        self.assertEqual(['bench', 'fuzz', 'install-deps', 'install-slurm', 'lint',
                          'run-example', 'run-tests', 'setup', 'soak', 'test-cluster'], TOOLS)

    def test_help_builds_and_installs_nothing(self):
        environment, calls, build = self.faked()
        for tool in TOOLS:
            for option in ('--help', '-h'):
                path = os.path.join(SOURCE, 'tools', tool)
                process = subprocess.Popen([path, option], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, universal_newlines=True,
                                           env=environment)
                out, err = process.communicate()
                case = '%s %s: %s%s' % (tool, option, out, err)
                self.assertEqual(0, process.returncode, case)
                self.assertIn('tools/%s --help' % tool, out, case)
                self.assertFalse(out.startswith('#'), case)
                recorded = ''
                if os.path.exists(calls):
                    with open(calls) as stream:
                        recorded = stream.read()
                self.assertEqual('', recorded, case)
                self.assertFalse(os.path.exists(build), case)

    def test_a_wrong_argument_is_refused_in_one_line_with_nothing_built(self):
        environment, calls, build = self.faked()
        cases = [('soak', ['--hepl']), ('soak', ['ten']), ('soak', ['0']), ('soak', ['5', '6']),
                 ('fuzz', ['--time']), ('fuzz', ['--time', 'long']), ('fuzz', ['--hepl']),
                 ('install-deps', ['--hepl']), ('install-slurm', ['now']),
                 ('lint', ['--hepl']), ('lint', ['--base']), ('lint', ['no-such-file.py']),
                 ('run-example', ['--hepl']), ('run-example', ['--python']),
                 ('setup', ['--hepl']), ('test-cluster', ['--hepl']),
                 ('test-cluster', ['--folder']), ('test-cluster', ['--folder', '']),
                 ('test-cluster', ['--folder', 'a', 'b']), ('test-cluster', ['a'])]
        for tool, arguments in cases:
            case = '%s %s' % (tool, ' '.join(arguments))
            status, out, err = self.run_tool(tool, arguments, environment)
            self.assertEqual((2, ''), (status, out), '%s: %s' % (case, err))
            self.assertEqual(1, len(err.splitlines()), '%s: %r' % (case, err))
            self.assertTrue(err.startswith(tool + ': '), '%s: %r' % (case, err))
            self.assertFalse(os.path.exists(calls), case)
            self.assertFalse(os.path.exists(build), case)

    def test_run_example_says_where_it_builds_before_it_builds(self):
        # Here the set-up fails at once (its programs are fakes that fail): the word of the
        # build comes first, its log's end after.
        environment, calls, build = self.faked()
        status, out, err = self.run_tool('run-example', [], environment)
        lines = err.splitlines()
        self.assertEqual((1, ''), (status, out), err)
        self.assertEqual('run-example: installing what is missing and building in %s: the '
                         'first build takes a few minutes (output in %s)'
                         % (build, os.path.join(build, 'setup.log')), lines[0], err)
        self.assertEqual('run-example: the set-up failed; its whole output is in %s'
                         % os.path.join(build, 'setup.log'), lines[-1], err)
        with open(calls) as stream:
            self.assertIn('apt-get', stream.read())
        # Built once, the folder is brought up to date.
        write_program(os.path.join(build, 'Makefile'), '')
        status, out, err = self.run_tool('run-example', [], environment)
        self.assertEqual(1, status, err)
        self.assertEqual('run-example: bringing %s up to date (output in %s)'
                         % (build, os.path.join(build, 'setup.log')), err.splitlines()[0])

    def test_a_configure_that_failed_is_done_again_without_its_choice(self):
        project = os.path.join(self.work, 'project')
        os.mkdir(project)
        with open(os.path.join(project, 'CMakeLists.txt'), 'w') as stream:
            stream.write(TINY_PROJECT % sys.executable)
        build = os.path.join(self.work, 'build')
        self.shell('zant_configure %s "" -DCHOICE=bad' % build, project, expect_status=1)
        self.assertTrue(os.path.exists(os.path.join(build, 'CMakeCache.txt')))
        self.shell('zant_configure %s ""' % build, project)
        self.assertTrue(os.path.isfile(os.path.join(build, 'Makefile')))
        # Configured, it is left alone; and it names the interpreter it is for.
        _, err = self.shell('zant_configure %s "" -DCHOICE=bad; zant_say_python %s'
                            % (build, build), project)
        version = 'Python %d.%d' % sys.version_info[:2]
        self.assertIn('%s is built for %s (%s)' % (build, version, sys.executable), err)

    def test_a_build_for_another_interpreter_is_refused_in_one_line(self):
        build = os.path.join(self.work, 'build')
        os.mkdir(build)
        # An interpreter of another version, as far as the tools can tell.
        other = os.path.join(self.work, 'python9.1')
        write_program(other, '#!/bin/sh\nprintf 9.1\n')
        with open(os.path.join(build, 'python-interpreter'), 'w') as stream:
            stream.write(other + '\n')
        _, err = self.shell('zant_configure %s %s' % (build, sys.executable), SOURCE,
                            expect_status=1)
        self.assertEqual(1, len(err.splitlines()), err)
        self.assertIn('%s was built for Python 9.1 (%s), not for %s (Python %d.%d)'
                      % ((build, other, sys.executable) + sys.version_info[:2]), err)
        self.assertFalse(os.path.exists(os.path.join(build, 'CMakeCache.txt')), err)


# A checkout of the lint's own files, with code that passes it: a Python module, a test, and
# a C++ file whose old line (the second) clang-format would write otherwise.
LINT_FILES = ('tools/lint', '.pylintrc', '.clang-format', '.gitignore')
CLEAN_MODULE = '"""A module."""\n\n\ndef twice(value):\n    return 2 * value\n'
OLD_CPP = 'int Twice(int value) { return 2 * value; }\nint Thrice(int value) {  return 3*value; }\n'
# A module that reads a name nowhere defined, and one whose unpacked value goes unused:
# tools/lint refuses the second in the package and takes it in a test.
UNDEFINED_NAME = '"""A module."""\n\n\ndef twice(value):\n    return 2 * valeu\n'
UNUSED_VALUE = ('"""A module."""\n\n\ndef first(pair):\n    head, tail = pair\n'
                '    return head\n')


class CiRunTest(unittest.TestCase):
    """.ci/run, which removes the build folders and starts CI, does neither for --help or
    an argument it does not know. It runs here in a copy that holds it alone, a folder
    build/ beside it, and no program it would start on the path."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-ci-')
        os.mkdir(os.path.join(self.work, '.ci'))
        shutil.copy2(os.path.join(SOURCE, '.ci', 'run'), os.path.join(self.work, '.ci'))
        self.marker = os.path.join(self.work, 'build', 'marker')
        os.mkdir(os.path.dirname(self.marker))
        open(self.marker, 'w').close()
        self.calls = os.path.join(self.work, 'calls')
        self.fakes = os.path.join(self.work, 'fakes')
        os.mkdir(self.fakes)
        for program in RECORDED + ('pyenv', 'python3', 'rm'):
            write_program(os.path.join(self.fakes, program),
                          '#!/bin/sh\necho "%s $*" >> %s\nexit 1\n' % (program, self.calls))
        # What --help prints with, and what finds the copy's top: a .ci/run that went on
        # would work in the copy, with fakes.
        for program in ('sed', 'dirname'):
            os.symlink(on_path(program), os.path.join(self.fakes, program))

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_ci(self, *arguments):
        process = subprocess.Popen([on_path('bash'), os.path.join('.ci', 'run')] + list(arguments),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True, cwd=self.work,
                                   env=tool_environment(PATH=self.fakes))
        out, err = process.communicate()
        case = '%s: %s%s' % (' '.join(arguments), out, err)
        self.assertTrue(os.path.exists(self.marker), 'build/ removed by %s' % case)
        self.assertFalse(os.path.exists(self.calls), case)
        return process.returncode, out, err, case

    def test_help_prints_the_header_and_touches_nothing(self):
        for option in ('--help', '-h'):
            status, out, err, case = self.run_ci(option)
            self.assertEqual((0, ''), (status, err), case)
            self.assertIn('.ci/run --help', out, case)
            self.assertTrue(out.startswith('CI: builds from nothing'), case)

    def test_other_arguments_are_refused_in_one_line(self):
        for arguments in (['--hepl'], ['now'], ['--help', 'now']):
            status, out, err, case = self.run_ci(*arguments)
            self.assertEqual((2, ''), (status, out), case)
            self.assertEqual(1, len(err.splitlines()), case)
            self.assertTrue(err.startswith('.ci/run: '), case)


class LintTest(unittest.TestCase):
    """tools/lint on a small checkout: each finding fails it and is named, lines that no
    change touches are not checked against the C++ format, and the tree itself passes."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-lint-')
        os.mkdir(os.path.join(self.work, 'tools'))
        for name in LINT_FILES:
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(self.work, name))
        self.write('ZANT/tools.py', CLEAN_MODULE)
        self.write('tests/test_tools.py', CLEAN_MODULE)
        self.write('core/Twice.cc', OLD_CPP)
        self.git('init', '-q', '-b', 'main')
        self.git('add', '-A')
        self.git('-c', 'user.name=lint', '-c', 'user.email=lint@localhost', 'commit', '-q',
                 '-m', 'the code as it is')
        self.git('checkout', '-q', '-b', 'work')

    def tearDown(self):
        shutil.rmtree(self.work)

    def write(self, name, text):
        path = os.path.join(self.work, name)
        if not os.path.isdir(os.path.dirname(path)):
            os.makedirs(os.path.dirname(path))
        with open(path, 'w') as stream:
            stream.write(text)

    def git(self, *arguments):
        subprocess.check_call(('git',) + arguments, cwd=self.work, env=tool_environment())

    def lint(self, *arguments):
        process = subprocess.Popen([os.path.join(self.work, 'tools', 'lint')] + list(arguments),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   universal_newlines=True, env=tool_environment(),
                                   cwd=os.path.join(self.work, 'core'))
        out, _ = process.communicate()
        return process.returncode, out

    def test_findings_fail_and_are_named(self):
        # (what is changed: file and text, arguments, expected status, words of the report)
        cases = [
            ('nothing', None, [], 0, []),
            ('a name nowhere defined', ('ZANT/tools.py', UNDEFINED_NAME), [], 1,
             ['ZANT/tools.py:5', 'undefined-variable']),
            ('an unused value in the package', ('ZANT/tools.py', UNUSED_VALUE), [], 1,
             ['ZANT/tools.py:5', 'unused-variable']),
            ('an unused value in a test', ('tests/test_tools.py', UNUSED_VALUE), [], 0, []),
            ('a new Python file', ('ZANT/new.py', UNDEFINED_NAME), [], 1,
             ['ZANT/new.py:5', 'undefined-variable']),
            ('a line longer than 100 columns',
             ('ZANT/tools.py', CLEAN_MODULE + '#' * 101 + '\n'), [], 1,
             ['ZANT/tools.py:6', 'line-too-long']),
            ('a well-formed C++ line added', ('core/Twice.cc', OLD_CPP + 'int Half(int value) '
                                              '{ return value / 2; }\n'), [], 0, []),
            ('an ill-formed C++ line added', ('core/Twice.cc', OLD_CPP + 'int Half(int value) '
                                              '{ return value/2; }\n'), [], 1,
             ['core/Twice.cc:3', 'clang-format']),
            ('an ill-formed C++ line in a new file',
             ('core/Half.cc', 'int Half(int v){return v;}\n'), [], 1,
             ['core/Half.cc:1', 'clang-format']),
            ('an old C++ line, the file named from where it runs', None, ['Twice.cc'], 1,
             ['core/Twice.cc:2', 'clang-format']),
        ]
        # The build folders that README.md and docs/ make in the checkout, with what CMake
        # writes there: no file of the project.
        for folder in ('v1290-build', 'build-v1290', 'build-release'):
            cases += [
                ('an ill-formed C++ file in %s/' % folder,
                 ('%s/CMakeFiles/CompilerId.cpp' % folder, 'int Half(int v){return v;}\n'),
                 [], 0, []),
                ('a Python file with findings in %s/' % folder,
                 ('%s/generated.py' % folder, UNDEFINED_NAME), [], 0, [])]
        for case, change, arguments, expected, words in cases:
            self.git('checkout', '-q', '-f', 'work')
            self.git('clean', '-q', '-f', '-d')
            if change:
                self.write(*change)
            status, out = self.lint(*arguments)
            self.assertEqual(expected, status, '%s: %s' % (case, out))
            for word in words:
                self.assertIn(word, out, '%s: %s' % (case, out))
            if expected == 0:
                self.assertNotIn('core/Twice.cc:2', out, case)

    def test_the_base_sets_the_lines_checked(self):
        # On main itself, the last commit is checked; with --base, all since that commit.
        self.write('core/Twice.cc', OLD_CPP + 'int Half(int value) { return value/2; }\n')
        self.git('-c', 'user.name=lint', '-c', 'user.email=lint@localhost', 'commit', '-q',
                 '-a', '-m', 'an ill-formed line')
        self.git('checkout', '-q', '-B', 'main')
        for arguments, expected in (([], 1), (['--base', 'HEAD'], 0), (['--base', 'HEAD^'], 1)):
            status, out = self.lint(*arguments)
            self.assertEqual(expected, status, '%s: %s' % (arguments, out))
            self.assertNotIn('core/Twice.cc:2', out, arguments)

    def test_the_tree_passes(self):
        # Its Python whole, and the C++ lines of the changes not yet committed.
        process = subprocess.Popen([os.path.join(SOURCE, 'tools', 'lint'), '--base', 'HEAD'],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   universal_newlines=True, env=tool_environment())
        out, _ = process.communicate()
        self.assertEqual(0, process.returncode, out)


if __name__ == '__main__':
    unittest.main()
