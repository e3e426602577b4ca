"""cmake --install into a temporary prefix, then everything from the prefix alone: the
libraries' versions and RUNPATHs, the example mapper built out of tree against the CMake
package, the two mappers chained in Python, and the installed tools."""
import os
import shutil
import stat
import subprocess
import sys
import unittest

from install_support import (EXAMPLE, MAPPER_BEFORE_PACKAGE_SCRIPT, MAPPER_CHAIN_SCRIPT,
                             SOURCE, SPILLS, SharedWorkFolder, check_hit_counts, completed,
                             dynamic_entries, run, without_build)

sys.path.insert(0, os.path.join(SOURCE, 'tests', 'python'))

import zant_test_support as support  # pylint: disable=wrong-import-position

BUILD = os.environ['ZANT_TEST_BUILD_DIR']
CMAKE = os.environ['ZANT_TEST_CMAKE']
if sys.version_info[0] >= 3:
    import importlib.machinery
    # A Python 3 module's file carries the interpreter's ABI tag, and so does the library
    # that depends on the interpreter.
    MODULE_SUFFIX = importlib.machinery.EXTENSION_SUFFIXES[0]
    ROOT_BRIDGE = 'libRootBridge-' + MODULE_SUFFIX[1:-len('.so')].replace('cpython-', 'cp')
else:
    MODULE_SUFFIX = '.so'
    ROOT_BRIDGE = 'libRootBridge'
SHARED_LIBRARIES = ['libZantCpp', ROOT_BRIDGE, 'libRootClassRegistry']


def tool_environment():
    """The environment of CMake and the compiler: without the sanitizer runtime that a
    sanitized build preloads into the tests, which is for our code."""
    return without_build(dropped=('LD_PRELOAD',))


def prefix_environment(prefix):
    """The environment of a program that may know of nothing but the prefix: its python/
    alone on the path, and no build named."""
    return without_build(dropped=('PYTHONPATH', 'ZANT_BUILD_DIR', 'ZANT_PYTHON'),
                         PYTHONPATH=os.path.join(prefix, 'python'))


