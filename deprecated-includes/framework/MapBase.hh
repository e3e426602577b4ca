// The include path of releases before 0.2, installed for one more release so that a mapper
// written against 0.1 still builds; it goes with the next minor version.
#ifndef ZANT_DEPRECATED_FRAMEWORK_MAPBASE_HH
#define ZANT_DEPRECATED_FRAMEWORK_MAPBASE_HH

#warning "framework/MapBase.hh is deprecated; include pyedge/framework/MapBase.hh instead"

#include "pyedge/framework/MapBase.hh"

#endif
