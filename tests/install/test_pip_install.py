"""pip install of the checkout into a fresh venv, offline and without build isolation, then
everything from the venv alone: the console scripts on the venv's PATH, run from a folder
that holds nothing of ZANT, give the example run's expected output, and the modules find
their libraries inside the venv; a mapper built against the venv's CMake package runs in
its zant-map; the stand-in ROOT stays behind a real one. Then the source distribution and
the wheel that `python -m build` makes from it, an editable install that sees an edit at
once, and this build installed with CMake into a venv's prefix."""
import glob
import importlib.machinery
import json
import os
import re
import shutil
import sys
import tarfile
import tempfile
import unittest

from install_support import (BUILD_VARIABLES, EXAMPLE, EXPECTED, MAPPER_BEFORE_PACKAGE_SCRIPT,
                             SOURCE, SPILLS, SharedWorkFolder, check_hit_counts, completed,
                             dynamic_entries, run, without_build)

SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]


def venv_environment(venv, dropped=BUILD_VARIABLES):
    """A shell's environment once the venv is active: its bin/ first on PATH; nothing of
    the build (no PYTHONPATH, no build or interpreter named, no preloaded runtime, unless
    `dropped` keeps it)."""
    return without_build(dropped=dropped + ('PYTHONHOME',), VIRTUAL_ENV=venv,
                         PATH=os.path.join(venv, 'bin') + os.pathsep + os.environ['PATH'])


CMAKE = os.environ.get('ZANT_TEST_CMAKE', 'cmake')


class VenvCases(SharedWorkFolder):
    """Cases that share a fresh venv (cls.venv, without the system's packages unless
    system_packages) and a folder that holds nothing of ZANT (cls.elsewhere) to run in."""
    system_packages = False

    @classmethod
    def make_venv(cls):
        cls.venv = os.path.join(cls.work, 'venv')
        cls.elsewhere = os.path.join(cls.work, 'elsewhere')
        os.mkdir(cls.elsewhere)
        run([sys.executable, '-m', 'venv', cls.venv]
            + (['--system-site-packages'] if cls.system_packages else []))
        cls.environment = venv_environment(cls.venv)
        cls.environment.setdefault('CMAKE_BUILD_PARALLEL_LEVEL', '4')
        cls.environment['CMAKE'] = CMAKE

    @classmethod
    def pip(cls, *args):
        run([os.path.join(cls.venv, 'bin', 'pip'), 'install', '--no-build-isolation',
             '--no-index', '--quiet'] + list(args), cwd=cls.elsewhere, env=cls.environment)

    def in_venv(self, *args, **kwargs):
        return run(list(args), cwd=self.elsewhere, env=self.environment, **kwargs)

    def assert_example_output(self, *arguments):
        with open(EXPECTED) as expected:
            self.assertEqual(expected.read(),
                             self.in_venv('zant-map', '--quiet', SPILLS, *arguments))


