// The include path of releases before 0.2, installed for one more release so that a mapper
// written against 0.1 still builds; it goes with the next minor version.
#ifndef ZANT_DEPRECATED_PYTHON_PYMAPPERMODULE_HH
#define ZANT_DEPRECATED_PYTHON_PYMAPPERMODULE_HH

#warning "python/PyMapperModule.hh is deprecated; include pyedge/python/PyMapperModule.hh instead"

#include "pyedge/python/PyMapperModule.hh"

#endif
