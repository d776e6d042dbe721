// ClientCall: the way the library calls a client's callback (events,
// acyclic results, status input, monitoring, download reports).
//
// While the callback runs, its thread is marked as being inside one. The
// exports that free slots (QVL_DriverUnload, QVL_DriverLoad) ask for the
// mark and refuse: below a callback there is always library code that still
// uses its slot, be it a worker's cycle, a teardown or an export on the
// client's own thread that is reporting. The mark is per thread and nests
// (a callback may call an export that reports again); any thread may call.
#pragma once

#include <utility>

namespace quorvel {

class ClientCall {
 public:
  // Calls `callback` (not null) with `args`, the thread marked meanwhile.
  template <typename Callback, typename... Args>
  static auto Invoke(Callback callback, Args&&... args) {
    Mark mark;
    return callback(std::forward<Args>(args)...);
  }

  // True while the calling thread is inside a client's callback.
  static bool Running();

 private:
  // Marks the thread for its lifetime, also when the callback throws.
  struct Mark {
    Mark();
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
  };
};

}  // namespace quorvel
