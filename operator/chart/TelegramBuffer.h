// TelegramBuffer: the telegrams the library's monitoring delivered that the
// oscillograph has not taken yet, 65,536 records at most.
//
// The library's worker thread appends each delivery (Append, from the
// oscillograph view's monitoring callback; at the library's teardown the GUI
// thread does). The GUI thread's chart timer walks what is held and empties the
// buffer in one go (Drain). One lock makes the two exclude each other, so
// that no record is read half-written and none that arrives between the walk
// and the reset is lost. A delivery that does not fit whole keeps what fits;
// the rest, the newest records, is dropped and counted.
//
// The records (about 15 MB) are allocated once, zeroed, with the oscillograph
// view and live as long as it does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "quorvel.h"

namespace dosiran {

struct TelegramBuffer {
  static constexpr uint32_t kCapacity = 65536;

  TelegramBuffer();

  // Copies the `count` records behind those held, as many as fit; returns
  // how many it kept. A negative count or a null array keeps nothing.
  uint32_t Append(int32_t count, const TelegramRecord* records);

  // Calls visit(const TelegramRecord&) for each record held, in order, then
  // empties the buffer; appends wait meanwhile. `visit` must not append.
  template <typename Visit>
  void Drain(Visit&& visit) {
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t i = 0; i < count_; ++i) visit(records_[i]);
    count_ = 0;
  }

  uint32_t Count() const;
  // Records dropped because the buffer was full, since creation.
  uint64_t Dropped() const;

 private:
  struct Free {
    void operator()(TelegramRecord* records) const { std::free(records); }
  };

  mutable std::mutex lock_;
  std::unique_ptr<TelegramRecord[], Free> records_;
  uint32_t count_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace dosiran
