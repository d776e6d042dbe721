/*
 * Implements the buffer's one-time zeroed allocation, the clipping append that counts what it
 * drops, and locked reads of both counters.
 */
#include "operator/chart/TelegramBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dosiran {

TelegramBuffer::TelegramBuffer()
    : records_(static_cast<TelegramRecord*>(std::calloc(kCapacity, sizeof(TelegramRecord)))) {
  // A failed allocation throws, so any constructed buffer has its records.
  if (!records_) throw std::bad_alloc();
}

uint32_t TelegramBuffer::Append(int32_t count, const TelegramRecord* records) {
  // Returns before taking the lock; what is rejected here is not counted as dropped.
  if (count <= 0 || records == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  const uint32_t offered = static_cast<uint32_t>(count);
  // Room is kCapacity minus held: with 65,000 held and 1,000 offered, 536 are kept and the
  // delivery's last 464 are dropped.
  const uint32_t kept = std::min(offered, kCapacity - count_);
  // The library's records are valid only during its call: copied whole.
  if (kept > 0) std::memcpy(&records_[count_], records, kept * sizeof(TelegramRecord));
  count_ += kept;
  dropped_ += offered - kept;
  return kept;
}

uint32_t TelegramBuffer::Count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

uint64_t TelegramBuffer::Dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

}  // namespace dosiran
