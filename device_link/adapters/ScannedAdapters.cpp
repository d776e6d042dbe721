/*
 * Keeps the process-wide adapter list behind one mutex. Store sorts outside the lock and moves the
 * whole vector in, and readers copy entries out. UpdateCyUsb rewrites CyUSB entries in place, so a
 * position handed out before a firmware reload still names the same adapter.
 */
#include "device_link/adapters/ScannedAdapters.h"

#include <algorithm>

namespace quorvel {

bool CompareAdapterDescriptors(const AdapterDescriptor& a, const AdapterDescriptor& b) {
  if (a.adapterType != b.adapterType) return a.adapterType < b.adapterType;
  return a.usbNumber < b.usbNumber;
}

ScannedAdapters& ScannedAdapters::Instance() {
  static ScannedAdapters* list = new ScannedAdapters;  // never destroyed: workers may outlive exit
  return *list;
}

void ScannedAdapters::Store(std::vector<AdapterDescriptor> list) {
  // The sort happens before the lock is taken, so the lock is held only for the move.
  std::stable_sort(list.begin(), list.end(), CompareAdapterDescriptors);
  std::lock_guard<std::mutex> guard(lock_);
  list_ = std::move(list);
}

std::vector<AdapterDescriptor> ScannedAdapters::List() const {
  std::lock_guard<std::mutex> guard(lock_);
  return list_;
}

size_t ScannedAdapters::Size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return list_.size();
}

std::optional<AdapterDescriptor> ScannedAdapters::At(size_t position) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Any position on an empty list gives nullopt, and so does any position past the end.
  if (position >= list_.size()) return std::nullopt;
  return list_[position];
}

void ScannedAdapters::UpdateCyUsb(const std::vector<AdapterDescriptor>& rescanned) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& entry : list_) {
    if (entry.adapterType != QVL_ADAPTER_CYUSB) continue;
    for (const auto& found : rescanned) {
      if (found.adapterType == QVL_ADAPTER_CYUSB && found.usbNumber == entry.usbNumber) {
        // The entry keeps its place, because type and USB number match its old values. The break
        // means only the first matching rescanned descriptor is used.
        entry = found;
        break;
      }
    }
  }
}

std::optional<AdapterDescriptor> ScannedAdapters::FindCyUsb(int32_t usbNumber) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : list_) {
    if (entry.adapterType == QVL_ADAPTER_CYUSB && entry.usbNumber == usbNumber) return entry;
  }
  return std::nullopt;
}

}  // namespace quorvel
