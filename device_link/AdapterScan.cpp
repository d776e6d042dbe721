/*
 * Scans both adapter kinds into one list, EZ-USB first, stores it as the library's scan list and
 * serves the C scan exports from it. QVL_ScanAdapter copies at most `count` descriptors and leaves
 * later array entries untouched.
 */
#include "device_link/AdapterScan.h"

#include <algorithm>
#include <vector>

#include "device_link/CyUsbInterface.h"
#include "device_link/EzUsbInterface.h"
#include "device_link/ScannedAdapters.h"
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

using quorvel::ScannedAdapters;

extern "C" {

QVL_EXPORT int32_t QVL_ScanUSB(void) { return quorvel::ScanAdapters(); }

QVL_EXPORT EventCode QVL_ScanAdapter(int32_t count, AdapterDescriptor* array) {
  if (array == nullptr) return QVL_NULL_POINTER;
  if (count < 1) return QVL_INVALID_ARRAY_SIZE;
  std::vector<AdapterDescriptor> list = ScannedAdapters::Instance().List();
  size_t n = std::min(static_cast<size_t>(count), list.size());
  std::copy_n(list.begin(), n, array);
  return QVL_OK;
}

QVL_EXPORT EventCode QVL_ScanAdapter_VEE(int32_t count, int32_t* values) {
  if (values == nullptr) return QVL_NULL_POINTER;
  if (count < 1) return QVL_INVALID_ARRAY_SIZE;
  std::vector<AdapterDescriptor> list = ScannedAdapters::Instance().List();
  // Three values per adapter, whole adapters only: count 7 fills values 0 to 5 for 2 adapters, and
  // count 1 or 2 passes the size check but writes nothing.
  size_t n = std::min(static_cast<size_t>(count / 3), list.size());
  for (size_t i = 0; i < n; ++i) {
    values[3 * i] = list[i].adapterType;
    values[3 * i + 1] = list[i].usbNumber;
    values[3 * i + 2] = list[i].hexAddress;
  }
  return QVL_OK;
}

}  // extern "C"
