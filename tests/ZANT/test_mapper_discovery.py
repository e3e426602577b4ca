"""ZANT's mappers are the modules _Map<Name> found beside the package, in every folder of
sys.path that holds a part of it; nothing else beside it is imported."""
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


class DiscoveryTest(unittest.TestCase):

    def setUp(self):
        self.folders = []

    def tearDown(self):
        for folder in self.folders:
            shutil.rmtree(folder)

    def package_part(self, modules):
        """A folder with a part of the package (a ZANT/ that extend_path takes in, after
        the build's) and the modules {name: source} beside it."""
        folder = tempfile.mkdtemp(prefix='zant-mappers-')
        self.folders.append(folder)
        os.mkdir(os.path.join(folder, 'ZANT'))
        open(os.path.join(folder, 'ZANT', '__init__.py'), 'w').close()
        for name, source in modules.items():
            with open(os.path.join(folder, name + '.py'), 'w') as module:
                module.write(source.replace('FOLDER', repr(folder)))
        return folder

    def import_zant(self, *folders):
        """The status, output lines and error text of LIST_MAPPERS with the folders on the
        path after the build's."""
        path = [os.environ['PYTHONPATH']] + list(folders)
        process = subprocess.Popen([sys.executable, '-c', LIST_MAPPERS],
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

    def test_a_mapper_module_without_its_type_fails_the_import(self):
        for source in ('', 'MapCppFake = 5\n'):
            folder = self.package_part({'_MapCppFake': source})
            status, _, err = self.import_zant(folder)
            self.assertNotEqual(0, status, source)
            self.assertIn('ImportError: _MapCppFake', err, source)
            self.assertIn('defines no mapper type MapCppFake', err, source)


if __name__ == '__main__':
    unittest.main()
