"""This build beside a build of the project for another Python (made here, without its
tests): each interpreter finds its own modules in a folder that holds both, a launcher run
with the interpreter of the other build refuses in one line naming both, and a mapper
module built for another Python is named in full with the Python it was built for."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from install_support import (EXPECTED, SOURCE, SPILLS, SharedWorkFolder, completed,
                             without_build)

BUILD = os.environ['ZANT_TEST_BUILD_DIR']
CMAKE = os.environ['ZANT_TEST_CMAKE']
OTHER_PYTHON = os.environ['ZANT_TEST_OTHER_PYTHON']
TOOLS = ('zant-map', 'zant-merge', 'zant-slurm')


def version_of(python):
    return subprocess.check_output(
        [python, '-c', 'import sys; print("Python %d.%d" % sys.version_info[:2])'],
        universal_newlines=True).strip()


THIS = (sys.executable, 'Python %d.%d' % sys.version_info[:2])
OTHER = (OTHER_PYTHON, version_of(OTHER_PYTHON))


def clean_environment(**settings):
    """No build, interpreter or path of the test's own, and no preloaded runtime (the other
    build is not sanitized)."""
    return without_build(**settings)


def run(command, env, expect_status=0):
    """(standard output, standard error) of command, which must exit expect_status."""
    return completed(command, expect_status, env=env)


class BuildsForTwoPythons(SharedWorkFolder):
    work_prefix = 'zant-interpreters-'

    @classmethod
    def prepare(cls):
        cls.other_build = os.path.join(cls.work, 'other-build')
        cls.prefix = os.path.join(cls.work, 'prefix')
        environment = clean_environment(CMAKE_BUILD_PARALLEL_LEVEL='4')
        run([CMAKE, '-S', SOURCE, '-B', cls.other_build, '-DZANT_PYTHON=' + OTHER_PYTHON,
             '-DZANT_BUILD_TESTS=OFF', '-DZANT_BUILD_BENCHMARKS=OFF',
             '-DCMAKE_BUILD_TYPE=Release'], environment)
        run([CMAKE, '--build', cls.other_build], environment)
        for build in (BUILD, cls.other_build):
            run([CMAKE, '--install', build, '--prefix', cls.prefix], environment)

    def builds(self):
        """(build, its interpreter, the other interpreter), both ways round."""
        return [(BUILD, THIS, OTHER), (self.other_build, OTHER, THIS)]

    def test_each_interpreter_finds_its_own_modules_in_the_shared_prefix(self):
        script = ('import json, sys, ZANT, _MapCppReconSetup, ROOT\n'
                  'print(ZANT.mappers())\n'
                  'for module in (_MapCppReconSetup, ROOT, ZANT.converter._converter):\n'
                  '    print(module.__file__)\n'
                  'result = ZANT.MapCppReconSetup().process(open(sys.argv[1]).readlines()[1])\n'
                  'print(len(ZANT.converter.json_repr(result)["recon_events"]))\n')
        environment = clean_environment(PYTHONPATH=os.path.join(self.prefix, 'python'))
        files = set()
        for python, version in (THIS, OTHER):
            out, _ = run([python, '-c', script, SPILLS], environment)
            lines = out.splitlines()
            self.assertEqual(["['MapCppReconSetup']", '5'], [lines[0], lines[-1]], version)
            for path in lines[1:-1]:
                self.assertTrue(path.startswith(self.prefix), path)
                files.add(path)
        self.assertEqual(6, len(files), 'each interpreter loaded files of its own: %s' % files)

    def test_installed_tools_run_with_either_interpreter(self):
        with open(EXPECTED) as expected:
            expected = expected.read()
        for python, version in (THIS, OTHER):
            out, _ = run([os.path.join(self.prefix, 'bin', 'zant-map'), '--quiet', SPILLS],
                         clean_environment(ZANT_PYTHON=python))
            self.assertEqual(expected, out, version)

    def test_launcher_run_with_the_other_interpreter_refuses_in_one_line(self):
        for build, (_, built_for), (python, version) in self.builds():
            for tool in TOOLS:
                _, err = run([os.path.join(SOURCE, 'bin', tool), '--help'],
                             clean_environment(ZANT_BUILD_DIR=build, ZANT_PYTHON=python),
                             expect_status=1)
                case = '%s on the build for %s: %r' % (tool, built_for, err)
                self.assertEqual(1, len(err.splitlines()), case)
                self.assertTrue(err.startswith(tool + ': '), case)
                self.assertIn('built for %s, not for this %s (%s)' % (built_for, version,
                                                                      python), case)

    def test_package_of_the_other_python_first_on_the_path_is_refused_naming_both(self):
        # The other build's python folder on PYTHONPATH, ahead of this build's (as a 2.7
        # prefix ahead of a venv's site-packages): the two ZANT folders make one package.
        # Python 3 would take the 2.7 converter module first and fail on a symbol of 2.7's
        # libpython; 2.7 passes over Python 3's tagged files and takes its own build.
        with open(EXPECTED) as expected:
            expected = expected.read()
        for build, (python, version), (_, other_version) in self.builds():
            other_build = self.other_build if build == BUILD else BUILD
            foreign = os.path.join(other_build, 'python')
            module_file = os.path.join(foreign, 'ZANT', '_converter.so')
            refusal = ('the ZANT package (%s) was built for %s, not for this %s (%s)'
                       % (module_file, other_version, version, python))
            path = os.pathsep.join([foreign, os.path.join(build, 'python')])
            runs = [
                ('import ZANT',
                 [python, '-c', 'import ZANT; print(ZANT.converter.string_repr({}))'],
                 clean_environment(PYTHONPATH=path), 'ImportError: ' + refusal,
                 '{"daq_event_type":"","spill_number":0}\n'),
                ('zant-map', [os.path.join(SOURCE, 'bin', 'zant-map'), '--quiet', SPILLS],
                 clean_environment(ZANT_BUILD_DIR=build, PYTHONPATH=foreign),
                 'zant-map: ' + refusal, expected),
            ]
            for what, command, environment, refused, taken in runs:
                process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, universal_newlines=True,
                                           env=environment)
                out, err = process.communicate()
                case = '%s under %s with the build for %s first: %r' % (what, version,
                                                                        other_version, err)
                if version == 'Python 2.7':
                    self.assertEqual((0, '', taken), (process.returncode, err, out), case)
                    continue
                self.assertEqual(1, process.returncode, case)
                self.assertEqual(refused, err.splitlines()[-1], case)
                self.assertNotIn('undefined symbol', err, case)
                if what == 'zant-map':
                    self.assertEqual(1, len(err.splitlines()), case)

    def test_mapper_module_of_the_other_python_is_named_in_full(self):
        # The other build's mapper module, first on the path: under Python 3 a 2.7 module's
        # plain .so is taken and refused by name; 2.7 passes over Python 3's tagged file
        # and loads its own build's.
        for build, (python, version), (_, other_version) in self.builds():
            other_build = self.other_build if build == BUILD else BUILD
            foreign = tempfile.mkdtemp(dir=self.work)
            for name in os.listdir(os.path.join(other_build, 'python')):
                if name.startswith('_MapCppReconSetup.'):
                    shutil.copy(os.path.join(other_build, 'python', name), foreign)
            shutil.copy(SPILLS, foreign)
            process = subprocess.Popen(
                [os.path.join(SOURCE, 'bin', 'zant-map'), '--quiet', SPILLS],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                env=clean_environment(ZANT_BUILD_DIR=build, PYTHONPATH=foreign))
            out, err = process.communicate()
            case = '%s with a mapper module of %s first: %r' % (version, other_version, err)
            if version == 'Python 2.7':
                self.assertEqual((0, ''), (process.returncode, err), case)
                continue
            self.assertEqual(1, process.returncode, case)
            self.assertEqual(1, len(err.splitlines()), case)
            module_file = os.path.join(foreign, '_MapCppReconSetup.so')
            self.assertIn('_MapCppReconSetup (%s) was built for %s, not for this %s'
                          % (module_file, other_version, version), case)


if __name__ == '__main__':
    unittest.main()
