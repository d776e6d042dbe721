// BroadcastWaiter: waits across worker cycles, within a time-out in whole
// calendar seconds, for a broadcast whose description contains a given text
// (for example "BOOTLDR" or "Flashing done" during a download).
//
// It works on its user's step counter like AcyclicJob: Start raises it by
// one, Poll by one more when the broadcast was seen or the time ran out.
// TimedOut() then tells the two apart; it is true before the first Start.
// Because the clock counts whole seconds, a time-out of T seconds ends
// between T and T+1 seconds after the start.
//
// Poll reads the adapter's telegrams itself (at most once per worker cycle,
// like every reader). Worker thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

class TlxDevice;

class BroadcastWaiter {
 public:
  // `device` is the slot's adapter pointer; with none selected, Poll only
  // watches the time.
  BroadcastWaiter(std::unique_ptr<TlxDevice>& device, int32_t& stepCounter);
  BroadcastWaiter(const BroadcastWaiter&) = delete;
  BroadcastWaiter& operator=(const BroadcastWaiter&) = delete;

  void Start(std::string awaitedText, int32_t timeoutSeconds);
  void Poll();

  bool TimedOut() const { return timedOut_; }

 private:
  std::unique_ptr<TlxDevice>& device_;
  int32_t& stepCounter_;
  bool timedOut_ = true;
  int32_t timeoutSeconds_ = 0;
  std::string awaitedText_;
  int64_t startTime_ = 0;
};

}  // namespace quorvel
