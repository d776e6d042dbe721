// AdapterLockKeeper: keeps a selected adapter's entry in the shared adapter
// lock file fresh, whatever holds up the slot's worker.
//
// The worker's cycle refreshes the entry when more than 4 whole seconds have
// passed since the last refresh. A cycle held up for longer (a client's
// callback that blocks, any slow step) would let the entry go stale, and 7
// seconds after its last refresh another program could take the adapter that
// this one still holds. So the worker also runs a keeper on a small thread of
// its own that looks at the clock a few times a second and refreshes by the
// same rule; the worker's cycle and the keeper share one last-refresh time,
// so the entry is refreshed about every 5 seconds by whichever comes first.
//
// The keeper thread is started with the worker's thread procedure and is
// stopped and joined before the worker's adapter is released, so no refresh
// can put an entry back after its release has removed it. Tests that run the
// worker's cycles one at a time do without the thread.
//
// `refresh` runs on the worker's thread or on the keeper's, never on both at
// once, and never after Stop() has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class AdapterLockKeeper {
 public:
  static constexpr int64_t kRefreshSeconds = 4;

  explicit AdapterLockKeeper(std::function<void()> refresh);
  ~AdapterLockKeeper();  // Stop()
  AdapterLockKeeper(const AdapterLockKeeper&) = delete;
  AdapterLockKeeper& operator=(const AdapterLockKeeper&) = delete;

  // Refreshes now and counts the period from `now` (calendar seconds).
  void Refresh(int64_t now);
  // Refreshes when more than kRefreshSeconds have passed since the last
  // refresh; skips when the other thread is refreshing right now.
  void RefreshIfDue(int64_t now);

  // Starts the keeper's thread (once).
  void StartThread();
  // Ends the keeper: joins its thread; no refresh runs after it returns.
  // Idempotent.
  void Stop();

 private:
  void Run();
  // Refreshes unless the other thread is refreshing or, `onlyWhenDue`, the
  // period has not passed.
  void Refresh(int64_t now, bool onlyWhenDue);
  // Claims the refresh for this thread; false when not due or taken.
  bool Claim(int64_t now, bool due);

  std::function<void()> refresh_;
  std::mutex lock_;
  std::condition_variable wake_;
  int64_t lastRefresh_ = 0;
  bool refreshing_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace quorvel
