"""pip install of the checkout into a fresh venv, offline and without build isolation, then
everything from the venv alone: the console scripts on the venv's PATH, run from a folder
that holds nothing of ZANT, give the example run's expected output, and the modules find
their libraries inside the venv. Then this build installed with CMake into a venv's
prefix."""
import importlib.machinery
import json
import os
import shutil
import sys
import tempfile
import unittest

from install_support import (BUILD_VARIABLES, EXPECTED, SOURCE, SPILLS, SharedWorkFolder,
                             dynamic_entries, run, without_build)

SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]


def venv_environment(venv):
    """A shell's environment once the venv is active: its bin/ first on PATH; nothing of
    the build (no PYTHONPATH, no build or interpreter named, no preloaded runtime)."""
    return without_build(dropped=BUILD_VARIABLES + ('PYTHONHOME',), VIRTUAL_ENV=venv,
                         PATH=os.path.join(venv, 'bin') + os.pathsep + os.environ['PATH'])


class PipInstalledVenv(SharedWorkFolder):
    work_prefix = 'zant-pip-'

    @classmethod
    def prepare(cls):
        cls.venv = os.path.join(cls.work, 'venv')
        cls.elsewhere = os.path.join(cls.work, 'elsewhere')
        os.mkdir(cls.elsewhere)
        # Setuptools and wheel come from the system, as pip's --no-build-isolation
        # expects; the backend needs neither.
        run([sys.executable, '-m', 'venv', '--system-site-packages', cls.venv])
        cls.environment = venv_environment(cls.venv)
        cls.environment.setdefault('CMAKE_BUILD_PARALLEL_LEVEL', '4')
        cls.environment['CMAKE'] = os.environ.get('ZANT_TEST_CMAKE', 'cmake')
        run([os.path.join(cls.venv, 'bin', 'pip'), 'install', '--no-build-isolation',
             '--no-index', '--quiet', SOURCE], cwd=cls.elsewhere, env=cls.environment)

    def in_venv(self, *args, **kwargs):
        return run(list(args), cwd=self.elsewhere, env=self.environment, **kwargs)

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
            self.assertEqual(['$ORIGIN/' + '../' * depth + 'ZANT.libs'], dynamic_entries(path, 'RUNPATH'), path)

    def test_slurm_job_script_lies_beside_the_console_scripts(self):
        script = os.path.join(self.venv, 'bin', 'zant-map-array.sbatch')
        self.assertTrue(os.access(script, os.X_OK), script)


class CMakeInstalledVenv(unittest.TestCase):
    """cmake --install of this build into a venv's prefix: the venv's own python imports
    the package (through zant.pth) and the installed zant-map runs, with no path set."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-venv-install-')
        self.venv = os.path.join(self.work, 'venv')
        run([sys.executable, '-m', 'venv', self.venv])
        self.environment = venv_environment(self.venv)
        run([os.environ['ZANT_TEST_CMAKE'], '--install', os.environ['ZANT_TEST_BUILD_DIR'],
             '--prefix', self.venv], env=self.environment)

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
