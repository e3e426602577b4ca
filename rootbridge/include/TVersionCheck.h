// Load-time check that a library was compiled against the version of the bridge that it
// runs with. A library makes one static object:
//   static TVersionCheck gVersionCheck(ROOT_VERSION_CODE);
#ifndef ROOTBRIDGE_TVERSIONCHECK_H
#define ROOTBRIDGE_TVERSIONCHECK_H

#include "RVersion.h"

class TVersionCheck {
 public:
  // Compares `versionCode` (the ROOT_VERSION_CODE the caller was compiled with) with the
  // bridge's own; on a mismatch writes one warning line naming both to standard error.
  // Not explicit, so that `static TVersionCheck check = ROOT_VERSION_CODE;` also works.
  TVersionCheck(int versionCode);
};

#endif  // ROOTBRIDGE_TVERSIONCHECK_H