class PipInstalledVenv(VenvCases):
    work_prefix = 'zant-pip-'
    # Setuptools and wheel come from the system, as pip's --no-build-isolation expects;
    # the backend needs neither.
    system_packages = True

    @classmethod
    def prepare(cls):
        cls.make_venv()
        cls.pip(SOURCE)

    def test_console_scripts_on_path_give_the_example_output(self):
        out = self.in_venv('zant-map', '--quiet', SPILLS)
        with open(EXPECTED) as expected:
            self.assertEqual(expected.read(), out)
        with open(os.path.join(self.elsewhere, 'spills.jsonl'), 'w') as copy:
            with open(SPILLS) as spills:
                copy.write(spills.read())
        self.assertEqual(out, self.in_venv('zant-map', '--quiet', '--workers', '2',
                                           'spills.jsonl'))
        for tool in ('zant-merge', 'zant-slurm'):
            self.assertIn('usage', self.in_venv(tool, '--help'), tool)
        for tool in ('zant-map', 'zant-merge', 'zant-slurm'):
            found = self.in_venv('sh', '-c', 'command -v ' + tool).strip()
            self.assertEqual(os.path.join(self.venv, 'bin', tool), found, tool)

    def test_the_metadata_describes_the_package_with_the_readme(self):
        out = self.in_venv('python', '-c',
                           'import json, importlib.metadata as found\n'
                           'meta = found.metadata("zant")\n'
                           'print(json.dumps([meta["Version"], meta["Description-Content-Type"],\n'
                           '                  meta.get_all("Classifier"), meta.get_payload()]))\n')
        version, content_type, classifiers, description = json.loads(out)
        with open(os.path.join(SOURCE, 'VERSION')) as stream:
            self.assertEqual(stream.read().strip(), version)
        self.assertEqual('text/markdown; charset=UTF-8', content_type)
        with open(os.path.join(SOURCE, 'README.md'), 'rb') as stream:
            self.assertEqual(stream.read().decode('utf-8'), description)
        for classifier in ('Programming Language :: Python :: 3',
                           'Operating System :: POSIX :: Linux'):
            self.assertIn(classifier, classifiers)
        self.assertTrue(all(len(item.split(' :: ')) >= 2 for item in classifiers), classifiers)

    def test_modules_and_libraries_live_in_the_venv(self):
        out = self.in_venv('python', '-c',
                           'import ZANT, ROOT, _MapCppReconSetup\n'
                           'print(ZANT.mappers())\n'
                           'for module in (ZANT, ZANT.converter, ZANT._converter, ROOT,\n'
                           '               _MapCppReconSetup):\n'
                           '    print(module.__file__)\n')
        lines = out.splitlines()
        self.assertEqual("['MapCppReconSetup']", lines[0])
        site = os.path.dirname(os.path.dirname(lines[1]))
        self.assertTrue(site.startswith(self.venv + os.sep), site)
        for path in lines[1:]:
            self.assertTrue(path.startswith(site + os.sep), path)
        for path in lines[3:]:
            self.assertTrue(path.endswith(SUFFIX), path)
        # The libraries are found from each module's own folder, never from the build.
        for path in lines[3:]:
            depth = os.path.relpath(os.path.dirname(path), site).count(os.sep) + 1
            if os.path.dirname(path) == site:
                depth = 0
            self.assertEqual(['$ORIGIN/' + '../' * depth + 'ZANT.libs'],
                             dynamic_entries(path, 'RUNPATH'), path)
        # The stand-in ROOT lies inside the package, never beside it in the site folder.
        self.assertEqual(os.path.join(site, 'ZANT', '_root'), os.path.dirname(lines[4]))
        self.assertEqual([], glob.glob(os.path.join(site, 'ROOT*')))

    def test_a_real_looking_root_earlier_on_the_path_stays_in_charge(self):
        real = os.path.join(self.work, 'real-root')
        os.makedirs(os.path.join(real, 'ROOT'))
        with open(os.path.join(real, 'ROOT', '__init__.py'), 'w') as stream:
            stream.write('"""A ROOT of its own."""\ngROOT = object()\n')
        script = ('import sys, ZANT, ROOT\n'
                  'print(ROOT.__file__)\n'
                  'print(hasattr(ROOT, "gROOT"))\n'
                  'print(any(folder.endswith("_root") for folder in sys.path))\n'
                  'mapper = ZANT.MapCppReconSetup()\n'
                  'mapper.birth("{}")\n'
                  'result = mapper.process(open(sys.argv[1]).readlines()[1])\n'
                  'print(sys.modules["ROOT"] is ROOT)\n'
                  'print(len(ZANT.converter.json_repr(result)["recon_events"]))\n')
        # Before the venv's site folder (PYTHONPATH), and after it, as a ROOT of the
        # system's site folder is in a venv that sees the system's packages.
        ways = (('PYTHONPATH', script, dict(PYTHONPATH=real)),
                ('after the site folder', 'import sys; sys.path.append(%r)\n' % real + script,
                 {}))
        for way, code, settings in ways:
            out = run(['python', '-c', code, SPILLS], cwd=self.elsewhere,
                      env=dict(self.environment, **settings))
            self.assertEqual([os.path.join(real, 'ROOT', '__init__.py'), 'True', 'False',
                              'True', '5'], out.splitlines(), way)
        # The tool's output is the same beside it.
        with open(EXPECTED) as expected:
            self.assertEqual(expected.read(), run(['zant-map', '--quiet', SPILLS],
                                                  cwd=self.elsewhere,
                                                  env=dict(self.environment,
                                                           PYTHONPATH=real)))

    def test_a_mapper_module_used_before_the_package_finds_the_stand_in_root(self):
        # The C++ imports ROOT by name for the proxy it returns; the package, which puts
        # its stand-in on the path, has not been imported by anyone yet.
        out = self.in_venv('python', '-c', MAPPER_BEFORE_PACKAGE_SCRIPT, SPILLS)
        proxy_type, root_file = out.splitlines()
        self.assertEqual('ObjectProxy', proxy_type)
        self.assertEqual('_root', os.path.basename(os.path.dirname(root_file)))

    def test_a_mapper_built_from_the_cmakedir_runs_in_the_venvs_zant_map(self):
        cmakedir = self.in_venv('python', '-m', 'ZANT', '--cmakedir').strip()
        prefix = self.in_venv('python', '-m', 'ZANT', '--prefix').strip()
        self.assertTrue(os.path.isfile(os.path.join(cmakedir, 'ZANTConfig.cmake')), cmakedir)
        self.assertTrue(cmakedir.startswith(self.venv + os.sep), cmakedir)
        include = self.in_venv('python', '-m', 'ZANT', '--includedir').strip()
        self.assertTrue(os.path.isfile(os.path.join(include, 'pyedge', 'framework',
                                                    'MapBase.hh')), include)
        chain = ['zant-map', '--quiet', '--mapper', 'ZANT.MapCppReconSetup', '--mapper',
                 'ZANT.MapCppV1290HitCount', SPILLS]
        for way, argument in (('CMAKE_PREFIX_PATH', '-DCMAKE_PREFIX_PATH=' + cmakedir),
                              ('ZANT_DIR', '-DZANT_DIR=' + cmakedir)):
            build = os.path.join(self.work, 'mapper-' + way)
            run([CMAKE, '-S', EXAMPLE, '-B', build, argument], cwd=self.elsewhere,
                env=self.environment)
            run([CMAKE, '--build', build], cwd=self.elsewhere, env=self.environment)
            run([CMAKE, '--install', build, '--prefix', prefix], cwd=self.elsewhere,
                env=self.environment)
            try:
                check_hit_counts(self, self.in_venv(*chain))
            finally:
                # The other cases see the venv's own mappers alone.
                with open(os.path.join(build, 'install_manifest.txt')) as manifest:
                    for path in manifest.read().splitlines():
                        os.remove(path)

    def test_the_cmake_package_refuses_another_python_in_one_line(self):
        # All that the package asks of the project's interpreter is its version.
        other = os.path.join(self.work, 'python2.7')
        with open(other, 'w') as stream:
            stream.write('#!/bin/sh\nprintf 2.7\n')
        os.chmod(other, 0o755)
        cmakedir = self.in_venv('python', '-m', 'ZANT', '--cmakedir').strip()
        _, err = completed([CMAKE, '-S', EXAMPLE, '-B', os.path.join(self.work, 'refused'),
                            '-DZANT_DIR=' + cmakedir, '-DPython_EXECUTABLE=' + other],
                           expect_status=1, cwd=self.elsewhere, env=self.environment)
        said = ' '.join(err.split())
        this = 'Python %d.%d' % sys.version_info[:2]
        self.assertRegex(said, r"was built for %s \(%s[^ ]*\), not for the project's "
                               r"Python 2\.7 \(%s\)" % (re.escape(this), re.escape(
                                   os.path.join(self.venv, 'bin', 'python')), re.escape(other)))
        self.assertNotIn('unsuitable', said)

    def test_a_python_2_7_package_first_on_the_path_is_refused_in_one_line(self):
        # A 2.7 prefix's python folder on PYTHONPATH: its ZANT folder comes first in the
        # package, and Python 3 would take its plain .so converter module. Here its modules
        # are files that only name 2.7's entry points.
        foreign = os.path.join(self.work, 'python-2.7')
        shutil.copytree(os.path.join(SOURCE, 'ZANT'), os.path.join(foreign, 'ZANT'))
        for module_file, entry_point in (('ZANT/_converter.so', b'init_converter'),
                                         ('_MapCppReconSetup.so', b'init_MapCppReconSetup'),
                                         ('ROOT.so', b'initROOT')):
            with open(os.path.join(foreign, module_file), 'wb') as stream:
                stream.write(b'\0' + entry_point + b'\0')
        refusal = ('the ZANT package (%s) was built for Python 2.7, not for this Python %d.%d'
                   % (os.path.join(foreign, 'ZANT', '_converter.so'), sys.version_info[0],
                      sys.version_info[1]))
        environment = dict(self.environment, PYTHONPATH=foreign)
        runs = [('zant-map', '--quiet', SPILLS), ('zant-merge', '--help'),
                ('zant-slurm', '--help'), ('python', '-c', 'import ZANT')]
        for command in runs:
            _, err = completed(list(command), expect_status=1, cwd=self.elsewhere,
                               env=environment)
            case = '%s: %r' % (' '.join(command), err)
            if command[0] == 'python':
                self.assertTrue(err.splitlines()[-1].startswith('ImportError: ' + refusal), case)
            else:
                self.assertEqual(1, len(err.splitlines()), case)
                self.assertTrue(err.startswith('%s: %s' % (command[0], refusal)), case)

    def test_slurm_job_script_lies_beside_the_console_scripts(self):
        script = os.path.join(self.venv, 'bin', 'zant-map-array.sbatch')
        self.assertTrue(os.access(script, os.X_OK), script)


