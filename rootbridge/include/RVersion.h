// Version of the bridge's C++ interface. A version code is major * 65536 + minor * 256 +
// patch; this interface is 5.34/36.
#ifndef ROOTBRIDGE_RVERSION_H
#define ROOTBRIDGE_RVERSION_H

#define ROOT_VERSION(major, minor, patch) (((major) << 16) + ((minor) << 8) + (patch))
#define ROOT_VERSION_CODE 336420 /* ROOT_VERSION(5, 34, 36) */

#endif  // ROOTBRIDGE_RVERSION_H