class InstalledPrefix(SharedWorkFolder):
    """One prefix for all the cases: this build installed and moved, then the example
    mapper built against it and installed beside it."""
    work_prefix = 'zant-install-'

    @classmethod
    def prepare(cls):
        cls.prefix = os.path.join(cls.work, 'prefix')
        example_build = os.path.join(cls.work, 'example-build')
        example_args = os.environ['ZANT_TEST_EXAMPLE_CMAKE_ARGS'].split('|')
        environment = tool_environment()
        # Installed elsewhere and moved: nothing may name the folder it was installed to.
        installed = os.path.join(cls.work, 'installed')
        # As root often installs: the installed folders must still be readable by all.
        umask = os.umask(0o077)
        try:
            run([CMAKE, '--install', BUILD, '--prefix', installed], env=environment)
            os.rename(installed, cls.prefix)
            run([CMAKE, '-S', EXAMPLE, '-B', example_build,
                 '-DCMAKE_PREFIX_PATH=' + cls.prefix] + example_args, env=environment)
            run([CMAKE, '--build', example_build], env=environment)
            run([CMAKE, '--install', example_build, '--prefix', cls.prefix],
                env=environment)
        finally:
            os.umask(umask)

    def in_prefix(self, *parts):
        return os.path.join(self.prefix, *parts)

    def python(self, script, *args):
        """Runs the Python script text in the installed interpreter, with only the prefix on
        the path, from a folder that holds nothing of ZANT."""
        with open(self.in_prefix('share', 'zant', 'python-interpreter')) as named:
            interpreter = named.read().strip()
        return run([interpreter, '-c', script] + list(args), cwd=self.work,
                   env=prefix_environment(self.prefix))

    def test_no_text_file_names_the_build_or_the_folder_installed_to(self):
        # Binaries are left out: their debugging information names the sources' folders.
        for folder, _, files in os.walk(self.prefix):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, 'rb') as installed:
                    content = installed.read()
                if content.startswith(b'\x7fELF') or content.startswith(b'!<arch>'):
                    continue
                for named in (BUILD, os.path.join(self.work, 'installed')):
                    self.assertNotIn(named.encode('utf-8'), content, path)

    def test_installed_under_umask_077_everything_is_readable_by_all(self):
        for folder, folders, files in os.walk(self.prefix):
            if folder != self.prefix:  # the prefix itself is the installer's to make
                self.assertEqual(0o755, stat.S_IMODE(os.stat(folder).st_mode), folder)
            for name in files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    mode = stat.S_IMODE(os.stat(path).st_mode)
                    self.assertEqual(0o044, mode & 0o044, '%s: %o' % (path, mode))

    def test_the_moved_package_names_its_prefix_and_development_folders(self):
        # What a mapper's project is pointed at: python -m ZANT --cmakedir and the others,
        # from the moved prefix, in the installed interpreter.
        script = ('import runpy, sys; sys.argv[0] = "ZANT"; '
                  'runpy.run_module("ZANT", run_name="__main__")')
        expected = (('--prefix', self.prefix),
                    ('--cmakedir', self.in_prefix('lib', 'cmake', 'ZANT')),
                    ('--includedir', self.in_prefix('include', 'zant')))
        for option, folder in expected:
            self.assertEqual(folder, self.python(script, option).strip(), option)
        self.assertTrue(os.path.isfile(self.in_prefix('lib', 'cmake', 'ZANT',
                                                      'ZANTConfig.cmake')))

    def test_a_mapper_module_used_before_the_package_finds_the_stand_in_root(self):
        # The stand-in lies inside the package, and the C++ imports ROOT by name for the
        # proxy it returns: it imports the package, which puts the stand-in on the path.
        out = self.python(MAPPER_BEFORE_PACKAGE_SCRIPT, SPILLS)
        proxy_type, root_file = out.splitlines()
        self.assertEqual('ObjectProxy', proxy_type)
        self.assertEqual(self.in_prefix('python', 'ZANT', '_root'), os.path.dirname(root_file))

    def test_site_folder_of_the_prefix_makes_the_package_importable(self):
        # A venv's python reads the prefix's lib/pythonX.Y/site-packages; here the site
        # module is pointed at that folder of the moved prefix, with nothing on the path.
        site_folder = self.in_prefix('lib', 'python%d.%d' % sys.version_info[:2],
                                     'site-packages')
        environment = prefix_environment(self.prefix)
        del environment['PYTHONPATH']
        with open(self.in_prefix('share', 'zant', 'python-interpreter')) as named:
            interpreter = named.read().strip()
        out = run([interpreter, '-c',
                   'import site, sys; site.addsitedir(sys.argv[1]); import ZANT; '
                   'print(ZANT.__file__); print(ZANT.mappers())', site_folder],
                  cwd=self.work, env=environment)
        package_file, mappers = out.splitlines()
        self.assertTrue(package_file.startswith(self.in_prefix('python', 'ZANT') + os.sep),
                        package_file)
        self.assertIn('MapCppReconSetup', mappers)

    def test_shared_libraries_carry_the_version_and_soname(self):
        version = os.environ['ZANT_TEST_VERSION']
        soname_version = os.environ['ZANT_TEST_SOVERSION']
        for library in SHARED_LIBRARIES:
            path = self.in_prefix('lib', '%s.so.%s' % (library, version))
            self.assertTrue(os.path.isfile(path) and not os.path.islink(path), path)
            soname = '%s.so.%s' % (library, soname_version)
            self.assertEqual([soname], dynamic_entries(path, 'SONAME'), library)
            for link in (soname, library + '.so'):
                self.assertEqual(os.path.realpath(path),
                                 os.path.realpath(self.in_prefix('lib', link)), link)

    def test_every_binary_finds_the_libraries_from_its_own_folder(self):
        # The example, installed by another project, also names the package's lib folder.
        expected = {
            os.path.join('lib', 'libZantCpp.so'): ['$ORIGIN'],
            os.path.join('lib', ROOT_BRIDGE + '.so'): ['$ORIGIN'],
            os.path.join('lib', 'libRootClassRegistry.so'): ['$ORIGIN'],
            os.path.join('python', 'ZANT', '_root', 'ROOT' + MODULE_SUFFIX):
                ['$ORIGIN/../../../lib'],
            os.path.join('python', '_MapCppReconSetup' + MODULE_SUFFIX): ['$ORIGIN/../lib'],
            os.path.join('python', 'ZANT', '_converter' + MODULE_SUFFIX): ['$ORIGIN/../../lib'],
            os.path.join('python', '_MapCppV1290HitCount' + MODULE_SUFFIX):
                ['$ORIGIN/../lib:' + self.in_prefix('lib')],
        }
        for binary, runpath in sorted(expected.items()):
            self.assertEqual(runpath, dynamic_entries(self.in_prefix(binary), 'RUNPATH'),
                             binary)
            self.assertEqual([], dynamic_entries(self.in_prefix(binary), 'RPATH'), binary)

    def test_example_module_exports_its_entry_point_and_the_framework_only(self):
        path = self.in_prefix('python', '_MapCppV1290HitCount' + MODULE_SUFFIX)
        support.check_exports_its_entry_point_only(self, path, '_MapCppV1290HitCount')

    def test_the_package_lists_both_mappers_from_the_prefix(self):
        out = self.python(
            'import ZANT, ROOT, _MapCppReconSetup, _MapCppV1290HitCount\n'
            'print(ZANT.mappers())\n'
            'print(ZANT.MapCppReconSetup is _MapCppReconSetup.MapCppReconSetup and\n'
            '      ZANT.MapCppV1290HitCount is _MapCppV1290HitCount.MapCppV1290HitCount)\n'
            'for module in (ZANT, ZANT.converter, ROOT, _MapCppReconSetup,\n'
            '               _MapCppV1290HitCount):\n'
            '    print(module.__file__)\n')
        lines = out.splitlines()
        self.assertEqual(["['MapCppReconSetup', 'MapCppV1290HitCount']", 'True'], lines[:2])
        for path in lines[2:]:
            self.assertTrue(path.startswith(self.in_prefix('python') + os.sep), path)

    def test_example_spills_through_the_chain_of_both_mappers(self):
        # Each mapper's result, a proxy, handed on to the next as it is.
        out = self.python(MAPPER_CHAIN_SCRIPT, SPILLS)
        self.assert_hit_counts(out)

    def assert_hit_counts(self, out, member='v1290_hit_count'):
        check_hit_counts(self, out, member)

    def test_example_mappers_own_tests_pass_against_the_prefix(self):
        self.python('import runpy, sys; sys.argv = sys.argv[:1]; '
                    'runpy.run_path(%r, run_name="__main__")'
                    % os.path.join(EXAMPLE, 'test_map_cpp_v1290_hit_count.py'))

    def test_a_mapper_on_the_include_paths_of_0_1_builds_with_their_warnings(self):
        # The example's source on the old paths, built against the prefix: each old header
        # forwards to its new path and names it in a warning; the module works as the
        # example's does.
        project = os.path.join(self.work, 'old-includes')
        shutil.copytree(EXAMPLE, project)
        self.addCleanup(shutil.rmtree, project)
        source = os.path.join(project, 'MapCppV1290HitCount.cc')
        with open(source) as stream:
            text = stream.read()
        moved = [('framework/MapBase.hh', 'pyedge/framework/MapBase.hh'),
                 ('python/PyMapperModule.hh', 'pyedge/python/PyMapperModule.hh')]
        for old, new in moved:
            self.assertIn('#include "%s"' % new, text, new)
            text = text.replace('#include "%s"' % new, '#include "%s"' % old)
        with open(source, 'w') as stream:
            stream.write(text)
        build = os.path.join(project, 'build')
        environment = tool_environment()
        example_args = os.environ['ZANT_TEST_EXAMPLE_CMAKE_ARGS'].split('|')
        run([CMAKE, '-S', project, '-B', build, '-DCMAKE_PREFIX_PATH=' + self.prefix]
            + example_args, env=environment)
        out, err = completed([CMAKE, '--build', build], env=environment)
        logged = out + err
        for old, new in moved:
            warned = '%s is deprecated; include %s instead' % (old, new)
            warnings = [line for line in logged.splitlines()
                        if 'warning:' in line and warned in line]
            self.assertEqual(1, len(warnings), '%s: %s' % (old, logged))
        with open(self.in_prefix('share', 'zant', 'python-interpreter')) as named:
            interpreter = named.read().strip()
        environment = prefix_environment(self.prefix)
        environment['PYTHONPATH'] = os.pathsep.join([os.path.join(build, 'python'),
                                                     self.in_prefix('python')])
        out = run([interpreter, '-c',
                   'import sys, _MapCppV1290HitCount\n'
                   'assert _MapCppV1290HitCount.__file__.startswith(sys.argv[2])\n' +
                   MAPPER_CHAIN_SCRIPT, SPILLS, build], cwd=self.work, env=environment)
        self.assert_hit_counts(out)

    def test_installed_driver_runs_the_example_mapper_after_the_setup(self):
        environment = prefix_environment(self.prefix)
        del environment['PYTHONPATH']
        chain = [self.in_prefix('bin', 'zant-map'), '--quiet', '--mapper',
                 'ZANT.MapCppReconSetup', '--mapper', 'ZANT.MapCppV1290HitCount']
        out = run(chain + [SPILLS], cwd=self.work, env=environment)
        self.assert_hit_counts(out)
        self.assertEqual(out, run(chain + ['--workers', '2', SPILLS], cwd=self.work,
                                  env=environment))
        # Every mapper of the chain is born with the datacards.
        cards = os.path.join(self.work, 'cards.json')
        with open(cards, 'w') as stream:
            stream.write('{"v1290_hit_count_member": "hits"}')
        self.assert_hit_counts(run(chain + ['--datacards', cards, SPILLS], cwd=self.work,
                                   env=environment), member='hits')

    def test_users_own_copy_of_a_mapper_comes_before_the_installed_one(self):
        # A mapper rebuilt in the user's folder (here a stand-in that says which it is)
        # shadows the copy installed in the prefix: the user's PYTHONPATH comes first.
        own = os.path.join(self.work, 'own-mapper')
        os.mkdir(own)
        with open(os.path.join(own, '_MapCppV1290HitCount.py'), 'w') as stream:
            stream.write('class MapCppV1290HitCount(object):\n'
                         '    def birth(self, cards):\n'
                         '        raise ValueError("the copy in the user folder")\n'
                         '    process = death = birth\n')
        environment = prefix_environment(self.prefix)
        environment['PYTHONPATH'] = own
        process = subprocess.Popen([self.in_prefix('bin', 'zant-map'), '--quiet', '--mapper',
                                    'ZANT.MapCppV1290HitCount', SPILLS],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True, cwd=self.work, env=environment)
        _, err = process.communicate()
        self.assertEqual(1, process.returncode, err)
        self.assertIn('the copy in the user folder', err)

    def test_installed_tools_run_from_the_prefix(self):
        environment = prefix_environment(self.prefix)
        del environment['PYTHONPATH']
        installed = run([self.in_prefix('bin', 'zant-map'), '--quiet', SPILLS],
                        cwd=self.work, env=environment)
        from_build = run([os.path.join(SOURCE, 'bin', 'zant-map'), '--quiet', SPILLS],
                         env=dict(os.environ, ZANT_BUILD_DIR=BUILD))
        self.assertEqual(from_build, installed)
        for tool in ('zant-merge', 'zant-slurm'):
            self.assertIn('usage', run([self.in_prefix('bin', tool), '--help'],
                                       cwd=self.work, env=environment), tool)


    def tool_versions(self, tools):
        """{tool: (status, output, error)} of `tool --version` for each path, with nothing
        but the prefix known."""
        environment = prefix_environment(self.prefix)
        del environment['PYTHONPATH']
        found = {}
        for tool in tools:
            process = subprocess.Popen([tool, '--version'], cwd=self.work, env=environment,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       universal_newlines=True)
            out, err = process.communicate()
            found[tool] = (process.returncode, out, err)
        return found

    def expected_version(self, tool):
        return (0, '%s %s\n' % (os.path.basename(tool), os.environ['ZANT_TEST_VERSION']), '')

    def test_links_to_the_installed_tools_run(self):
        # A folder of links elsewhere, its path with a space: a link to each tool, a
        # relative one, and a link to a link.
        links = os.path.join(self.work, 'my bin')
        os.makedirs(os.path.join(links, 'again'))
        self.addCleanup(shutil.rmtree, links)
        tools = []
        for tool in ('zant-map', 'zant-merge', 'zant-slurm'):
            absolute = os.path.join(links, tool)
            os.symlink(self.in_prefix('bin', tool), absolute)
            relative = os.path.join(links, tool + '-relative')
            os.symlink(os.path.relpath(self.in_prefix('bin', tool), links), relative)
            onward = os.path.join(links, 'again', tool)
            os.symlink(relative, onward)
            tools += [absolute, relative, onward]
        for link, result in sorted(self.tool_versions(tools).items()):
            tool = os.path.basename(os.path.realpath(link))
            self.assertEqual(self.expected_version(tool), result, link)

    def test_a_broken_mapper_module_in_the_prefix_fails_only_its_own_use(self):
        # Left by a build for another Python, or cut short: its type is asked for by name.
        broken = self.in_prefix('python', '_MapCppBroken.so')
        open(broken, 'w').close()
        self.addCleanup(os.remove, broken)
        tools = [self.in_prefix('bin', tool) for tool in ('zant-map', 'zant-merge', 'zant-slurm')]
        for tool, result in sorted(self.tool_versions(tools).items()):
            self.assertEqual(self.expected_version(tool), result, tool)
        environment = prefix_environment(self.prefix)
        del environment['PYTHONPATH']
        zant_map = self.in_prefix('bin', 'zant-map')
        out = run([zant_map, '--quiet', '--mapper', 'ZANT.MapCppReconSetup', '--mapper',
                   'ZANT.MapCppV1290HitCount', SPILLS], cwd=self.work, env=environment)
        self.assert_hit_counts(out)
        process = subprocess.Popen([zant_map, '--mapper', 'ZANT.MapCppBroken', SPILLS],
                                   cwd=self.work, env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, universal_newlines=True)
        out, err = process.communicate()
        self.assertEqual((1, ''), (process.returncode, out), err)
        self.assertEqual(1, len(err.splitlines()), err)
        self.assertIn('cannot import the mapper module _MapCppBroken', err)
        self.assertIn(broken, err)


if __name__ == '__main__':
    unittest.main()
