"""The ZANT framework's Python package.

Every mapper of the framework is the type Map<Name> of an extension module _Map<Name> beside
this package (built by zant_add_mapper, or installed into the same python folder); import it
from here: ZANT.MapCppReconSetup is the reconstruction setup mapper, ZANT.mappers() names
them all. A mapper's module is imported when its type is first asked for, so that a module
that cannot be imported (an empty file, one built for another Python) fails only where it is
used. converter turns spill data of any form that a mapper's process accepts into the other
forms.
"""
from __future__ import absolute_import

import os
import sys
import types

from .interpreter import check_package_build, import_extension, module_is_importable
from .interpreter import one_line as _one_line  # private here: no name of the package


def _package_folders(path):
    """The package's sources and its built modules can both be on sys.path (a session
    started in the source tree, with build/python on PYTHONPATH): every folder of the
    package on sys.path is a part of the one package, in the order of sys.path, so the built
    modules are found whichever folder Python finds first. pkgutil.extend_path does the
    same, but importing pkgutil would cost every start of the tools a tenth of its time."""
    folders = list(path)
    known = set(os.path.realpath(folder) for folder in folders)
    for entry in sys.path:
        if not isinstance(entry, str):
            continue
        folder = os.path.join(entry, __name__)
        if os.path.isfile(os.path.join(folder, '__init__.py')):
            real = os.path.realpath(folder)
            if real not in known:
                known.add(real)
                folders.append(folder)
    return folders


__path__ = _package_folders(__path__)

# A build for another Python is refused in one line before any of its modules is loaded.
check_package_build(__path__)

# The stand-in module ROOT, which the framework's C++ imports by that name for its proxies,
# is installed inside the package (_root/) rather than beside it, where it would shadow a
# real ROOT. Its folder goes last on the path, and only where no other ROOT is importable:
# a real ROOT stays in charge (the build's own stand-in lies beside the package instead).
_STAND_IN_ROOT_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), '_root')
if os.path.isdir(_STAND_IN_ROOT_FOLDER) and not module_is_importable('ROOT'):
    sys.path.append(_STAND_IN_ROOT_FOLDER)

# The mappers' modules: zant_add_mapper(NAME) builds the module _NAME, and the framework's
# mappers are named Map<Name>. Module files are named by the suffixes this interpreter
# imports (sources, byte code and extensions, Python 3's with its ABI tag; the longest tried
# first), and a file whose name another interpreter's tag leaves with a dot is passed over.
# The folders are listed by hand: pkgutil's listing imports inspect, which would make every
# start of the tools slower by more than a tenth.
_MAPPER_MODULE_PREFIX = '_Map'


def _module_suffixes():
    try:
        from importlib import machinery
        return machinery.all_suffixes()
    except (ImportError, AttributeError):  # Python 2.7
        import imp
        return [suffix for suffix, _, _ in imp.get_suffixes()]


def _module_name(file_name, suffixes):
    for suffix in suffixes:
        if file_name.endswith(suffix):
            name = file_name[:-len(suffix)]
            return name if name and '.' not in name else None
    return None


def _mapper_module_names():
    """The mapper modules in the folders that hold the package's folders, in the order of
    sys.path (of a name found twice, the one that import finds). None is imported."""
    folders = []
    for folder in __path__:
        parent = os.path.dirname(os.path.abspath(folder))
        if parent not in folders:
            folders.append(parent)
    suffixes = sorted(_module_suffixes(), key=len, reverse=True)
    names = []
    for folder in folders:
        try:
            entries = sorted(os.listdir(folder))
        except OSError:
            continue
        for entry in entries:
            name = _module_name(entry, suffixes)
            if (name is not None and name.startswith(_MAPPER_MODULE_PREFIX) and name not in names
                    and not os.path.isdir(os.path.join(folder, entry))):
                names.append(name)
    return names


def mappers():
    """The names of the mapper types whose modules are beside the package, sorted."""
    return sorted(name[1:] for name in _mapper_module_names())


def _import_mapper(type_name):
    """The mapper type type_name from its module. A module that cannot be imported, or
    that lacks its type (a fault of its build), is an ImportError of one line naming it."""
    module_name = '_' + type_name
    try:
        module = import_extension(module_name)
    except Exception as error:  # pylint: disable=broad-except
        raise ImportError('cannot import the mapper module %s (%s: %s)'
                          % (module_name, type(error).__name__, _one_line(str(error))))
    mapper = getattr(module, type_name, None)
    if not isinstance(mapper, type):
        raise ImportError('%s (%s) defines no mapper type %s'
                          % (module_name, module.__file__, type_name))
    return mapper


class _Package(types.ModuleType):
    """The package's module, which imports a mapper's module when its type is first asked
    for and keeps the type."""

    def __getattr__(self, name):  # only for a name the module does not hold
        if name.startswith('Map') and name in mappers():
            mapper = _import_mapper(name)
            setattr(self, name, mapper)
            return mapper
        raise AttributeError('module %r has no attribute %r' % (self.__name__, name))

    def __dir__(self):
        return sorted(set(self.__dict__) | set(mappers()))


def _as_package(module):
    """module as a _Package. Python 3 changes the class of the module itself; Python 2
    cannot, and gets a copy, which keeps the module alive: Python 2 empties a module's
    globals when it is freed, and this file's functions use them."""
    try:
        module.__class__ = _Package
        return module
    except TypeError:
        package = _Package(module.__name__, module.__doc__)
        package.__dict__.update(module.__dict__)
        package.__dict__['_module'] = module
        return package


from . import converter  # pylint: disable=wrong-import-position
from ._version import __version__  # pylint: disable=wrong-import-position

__all__ = mappers() + ['converter']

# Last: the import statement that loads the package returns what sys.modules holds then.
sys.modules[__name__] = _as_package(sys.modules[__name__])
