// TlxBus: the simulated TLX bus that adapters and the flowmeter sit on.
//
// A frame on the bus is the unescaped byte sequence from start byte 0xFA to
// end byte 0xFB including its checksum (no adapter time stamp). Every frame
// handed to Transmit reaches every attached node, the sender included (an
// adapter sees its own transmission as the echo), in the order transmitted.
// Frames transmitted from inside a callback are queued and delivered after the
// frame being delivered has reached every node, so a response never overtakes
// the request that caused it.
//
// Time: the bus keeps its own millisecond tick, starting at the process
// clock's present tick unless given another. Run(untilTickMs) advances it
// one millisecond at a time and calls every node's Poll at each step, so timed
// traffic (cyclic telegrams, delayed responses) from several nodes comes out
// in time order. Transmit stamps frames with the bus's current tick; callers
// run the bus up to the present before transmitting.
//
// Threading: all callbacks run under one recursive mutex, Mutex(). Nodes guard
// their own state with that same mutex (or with a lock they never hold while
// calling the bus); then calls from any thread are safe and deadlock-free.
// After Detach returns the node receives no further callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace quorvel {

class TlxBusNode {
 public:
  virtual ~TlxBusNode() = default;
  // A frame seen on the bus at bus tick `tickMs` (also the node's own frames).
  virtual void OnFrame(const std::vector<uint8_t>& frame, uint32_t tickMs) = 0;
  // Called once for every millisecond of bus time; the place to emit timed traffic.
  virtual void Poll(uint32_t tickMs) { (void)tickMs; }
};

struct BusFrame {
  uint32_t tickMs = 0;
  const TlxBusNode* sender = nullptr;  // null for frames injected by tests
  std::vector<uint8_t> bytes;
};

class TlxBus {
 public:
  TlxBus();  // starts at SystemClock().TickMs()
  explicit TlxBus(uint32_t startTickMs);
  TlxBus(const TlxBus&) = delete;
  TlxBus& operator=(const TlxBus&) = delete;

  void Attach(TlxBusNode* node);
  void Detach(TlxBusNode* node);

  // Puts `frame` on the bus now; `sender` may be null.
  void Transmit(TlxBusNode* sender, const std::vector<uint8_t>& frame);

  // Advances bus time to `untilTickMs` (tick arithmetic wraps modulo 2^32; a
  // tick that is not ahead of the bus's time is a no-op).
  void Run(uint32_t untilTickMs);
  uint32_t NowMs() const;

  // During OnFrame: the sender of the frame being delivered (null for frames
  // injected without a sender), so a node can tell its own frames apart.
  const TlxBusNode* CurrentSender() const;

  // Every frame that went over the bus, oldest first, up to a bounded number
  // (oldest dropped first) so a long run does not grow without end.
  std::vector<BusFrame> Log() const;
  void ClearLog();
  void SetLogCapacity(size_t frames);

  std::recursive_mutex& Mutex() const { return mutex_; }

 private:
  void Deliver();

  mutable std::recursive_mutex mutex_;
  std::vector<TlxBusNode*> nodes_;
  std::deque<BusFrame> pending_;
  std::deque<BusFrame> log_;
  size_t logCapacity_ = 20000;
  uint32_t nowMs_;
  bool delivering_ = false;
  const TlxBusNode* currentSender_ = nullptr;
};

}  // namespace quorvel