def build_with_python_build(source, outdir, *what):
    """python -m build --no-isolation of source into outdir (offline: no isolation, no
    index); what: --sdist or --wheel, or nothing for both, the wheel from the sdist."""
    environment = without_build(CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get(
        'CMAKE_BUILD_PARALLEL_LEVEL', '4'), CMAKE=CMAKE)
    run([sys.executable, '-m', 'build', '--no-isolation', '--outdir', outdir]
        + list(what) + [source], cwd=outdir, env=environment)


class SourceDistribution(VenvCases):
    """The sdist and the wheel that python -m build makes from it, in a venv of its own."""
    work_prefix = 'zant-sdist-'

    @classmethod
    def prepare(cls):
        cls.dist = os.path.join(cls.work, 'dist')
        os.mkdir(cls.dist)
        build_with_python_build(SOURCE, cls.dist)
        cls.sdist, = glob.glob(os.path.join(cls.dist, '*.tar.gz'))
        cls.wheel, = glob.glob(os.path.join(cls.dist, '*.whl'))
        cls.make_venv()
        cls.pip(cls.wheel)

    def test_the_wheel_made_from_the_sdist_gives_the_example_output(self):
        self.assert_example_output()
        self.assertEqual("['MapCppReconSetup']",
                         self.in_venv('python', '-c', 'import ZANT; print(ZANT.mappers())')
                         .strip())

    def test_the_sdist_holds_the_tracked_files_and_metadata_but_no_build(self):
        with tarfile.open(self.sdist) as archive:
            names = archive.getnames()
        top = os.path.basename(self.sdist)[:-len('.tar.gz')]
        for name in names:
            self.assertTrue(name.startswith(top + '/'), name)
            first = name.split('/')[1]
            self.assertFalse(first.startswith('build') or first == '.git', name)
            self.assertNotIn('__pycache__', name)
        for wanted in ('PKG-INFO', 'pyproject.toml', 'VERSION', 'CMakeLists.txt',
                       'packaging/zant_build_backend.py', 'ZANT/__init__.py',
                       'examples/spills.jsonl'):
            self.assertIn(top + '/' + wanted, names, wanted)

    def test_an_unpacked_sdist_makes_the_same_sdist(self):
        unpacked = os.path.join(self.work, 'unpacked')
        with tarfile.open(self.sdist) as archive:
            archive.extractall(unpacked)
        again = os.path.join(self.work, 'again')
        os.mkdir(again)
        top = os.path.basename(self.sdist)[:-len('.tar.gz')]
        build_with_python_build(os.path.join(unpacked, top), again, '--sdist')
        with tarfile.open(self.sdist) as first:
            with tarfile.open(os.path.join(again, os.path.basename(self.sdist))) as second:
                self.assertEqual(sorted(first.getnames()), sorted(second.getnames()))


