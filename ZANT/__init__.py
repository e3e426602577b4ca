"""The ZANT framework's Python package.

MapCppReconSetup is the reconstruction setup mapper, the type that the extension module
_MapCppReconSetup defines; import it from here. converter turns spill data of any form
that a mapper's process accepts into the other forms.
"""
from __future__ import absolute_import

# The package's sources and its built modules can both be on sys.path (a session started
# in the source tree, with build/python on PYTHONPATH): the folders are parts of the one
# package, so the built modules are found whichever folder Python finds first.
from pkgutil import extend_path
__path__ = extend_path(__path__, __name__)

from _MapCppReconSetup import MapCppReconSetup

from . import converter
from ._version import __version__

__all__ = ['MapCppReconSetup', 'converter']
