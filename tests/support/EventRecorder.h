// EventRecorder: collects the events reported to an event callback, for
// assertions. It owns a slot logger (slot 0, no log file) whose callback it
// is, and its Record function serves as the EventCallback of a
// QVL_DriverLoad with Context(). Safe to feed from the worker thread while a
// test reads copies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device_link/core/AdapterLogger.h"
#include "quorvel.h"

namespace quorvel::testing {

struct Event {
  int32_t code;
  std::string source;
  std::string text;
};

class EventRecorder {
 public:
  explicit EventRecorder(bool verbose = false) : logger_(0, false, &EventRecorder::Record, Context()) {
    logger_.verbose = verbose;
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  AdapterLogger& Logger() { return logger_; }
  intptr_t Context() { return reinterpret_cast<intptr_t>(this); }
  static int32_t Record(intptr_t context, const EventRecord* record) {
    auto* recorder = reinterpret_cast<EventRecorder*>(context);
    std::lock_guard<std::mutex> guard(recorder->lock_);
    recorder->events_.push_back({record->code, record->source, record->text});
    return 0;
  }

  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Event& event : Events()) codes.push_back(event.code);
    return codes;
  }
  std::vector<Event> EventsWith(int32_t code) const {
    std::vector<Event> found;
    for (const Event& event : Events()) {
      if (event.code == code) found.push_back(event);
    }
    return found;
  }
  size_t Count(int32_t code) const { return EventsWith(code).size(); }
  bool Seen(int32_t code) const { return Count(code) > 0; }
  size_t Size() const { return Events().size(); }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
  AdapterLogger logger_;
};

}  // namespace quorvel::testing
