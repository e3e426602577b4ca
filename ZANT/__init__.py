"""The ZANT framework's Python package.

MapCppReconSetup is the reconstruction setup mapper, the type that the extension module
_MapCppReconSetup defines; import it from here. converter turns spill data of any form
that a mapper's process accepts into the other forms.
"""
from __future__ import absolute_import

from _MapCppReconSetup import MapCppReconSetup

from . import converter

__all__ = ['MapCppReconSetup', 'converter']
