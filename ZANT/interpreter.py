"""Which Python an extension module file was built for.

A build for one interpreter must never be loaded by another without a word: Python 3 would
load a Python 2.7 module's plain .so and fail on an undefined symbol. Under Python 3 a
module's file name carries the ABI tag of the interpreter it was built for
(_MapCppReconSetup.cpython-311-x86_64-linux-gnu.so); Python 2.7's is a plain .so, told from
an untagged Python 3 module by the entry point it defines (init<name> or PyInit_<name>).
A module that cannot be imported is refused in one line (one_line: the package's and the
tools' messages quote an error's text so).
"""
from __future__ import absolute_import

import importlib
import os
import re
import sys

_ABI_TAG = re.compile(r'^[^.]+\.cpython-(\d)(\d+)[^.]*-[^.]*\.so$')


def extension_suffixes():
    """This interpreter's suffixes of extension module files, its first choice first."""
    try:
        from importlib import machinery
        return list(machinery.EXTENSION_SUFFIXES)
    except ImportError:  # Python 2.7
        import imp
        return [suffix for suffix, _, kind in imp.get_suffixes() if kind == imp.C_EXTENSION]


def one_line(text):
    """text on one line: each run of white space (line ends too) one space, none at
    either end."""
    return ' '.join(text.split())


def this_python():
    """This interpreter as a message names it: 'Python 3.11 (/usr/bin/python3)'."""
    return 'Python %d.%d (%s)' % (sys.version_info[0], sys.version_info[1], sys.executable)


def _this_version():
    return 'Python %d.%d' % sys.version_info[:2]


def built_for(path):
    """The Python that the extension module file at path was built for ('Python 3.11',
    'Python 2.7', 'Python 3' for an untagged Python 3 module), or None where the file says
    nothing of it."""
    name = os.path.basename(path)
    tagged = _ABI_TAG.match(name)
    if tagged:
        return 'Python %s.%s' % tagged.groups()
    module = name.split('.', 1)[0].encode('ascii')
    try:
        with open(path, 'rb') as stream:
            content = stream.read()
    except EnvironmentError:
        return None
    if b'PyInit_' + module in content:
        return 'Python 3'
    if b'init' + module in content:
        return 'Python 2.7'
    return None


def is_for_this_python(path):
    """Whether the module file at path was built for this interpreter (or says nothing
    else). A tagged file is this interpreter's only under its own tag, so a build for
    another ABI of the same version (3.13t beside 3.13) is not taken for it."""
    name = os.path.basename(path)
    if _ABI_TAG.match(name):
        return sys.version_info[0] >= 3 and name.endswith(extension_suffixes()[0])
    found = built_for(path)
    return found is None or found in (_this_version(), 'Python %d' % sys.version_info[0])


def module_files(folder, module):
    """The files of the extension module named module in folder, for any interpreter."""
    try:
        names = os.listdir(folder)
    except EnvironmentError:
        return []
    return sorted(os.path.join(folder, name) for name in names
                  if name.startswith(module + '.') and name.endswith('.so'))


def foreign_build_message(what, path):
    """The one line that refuses the module file at path, built for another Python."""
    return ('%s (%s) was built for %s, not for this %s'
            % (what, path, built_for(path) or 'another Python', this_python()))


def first_module_file(folders, module):
    """The file of the extension module named module that import takes from folders: the
    first folder holding one under a suffix of this interpreter, by its suffixes' order.
    None where no folder holds one."""
    for folder in folders:
        for suffix in extension_suffixes():
            path = os.path.join(folder, module + suffix)
            if os.path.isfile(path):
                return path
    return None


def check_package_build(package_folders, module='_converter'):
    """Raises ImportError, naming both Pythons, where the package's extension module that
    import would take from its folders, or the only one they hold, was built for another
    interpreter. A folder of another Python's build ahead of this one's (a 2.7 prefix on
    PYTHONPATH before a venv's site-packages) would be taken first, and fail on an undefined
    symbol of the wrong libpython."""
    taken = first_module_file(package_folders, module)
    if taken is not None:
        if not is_for_this_python(taken):
            raise ImportError(foreign_build_message('the ZANT package', taken))
        return
    found = []
    for folder in package_folders:
        found.extend(module_files(folder, module))
    if found:
        raise ImportError(foreign_build_message('the ZANT package', found[0]))


def module_is_importable(name):
    """Whether the top-level module name is imported already or found on the path, with
    nothing imported."""
    if name in sys.modules:
        return True
    try:
        from importlib.util import find_spec
    except ImportError:  # Python 2.7
        import imp
        try:
            found = imp.find_module(name)
        except ImportError:
            return False
        if found[0] is not None:
            found[0].close()
        return True
    return find_spec(name) is not None


def import_extension(name):
    """Imports the top-level extension module name. Where the file that import takes, or the
    only file there is, was built for another Python, the ImportError names the module in
    full, its file and both Pythons."""
    try:
        return importlib.import_module(name)
    except ImportError:
        folders = [os.path.abspath(folder or os.curdir) for folder in sys.path]
        path = first_module_file(folders, name)
        if path is not None:
            if is_for_this_python(path):
                raise
            raise ImportError(foreign_build_message(name, path))
        for folder in folders:
            for path in module_files(folder, name):
                raise ImportError(foreign_build_message(name, path))
        raise
