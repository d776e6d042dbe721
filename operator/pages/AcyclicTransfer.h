// AcyclicTransfer: one acyclic request to the device on driver slot 0 at a
// time, waited for by polling the library: read a parameter into the
// response buffer, read a command that announces a delayed response, write
// a parameter, and the warm-start broadcast.
//
// The wait yields the processor between polls and gives up after a bound,
// which counts as a failed request (the library normally ends every
// request itself, by its own time-outs and retries). After each request the
// application's pending events are processed, so that timers and user
// input run between two requests: the caller must expect to be re-entered
// there, and must check after each request whether it should go on.
//
// GUI thread only. Owned by the parameter commands; the imports (the main
// window's) and the buffer (the parameter table's) outlive it.
#pragma once

#include <cstdint>

#include "operator/pages/ParameterTable.h"
#include "quorvel.h"

namespace dosiran {

class QuorvelImports;

class AcyclicTransfer {
 public:
  static constexpr int32_t kDone = 0x41;
  static constexpr int kDefaultBoundMs = 15000;

  AcyclicTransfer(QuorvelImports& quorvel, ResponseBuffer& buffer) : quorvel_(quorvel), buffer_(buffer) {}

  // kDone when the device answered with at least `expectedCount` data bytes,
  // which are then in the buffer; otherwise 0 and the buffer as it was.
  int32_t AcyclicRead(uint16_t objectNo, uint8_t subNo, int32_t expectedCount);
  // The delay in ms the device announced (> 0), otherwise -1. The library
  // goes on waiting for the delayed response after this returns.
  int32_t AcyclicReadDelay(uint16_t objectNo, uint8_t subNo);
  // kDone when the device took the n bytes, otherwise 0.
  int32_t AcyclicWrite(uint16_t objectNo, uint8_t subNo, int32_t count, const uint8_t* data);
  // Asks every device for a warm start; its outcome is not waited for.
  void SendWarmStart();

  void SetBoundMs(int boundMs) { boundMs_ = boundMs; }

 private:
  // Sends the request and polls until it is no longer pending, the delay
  // is announced (when `untilDelay`) or the bound has passed.
  EventCode Transfer(const AcyclicRequest& request, bool untilDelay, int32_t& delay, int32_t& dataCount);

  QuorvelImports& quorvel_;
  ResponseBuffer& buffer_;
  int boundMs_ = kDefaultBoundMs;
};

}  // namespace dosiran
