// EventRecorder: a slot logger whose event callback records the reported codes.
#pragma once

#include <mutex>
#include <vector>

#include "device_link/core/AdapterLogger.h"

namespace quorvel::testing {

class EventRecorder {
 public:
  EventRecorder() : logger_(0, false, &EventRecorder::Record, reinterpret_cast<intptr_t>(this)) {}

  AdapterLogger& Logger() { return logger_; }
  std::vector<int32_t> Codes() {
    std::lock_guard<std::mutex> guard(lock_);
    return codes_;
  }

 private:
  static int32_t Record(intptr_t context, const EventRecord* record) {
    auto* log = reinterpret_cast<EventRecorder*>(context);
    std::lock_guard<std::mutex> guard(log->lock_);
    log->codes_.push_back(record->code);
    return 0;
  }

  std::mutex lock_;
  std::vector<int32_t> codes_;
  AdapterLogger logger_;
};

}  // namespace quorvel::testing
