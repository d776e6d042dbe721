// AdapterScan: finding the attached adapters of both kinds.
//
// `ScanAdapters` talks to every attached adapter on the caller's thread: the
// EZ-USB adapters by their device files, the CyUSB adapters by the driver's
// enumeration (numbering those that have no stored USB number), and makes
// the result the library's scan list (ScannedAdapters) in scan order. The
// scan exports QVL_ScanUSB, QVL_ScanAdapter and QVL_ScanAdapter_VEE are
// built on it; they take no slot and report nothing.
#pragma once

#include <cstdint>

namespace quorvel {

// Scans and stores the list; returns the number of adapters found.
int32_t ScanAdapters();

}  // namespace quorvel
