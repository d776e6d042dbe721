/*
 * Waits for a broadcast text. Start records the text and the start second and advances the
 * counter. Poll advances the counter again when the deadline passes or the text appears.
 */
#include "device_link/machines/BroadcastWaiter.h"

#include "device_link/adapters/TelegramReception.h"
#include "device_link/adapters/TlxDevice.h"
#include "platform/Clock.h"

namespace quorvel {

BroadcastWaiter::BroadcastWaiter(std::unique_ptr<TlxDevice>& device, int32_t& stepCounter)
    : device_(device), stepCounter_(stepCounter) {}

void BroadcastWaiter::Start(std::string awaitedText, int32_t timeoutSeconds) {
  awaitedText_ = std::move(awaitedText);
  timedOut_ = false;
  timeoutSeconds_ = timeoutSeconds;
  startTime_ = SystemClock().CalendarSeconds();
  ++stepCounter_;
}

void BroadcastWaiter::Poll() {
  // The time is checked first, so a time-out ends the wait even while no adapter is selected.
  if (SystemClock().CalendarSeconds() - startTime_ > timeoutSeconds_) {
    timedOut_ = true;
    ++stepCounter_;
    return;
  }
  TlxDevice* device = device_.get();
  if (!device) return;
  ReceiveTelegrams(*device);  // a data loss shows in the worker's own reads
  if (ContainsBroadcastText(*device, awaitedText_)) ++stepCounter_;
}

}  // namespace quorvel
