"""ZANT.interpreter: the Python a module file was built for, told from its name or from
the entry point it defines, and the refusal of a package built for another Python."""
import os
import shutil
import sys
import tempfile
import unittest

from ZANT import interpreter

THIS = 'Python %d.%d' % sys.version_info[:2]
OWN_SUFFIX = interpreter.extension_suffixes()[0] if sys.version_info[0] >= 3 else '.so'

# (file name, its content, the Python it was built for, whether this interpreter takes it)
CASES = [
    ('_MapX.cpython-311-x86_64-linux-gnu.so', b'', 'Python 3.11', THIS == 'Python 3.11'),
    ('_MapX.cpython-38-x86_64-linux-gnu.so', b'', 'Python 3.8', THIS == 'Python 3.8'),
    ('_MapX.cpython-313t-x86_64-linux-gnu.so', b'', 'Python 3.13', False),
    ('_MapX.so', b'\0init_MapX\0', 'Python 2.7', THIS == 'Python 2.7'),
    ('_MapX.so', b'\0PyInit__MapX\0', 'Python 3', sys.version_info[0] == 3),
    ('_MapX.so', b'\0nothing of either\0', None, True),
]


class InterpreterTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='zant-interpreter-')

    def tearDown(self):
        shutil.rmtree(self.work)

    def module_file(self, name, content, folder=None):
        folder = folder or tempfile.mkdtemp(dir=self.work)
        path = os.path.join(folder, name)
        with open(path, 'wb') as stream:
            stream.write(content)
        return path

    def test_the_python_a_module_file_was_built_for(self):
        for name, content, built_for, taken in CASES:
            path = self.module_file(name, content)
            case = '%s holding %r' % (name, content)
            self.assertEqual(built_for, interpreter.built_for(path), case)
            self.assertEqual(taken, interpreter.is_for_this_python(path), case)

    def test_package_built_only_for_another_python_is_refused_naming_both(self):
        other = ('_converter.so' if sys.version_info[0] >= 3
                 else '_converter.cpython-311-x86_64-linux-gnu.so')
        folder = tempfile.mkdtemp(dir=self.work)
        path = self.module_file(other, b'\0init_converter\0', folder)
        try:
            interpreter.check_package_build([folder])
        except ImportError as error:
            message = str(error)
        else:
            self.fail('a package built for another Python is taken')
        self.assertIn('the ZANT package (%s) was built for Python ' % path, message)
        self.assertIn('not for this %s (%s)' % (THIS, sys.executable), message)
        # Beside a build of this interpreter's own, or with no build at all, it is taken.
        entry_point = b'PyInit__converter' if sys.version_info[0] >= 3 else b'init_converter'
        self.module_file('_converter' + OWN_SUFFIX, entry_point, folder)
        interpreter.check_package_build([folder])
        interpreter.check_package_build([tempfile.mkdtemp(dir=self.work)])

    def test_package_folders_are_judged_by_the_build_that_import_takes(self):
        # Under Python 3 another Python's build is a 2.7 module's plain .so, which import
        # takes from the first folder that holds one; under 2.7 a Python 3 module that
        # names no ABI. Each folder: the files it holds (None: none of the package's).
        own = ('_converter' + OWN_SUFFIX,
               b'PyInit__converter' if sys.version_info[0] >= 3 else b'init_converter')
        foreign = ('_converter.so',
                   b'\0init_converter\0' if sys.version_info[0] >= 3 else b'\0PyInit__converter\0')
        # (case, the folders in path order, the index of the folder refused or None)
        cases = [
            ("another Python's build ahead of this one's", [[foreign], [own]], 0),
            ("this Python's build ahead of another's", [[own], [foreign]], None),
            ('sources alone ahead of this build', [[], [own]], None),
            ("sources alone ahead of another Python's build", [[], [foreign]], 1),
            ("another Python's build behind sources and ahead of this one's",
             [[], [foreign], [own]], 1),
        ]
        for case, contents, refused in cases:
            folders = []
            for files in contents:
                folder = tempfile.mkdtemp(dir=self.work)
                for name, content in files:
                    self.module_file(name, content, folder)
                folders.append(folder)
            try:
                interpreter.check_package_build(folders)
            except ImportError as error:
                self.assertTrue(refused is not None, '%s: refused: %s' % (case, error))
                self.assertIn('the ZANT package (%s) was built for Python '
                              % os.path.join(folders[refused], foreign[0]), str(error), case)
                self.assertIn('not for this %s' % THIS, str(error), case)
            else:
                self.assertEqual(None, refused, '%s: taken' % case)

    def test_module_of_another_python_first_on_the_path_is_named_in_full(self):
        folder = tempfile.mkdtemp(dir=self.work)
        # Under Python 3 a 2.7 module's plain .so; under 2.7 a Python 3.11 module.
        foreign = ('_MapZantForeign.so' if sys.version_info[0] >= 3
                   else '_MapZantForeign.cpython-311-x86_64-linux-gnu.so')
        path = self.module_file(foreign, b'\0init_MapZantForeign\0', folder)
        sys.path.insert(0, folder)
        try:
            interpreter.import_extension('_MapZantForeign')
        except ImportError as error:
            message = str(error)
        else:
            self.fail('a module of another Python imported')
        finally:
            sys.path.remove(folder)
        self.assertIn('_MapZantForeign (%s) was built for ' % path, message)
        self.assertIn('not for this %s' % THIS, message)


if __name__ == '__main__':
    unittest.main()
