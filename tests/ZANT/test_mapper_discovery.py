"""ZANT's mappers are the modules _Map<Name> found beside the package, in every folder of
sys.path that holds a part of it; nothing else beside it is imported, and a mapper's module
only when its type is asked for."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LIST_MAPPERS = ('import ZANT\n'
                'print(ZANT.mappers())\n'
                'print(sorted(ZANT.__all__))\n'
                'print(ZANT.MapCppFake.folder if "MapCppFake" in ZANT.mappers() else None)\n')


# Asks for the fake mapper after the package's own: one line of what happened to each.
ASK_FOR_A_BROKEN_MAPPER = (
    'import sys, ZANT, _MapCppReconSetup\n'
    'print(ZANT.mappers())\n'
    'print(ZANT.MapCppReconSetup is _MapCppReconSetup.MapCppReconSetup)\n'
    'print("_MapCppFake" in sys.modules)\n'
    'for _ in range(2):\n'
    '    try:\n'
    '        ZANT.MapCppFake\n'
    '    except ImportError as error:\n'
    '        print("ImportError: %s" % error)\n')


def extension_suffix():
    """The ending of the file name of an extension module that this interpreter looks for
    first (Python 3: with its ABI tag)."""
    try:
        from importlib.machinery import EXTENSION_SUFFIXES
        return EXTENSION_SUFFIXES[0]
    except ImportError:  # Python 2
        import imp
        return [suffix for suffix, _, kind in imp.get_suffixes() if kind == imp.C_EXTENSION][0]


def another_interpreters_suffix():
    """The ending of an extension module's name built for a Python 3 other than this."""
    for tag in ('cpython-38-x86_64-linux-gnu', 'cpython-39-x86_64-linux-gnu'):
        if tag not in extension_suffix():
            return '.%s.so' % tag
    raise AssertionError('unreachable')


BROKEN = "raise RuntimeError('broken on purpose,\\non two lines')\n"


class DiscoveryTest(unittest.TestCase):

    def setUp(self):
        self.folders = []

    def tearDown(self):
        for folder in self.folders:
            shutil.rmtree(folder)

    def package_part(self, modules, files=None):
        """A folder with a part of the package (a ZANT/ that the package takes in, after
        the build's), the modules {name: source} and the files {name: bytes} beside it."""
        folder = tempfile.mkdtemp(prefix='zant-mappers-')
        self.folders.append(folder)
        os.mkdir(os.path.join(folder, 'ZANT'))
        open(os.path.join(folder, 'ZANT', '__init__.py'), 'w').close()
        for name, source in modules.items():
            with open(os.path.join(folder, name + '.py'), 'w') as module:
                module.write(source.replace('FOLDER', repr(folder)))
        for name, content in (files or {}).items():
            with open(os.path.join(folder, name), 'wb') as stream:
                stream.write(content)
        return folder

    def import_zant(self, *folders, **options):
        """The status, output lines and error text of the script (LIST_MAPPERS) with the
        folders on the path after the build's."""
        path = [os.environ['PYTHONPATH']] + list(folders)
        script = options.get('script', LIST_MAPPERS)
        process = subprocess.Popen([sys.executable, '-c', script],
                                   env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   universal_newlines=True)
        out, err = process.communicate()
        return process.returncode, out.splitlines(), err

    def test_mappers_beside_any_part_of_the_package(self):
        fake = 'class MapCppFake(object):\n    folder = FOLDER\n'
        not_mappers = {'_Other': 'raise RuntimeError("imported")\n',
                       'MapCppNoUnderscore': 'raise RuntimeError("imported")\n'}
        first = self.package_part(dict(not_mappers, _MapCppFake=fake))
        second = self.package_part({'_MapCppFake': fake})
        status, lines, err = self.import_zant(first, second)
        self.assertEqual(0, status, err)
        self.assertEqual(["['MapCppFake', 'MapCppReconSetup']",
                          "['MapCppFake', 'MapCppReconSetup', 'converter']",
                          # Of a name found twice, the module that import finds.
                          first], lines)

    def test_a_broken_mapper_module_fails_only_where_its_type_is_asked_for(self):
        cases = [
            # (what is beside the package, the start of the error and a part of it)
            ('a module without its type', {'_MapCppFake': ''}, None,
             '_MapCppFake (', 'defines no mapper type MapCppFake'),
            ('a module whose type is no type', {'_MapCppFake': 'MapCppFake = 5\n'}, None,
             '_MapCppFake (', 'defines no mapper type MapCppFake'),
            ('a module whose code fails', {'_MapCppFake': BROKEN}, None,
             'cannot import the mapper module _MapCppFake (RuntimeError: ',
             'broken on purpose, on two lines'),
            ('an empty extension module', {}, {'_MapCppFake.so': b''},
             'cannot import the mapper module _MapCppFake (ImportError: ', '_MapCppFake.so'),
            ('an empty extension module with the ABI tag', {},
             {'_MapCppFake' + extension_suffix(): b''},
             'cannot import the mapper module _MapCppFake (ImportError: ', '_MapCppFake'),
        ]
        for case, modules, files, start, part in cases:
            folder = self.package_part(modules, files)
            status, lines, err = self.import_zant(folder, script=ASK_FOR_A_BROKEN_MAPPER)
            self.assertEqual(0, status, '%s: %s' % (case, err))
            self.assertEqual(["['MapCppFake', 'MapCppReconSetup']", 'True', 'False'],
                             lines[:3], case)
            # One line each time it is asked for, naming the module.
            self.assertEqual(5, len(lines), '%s: %r' % (case, lines))
            for line in lines[3:]:
                self.assertTrue(line.startswith('ImportError: ' + start), '%s: %r' % (case, line))
                self.assertIn(part, line, case)

    def test_modules_built_for_another_interpreter_are_no_mappers(self):
        folder = self.package_part({}, {'_MapCppFake' + another_interpreters_suffix(): b''})
        status, lines, err = self.import_zant(folder)
        self.assertEqual(0, status, err)
        self.assertEqual(["['MapCppReconSetup']", "['MapCppReconSetup', 'converter']", 'None'],
                         lines)


if __name__ == '__main__':
    unittest.main()
