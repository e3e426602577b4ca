"""The ZANT framework's Python package.

Every mapper of the framework is the type Map<Name> of an extension module _Map<Name> beside
this package (built by zant_add_mapper, or installed into the same python folder); import it
from here: ZANT.MapCppReconSetup is the reconstruction setup mapper, ZANT.mappers() names
them all. converter turns spill data of any form that a mapper's process accepts into the
other forms.
"""
from __future__ import absolute_import

import os
import pkgutil

# The package's sources and its built modules can both be on sys.path (a session started
# in the source tree, with build/python on PYTHONPATH): the folders are parts of the one
# package, so the built modules are found whichever folder Python finds first.
from pkgutil import extend_path
__path__ = extend_path(__path__, __name__)

from .interpreter import check_package_build, import_extension
# A build for another Python is refused in one line before any of its modules is loaded.
check_package_build(__path__)

# The mappers' modules: zant_add_mapper(NAME) builds the module _NAME, and the framework's
# mappers are named Map<Name>.
_MAPPER_MODULE_PREFIX = '_Map'


def _mapper_module_names():
    """The mapper modules in the folders that hold the package's folders, in the order of
    sys.path (of a name found twice, the one that import finds)."""
    folders = []
    for folder in __path__:
        parent = os.path.dirname(os.path.abspath(folder))
        if parent not in folders:
            folders.append(parent)
    names = []
    for _, name, is_package in pkgutil.iter_modules(folders):
        if name.startswith(_MAPPER_MODULE_PREFIX) and not is_package and name not in names:
            names.append(name)
    return names


def _find_mappers():
    """{type name: type} of every mapper module beside the package. A module without its
    type is a fault of its build, reported as ImportError."""
    found = {}
    for module_name in _mapper_module_names():
        module = import_extension(module_name)
        type_name = module_name[1:]
        mapper = getattr(module, type_name, None)
        if not isinstance(mapper, type):
            raise ImportError('%s (%s) defines no mapper type %s'
                              % (module_name, module.__file__, type_name))
        found[type_name] = mapper
    return found


_MAPPERS = _find_mappers()
globals().update(_MAPPERS)


def mappers():
    """The names of the mapper types found beside the package, sorted."""
    return sorted(_MAPPERS)


from . import converter
from ._version import __version__

__all__ = mappers() + ['converter']
