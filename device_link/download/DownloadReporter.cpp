#include "device_link/download/DownloadReporter.h"

#include <cstdio>
#include <utility>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/AdapterLogger.h"
#include "device_link/core/ClientCall.h"

namespace quorvel {

void JobReports::Add(int32_t kind, std::string text, bool final) {
  // Kept while this thread may deliver: the final report comes from the
  // job's destructor, and its callback may start the job that replaces it.
  std::shared_ptr<JobReports> keep = shared_from_this();
  std::unique_lock<std::mutex> guard(lock_);
  if (closed_) return;
  closed_ = final;
  if (callback_ == nullptr) return;
  pending_.push_back({kind, std::move(text)});
  // The deliverer, this thread further up or another one, takes it in turn.
  if (delivering_) return;
  const std::thread::id self = std::this_thread::get_id();
  if (HeldEvents::Holding()) {
    if (deliverer_ == std::thread::id()) deliverer_ = self;
    if (deliverer_ != self) return;
    ++held_;
    guard.unlock();
    HeldEvents::Defer([keep] { keep->DeliverHeld(); });
    return;
  }
  // Claimed by a thread whose held reports have not all had their turn.
  if (deliverer_ != std::thread::id()) return;
  deliverer_ = self;
  Drain(guard);
}

void JobReports::DeliverOne(std::unique_lock<std::mutex>& guard) {
  Report report = std::move(pending_.front());
  pending_.pop_front();
  delivering_ = true;
  guard.unlock();
  try {
    ClientCall::Invoke(callback_, context_, driverIndex_, report.kind, report.text.c_str());
  } catch (...) {
    // A callback that throws ends this delivery; the next report made
    // starts another, and no thread waits for this one for ever.
    guard.lock();
    delivering_ = false;
    deliverer_ = std::thread::id();
    held_ = 0;
    idle_.notify_all();
    throw;
  }
  guard.lock();
  delivering_ = false;
}

void JobReports::Drain(std::unique_lock<std::mutex>& guard) {
  while (!pending_.empty()) DeliverOne(guard);
  deliverer_ = std::thread::id();
  held_ = 0;
  idle_.notify_all();
}

void JobReports::DeliverHeld() {
  std::unique_lock<std::mutex> guard(lock_);
  if (deliverer_ != std::this_thread::get_id() || held_ == 0) return;
  --held_;
  if (!pending_.empty()) DeliverOne(guard);
  if (held_ > 0) return;
  // The held reports are out; the export returns, and the worker takes over
  // what the job reported meanwhile, unless none will.
  if (orphaned_) {
    Drain(guard);
    return;
  }
  deliverer_ = std::thread::id();
  idle_.notify_all();
}

void JobReports::DeliverPending() {
  std::unique_lock<std::mutex> guard(lock_);
  if (deliverer_ != std::thread::id() || pending_.empty()) return;
  deliverer_ = std::this_thread::get_id();
  Drain(guard);
}

void JobReports::Orphan() {
  std::unique_lock<std::mutex> guard(lock_);
  orphaned_ = true;
  if (deliverer_ != std::thread::id() || pending_.empty()) return;
  deliverer_ = std::this_thread::get_id();
  Drain(guard);
}

void JobReports::Finish() {
  std::unique_lock<std::mutex> guard(lock_);
  const std::thread::id self = std::this_thread::get_id();
  idle_.wait(guard, [&] { return deliverer_ == std::thread::id() || deliverer_ == self; });
  if (deliverer_ == self || pending_.empty()) return;
  deliverer_ = self;
  Drain(guard);
}

bool JobReports::AllowsNextJob() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (deliverer_ == std::thread::id()) return pending_.empty();
  return deliverer_ == std::this_thread::get_id() && delivering_ && closed_ && pending_.empty();
}

void JobReports::AwaitDelivered() const {
  std::unique_lock<std::mutex> guard(lock_);
  const std::thread::id self = std::this_thread::get_id();
  idle_.wait(guard, [&] { return (deliverer_ == std::thread::id() && pending_.empty()) || deliverer_ == self; });
}

void DownloadReporter::Client(int32_t kind, const std::string& text) const {
  if (reports) {
    reports->Add(kind, text, false);
  } else if (callback != nullptr) {
    ClientCall::Invoke(callback, context, driverIndex, kind, text.c_str());
  }
}

void DownloadReporter::Final(int32_t kind, const std::string& text) const {
  if (reports) {
    reports->Add(kind, text, true);
  } else {
    Client(kind, text);
  }
}

void DownloadReporter::ClientPercent(int32_t percent) const {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", percent);
  Client(QVL_DOWNLOAD_BLOCK_PROGRESS, text);
}

void DownloadReporter::Log(TlxDevice& device, EventCode code, std::string_view text) const {
  LogMessage(device.logger, code, text, sourceName);
}

}  // namespace quorvel
