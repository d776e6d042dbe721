// ScannedAdapters: the process-wide list of the adapters that the last scan
// found, in scan order: all EZ-USB adapters before all CyUSB adapters, each
// group by ascending USB number (two entries equal in both keep the order in
// which the scan found them). Clients select adapters by their position in
// this list, and each scan replaces it as a whole.
//
// The list has its own lock, since a CyUSB adapter's firmware load rewrites
// its entries from a worker thread while a client may scan or select; every
// operation copies under the lock, so nobody holds a reference into it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvel.h"

namespace quorvel {

// Scan order, a strict weak ordering: by adapter type (EZ-USB first), then
// by USB number.
bool CompareAdapterDescriptors(const AdapterDescriptor& a, const AdapterDescriptor& b);

class ScannedAdapters {
 public:
  // The library's list; empty at load, never destroyed.
  static ScannedAdapters& Instance();

  // Sorts `list` into scan order and makes it the list.
  void Store(std::vector<AdapterDescriptor> list);
  std::vector<AdapterDescriptor> List() const;
  size_t Size() const;
  std::optional<AdapterDescriptor> At(size_t position) const;

  // After a CyUSB rescan: every CyUSB entry takes over the fields of the
  // rescanned descriptor with the same USB number; other entries stay.
  void UpdateCyUsb(const std::vector<AdapterDescriptor>& rescanned);
  // The first CyUSB entry with this USB number.
  std::optional<AdapterDescriptor> FindCyUsb(int32_t usbNumber) const;

 private:
  mutable std::mutex lock_;
  std::vector<AdapterDescriptor> list_;
};

}  // namespace quorvel
