/*
 * Scans EZ-USB adapters first, then CyUSB adapters, into one list, stores that list as the
 * library's scan list and returns how many were found.
 */
#include "device_link/adapters/AdapterScan.h"

#include <algorithm>
#include <vector>

#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/adapters/cyusb/CyUsbInterface.h"
#include "device_link/adapters/ezusb/EzUsbInterface.h"
#include "quorvel.h"

namespace quorvel {

int32_t ScanAdapters() {
  std::vector<AdapterDescriptor> found;
  EzUsbInterface::ScanAdapters(found);
  CyUsbInterface::ScanAdapters(found);
  ScannedAdapters::Instance().Store(found);
  return static_cast<int32_t>(found.size());
}

}  // namespace quorvel
