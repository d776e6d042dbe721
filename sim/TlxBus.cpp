/*
 * Simulated TLX bus with its own millisecond tick. A recursive mutex guards the node list, a queue
 * of pending frames, a bounded log and the tick. Transmit queues a frame stamped with the current
 * tick and then drains the queue. Run advances one tick at a time, polls every node and drains
 * after each tick. The delivering_ flag turns a nested Transmit from a callback into a plain
 * enqueue, so frames go out in first-in, first-out order.
 */
#include "sim/TlxBus.h"

#include <algorithm>

#include "platform/Clock.h"

namespace quorvel {

TlxBus::TlxBus() : TlxBus(SystemClock().TickMs()) {}

TlxBus::TlxBus(uint32_t startTickMs) : nowMs_(startTickMs) {}

void TlxBus::Attach(TlxBusNode* node) {
  std::lock_guard lock(mutex_);
  // Null and duplicate nodes are ignored, so a node attached twice still receives each frame once.
  if (node != nullptr && std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end()) {
    nodes_.push_back(node);
  }
}

void TlxBus::Detach(TlxBusNode* node) {
  std::lock_guard lock(mutex_);
  nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
}

void TlxBus::Transmit(TlxBusNode* sender, const std::vector<uint8_t>& frame) {
  std::lock_guard lock(mutex_);
  pending_.push_back(BusFrame{nowMs_, sender, frame});
  Deliver();
}

// Drains the queue unless an outer call on this thread is already draining it;
// frames queued by callbacks are then picked up by that outer loop.
void TlxBus::Deliver() {
  if (delivering_) {
    return;
  }
  delivering_ = true;
  while (!pending_.empty()) {
    BusFrame frame = std::move(pending_.front());
    pending_.pop_front();
    // A capacity of 0 turns logging off.
    if (logCapacity_ > 0) {
      if (log_.size() >= logCapacity_) {
        log_.pop_front();
      }
      log_.push_back(frame);
    }
    // A callback may attach or detach nodes; a detached node must not be called.
    currentSender_ = frame.sender;
    // The copy lets callbacks attach or detach nodes without invalidating this loop. A node
    // attached during delivery receives only later frames.
    const std::vector<TlxBusNode*> snapshot = nodes_;
    for (TlxBusNode* node : snapshot) {
      if (std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) {
        node->OnFrame(frame.bytes, frame.tickMs);
      }
    }
  }
  currentSender_ = nullptr;
  delivering_ = false;
}

void TlxBus::Run(uint32_t untilTickMs) {
  std::lock_guard lock(mutex_);
  // The signed difference handles wrap-around: at now 0xFFFFFFFE and until 1, the difference is 3,
  // so three ticks run. A target that is not ahead gives 0 or less and nothing runs.
  while (static_cast<int32_t>(untilTickMs - nowMs_) > 0) {
    ++nowMs_;
    const std::vector<TlxBusNode*> snapshot = nodes_;
    for (TlxBusNode* node : snapshot) {
      if (std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) {
        node->Poll(nowMs_);
      }
    }
    // Frames emitted in Poll go out at this tick, before the next tick's Poll.
    Deliver();
  }
}

uint32_t TlxBus::NowMs() const {
  std::lock_guard lock(mutex_);
  return nowMs_;
}

const TlxBusNode* TlxBus::CurrentSender() const {
  std::lock_guard lock(mutex_);
  return currentSender_;
}

std::vector<BusFrame> TlxBus::Log() const {
  std::lock_guard lock(mutex_);
  return {log_.begin(), log_.end()};
}

void TlxBus::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void TlxBus::SetLogCapacity(size_t frames) {
  std::lock_guard lock(mutex_);
  logCapacity_ = frames;
  // Lowering the capacity drops the oldest entries first.
  while (log_.size() > logCapacity_) {
    log_.pop_front();
  }
}

}  // namespace quorvel
