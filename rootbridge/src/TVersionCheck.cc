#include "TVersionCheck.h"

#include <cstdio>

namespace {

// "5.34/36" for 336420. Writes into `text` so that nothing can throw at load time.
void VersionText(int code, char (&text)[32]) {
  const unsigned value = static_cast<unsigned>(code);
  std::snprintf(text, sizeof text, "%u.%02u/%02u", value >> 16, (value >> 8) & 0xffu,
                value & 0xffu);
}

}  // namespace

TVersionCheck::TVersionCheck(int versionCode) {
  // ROOT_VERSION_CODE here is the bridge's own, fixed when this library was compiled.
  if (versionCode == ROOT_VERSION_CODE) {
    return;
  }
  char caller[32];
  char bridge[32];
  VersionText(versionCode, caller);
  VersionText(ROOT_VERSION_CODE, bridge);
  std::fprintf(stderr,
               "Warning: compiled against bridge version %s (code %d), but the loaded "
               "libRootBridge is version %s (code %d)\n",
               caller, versionCode, bridge, ROOT_VERSION_CODE);
}
