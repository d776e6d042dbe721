#include "device_link/slots/AdapterLockKeeper.h"

#include <chrono>
#include <utility>

#include "platform/Clock.h"

namespace quorvel {
namespace {

// How often the keeper looks at the clock (real time, also under a test's
// fake clock, whose time the keeper only reads).
constexpr auto kLookPeriod = std::chrono::milliseconds(200);

}  // namespace

AdapterLockKeeper::AdapterLockKeeper(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

AdapterLockKeeper::~AdapterLockKeeper() { Stop(); }

bool AdapterLockKeeper::Claim(int64_t now, bool due) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopped_ || refreshing_ || (due && now - lastRefresh_ <= kRefreshSeconds)) return false;
  refreshing_ = true;
  return true;
}

void AdapterLockKeeper::Refresh(int64_t now) { Refresh(now, false); }

void AdapterLockKeeper::RefreshIfDue(int64_t now) { Refresh(now, true); }

void AdapterLockKeeper::Refresh(int64_t now, bool onlyWhenDue) {
  if (!Claim(now, onlyWhenDue)) return;
  refresh_();
  std::lock_guard<std::mutex> guard(lock_);
  lastRefresh_ = now;
  refreshing_ = false;
  wake_.notify_all();
}

void AdapterLockKeeper::StartThread() {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopped_ || thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void AdapterLockKeeper::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopped_) {
    wake_.wait_for(guard, kLookPeriod);
    if (stopped_) break;
    guard.unlock();
    RefreshIfDue(SystemClock().CalendarSeconds());
    guard.lock();
  }
}

void AdapterLockKeeper::Stop() {
  std::thread thread;
  {
    std::unique_lock<std::mutex> guard(lock_);
    stopped_ = true;
    wake_.notify_all();
    // A refresh of the worker's thread that is under way ends first.
    wake_.wait(guard, [this] { return !refreshing_; });
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace quorvel
