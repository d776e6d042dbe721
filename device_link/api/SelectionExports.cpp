// Exports of the adapter scan and the selection of an adapter for a slot.
#include <algorithm>
#include <vector>

#include "device_link/adapters/AdapterScan.h"
#include "device_link/adapters/ScannedAdapters.h"
#include "device_link/slots/AdapterSelection.h"
#include "quorvel.h"

using quorvel::ScannedAdapters;

extern "C" {

// Returns the number that ScanAdapters gives, unchanged; no slot or library load is needed.
QVL_EXPORT int32_t QVL_ScanUSB(void) { return quorvel::ScanAdapters(); }

// The null pointer is checked before the count, so a null array with count 0 gives
// QVL_NULL_POINTER. At most count descriptors are copied from a snapshot of the scanned list; when
// fewer adapters were found, the rest of the array is left untouched.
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
  // Each adapter takes three values (type, USB number, address), so count 7 gives 2 adapters and 6
  // values written, and count 1 or 2 writes nothing but still returns QVL_OK.
  size_t n = std::min(static_cast<size_t>(count / 3), list.size());
  for (size_t i = 0; i < n; ++i) {
    values[3 * i] = list[i].adapterType;
    values[3 * i + 1] = list[i].usbNumber;
    values[3 * i + 2] = list[i].hexAddress;
  }
  return QVL_OK;
}

QVL_EXPORT EventCode QVL_SelectAdapter(int32_t driverIndex, int32_t adapterType, int32_t adapterAddress,
                                       int32_t force) {
  return quorvel::SelectAdapter(driverIndex, adapterType, adapterAddress, force);
}

}  // extern "C"