class EditableInstall(VenvCases):
    """pip install -e of a copy of the checkout (its files as the sdist holds them, so
    that the case edits no file of the checkout and leaves no build in it)."""
    work_prefix = 'zant-editable-'

    @classmethod
    def prepare(cls):
        dist = os.path.join(cls.work, 'dist')
        os.mkdir(dist)
        build_with_python_build(SOURCE, dist, '--sdist')
        sdist, = glob.glob(os.path.join(dist, '*.tar.gz'))
        with tarfile.open(sdist) as archive:
            archive.extractall(cls.work)
        cls.checkout = os.path.join(cls.work, os.path.basename(sdist)[:-len('.tar.gz')])
        cls.make_venv()
        cls.pip('-e', cls.checkout)

    def test_an_edit_of_the_package_is_seen_without_reinstalling(self):
        show = 'import ZANT.shards as shards; print(getattr(shards, "EDITED", None))'
        self.assertEqual('None', self.in_venv('python', '-c', show).strip())
        self.assert_example_output()
        with open(os.path.join(self.checkout, 'ZANT', 'shards.py'), 'a') as stream:
            stream.write('\nEDITED = "in the checkout"\n')
        self.assertEqual('in the checkout', self.in_venv('python', '-c', show).strip())
        # The tool still runs: the edit changed nothing it uses.
        self.assert_example_output('--workers', '2')

    def test_the_package_and_its_modules_come_from_the_checkout_and_its_kept_build(self):
        out = self.in_venv('python', '-c',
                           'import ZANT, _MapCppReconSetup\n'
                           'print(ZANT.shards.__file__ if hasattr(ZANT, "shards") else '
                           '__import__("ZANT.shards").shards.__file__)\n'
                           'print(_MapCppReconSetup.__file__)\n')
        package_file, module_file = out.splitlines()
        self.assertEqual(os.path.join(self.checkout, 'ZANT', 'shards.py'),
                         os.path.realpath(package_file))
        self.assertTrue(module_file.startswith(os.path.join(self.checkout, 'build-editable-')),
                        module_file)


class CMakeInstalledVenv(unittest.TestCase):
    """cmake --install of this build into a venv's prefix: the venv's own python imports
    the package (through zant.pth) and the installed zant-map runs, with no path set."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-venv-install-')
        self.venv = os.path.join(self.work, 'venv')
        run([sys.executable, '-m', 'venv', self.venv])
        run([os.environ['ZANT_TEST_CMAKE'], '--install', os.environ['ZANT_TEST_BUILD_DIR'],
             '--prefix', self.venv], env=venv_environment(self.venv))
        # The modules are this build's: in a sanitized build they need the sanitizer
        # runtime that the tests preload, which the venv's programs keep.
        self.environment = venv_environment(
            self.venv, dropped=tuple(name for name in BUILD_VARIABLES if name != 'LD_PRELOAD'))

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_venv_python_imports_the_package_and_the_tool_runs(self):
        out = run(['python', '-c', 'import ZANT; print(ZANT.__file__); print(ZANT.mappers())'],
                  cwd=self.work, env=self.environment)
        package_file, mappers = out.splitlines()
        self.assertTrue(package_file.startswith(os.path.join(self.venv, 'python', 'ZANT')),
                        package_file)
        self.assertEqual("['MapCppReconSetup']", mappers)
        with open(EXPECTED) as expected:
            self.assertEqual(expected.read(), run(['zant-map', '--quiet', SPILLS],
                                                  cwd=self.work, env=self.environment))


if __name__ == '__main__':
    unittest.main()
