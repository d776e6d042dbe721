/*
 * Sends acyclic requests on slot 0 and polls the library for their answers. Request builds a
 * type-5 request; Transfer sends it and polls AcyclicResponse until the answer is no longer
 * pending, or a delay is announced, or boundMs_ has passed. The public read and write calls turn
 * that code into kDone or 0, and a read copies the response data into the shared buffer only when
 * it succeeds. Each of them then processes pending events, so the caller can be re-entered there,
 * while SendWarmStart only sends.
 */
#include "operator/pages/AcyclicTransfer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

#include "operator/library/QuorvelImports.h"

namespace dosiran {

namespace {

constexpr int32_t kSlot = 0;
constexpr int32_t kRequest = 5;
constexpr int32_t kBroadcast = 7;
constexpr int32_t kControlRead = 0xC0;
constexpr int32_t kControlWrite = 0xC1;
constexpr int32_t kRequestWarmstart = 3;
// Long enough to leave the worker its processor, short against its cycle.
constexpr auto kPollPause = std::chrono::microseconds(200);

AcyclicRequest Request(uint16_t objectNo, uint8_t subNo, int32_t controlByte) {
  // Zero-initialised, so a read request leaves dataCount and data empty; AcyclicWrite fills them
  // in afterwards.
  AcyclicRequest request{};
  request.type = kRequest;
  request.objectNo = objectNo;
  request.subNo = subNo;
  request.controlByte = controlByte;
  return request;
}

}  // namespace

EventCode AcyclicTransfer::Transfer(const AcyclicRequest& request, bool untilDelay, int32_t& delay,
                                    int32_t& dataCount) {
  // Cleared first, so a send that fails leaves both at 0, which AcyclicReadDelay turns into -1.
  delay = 0;
  dataCount = 0;
  EventCode sent = quorvel_.SendAcyclicRequest(kSlot, &request, nullptr, 0);
  if (sent != QVL_OK) return sent;
  QElapsedTimer waited;
  waited.start();
  int32_t controlByte = 0;
  for (;;) {
    EventCode response = quorvel_.AcyclicResponse(kSlot, &delay, &controlByte, &dataCount);
    // With untilDelay, a pending answer that already carries a delay ends the wait, as
    // AcyclicReadDelay needs only the delay and not the data.
    if (response != QVL_ACYCLIC_PENDING || (untilDelay && delay != 0)) return response;
    // Past the bound (15000 ms by default), QVL_ACYCLIC_PENDING is returned; it is not QVL_OK, so
    // every caller counts it as a failure.
    if (waited.elapsed() > boundMs_) return QVL_ACYCLIC_PENDING;
    std::this_thread::sleep_for(kPollPause);
  }
}

int32_t AcyclicTransfer::AcyclicRead(uint16_t objectNo, uint8_t subNo, int32_t expectedCount) {
  int32_t delay = 0;
  int32_t dataCount = 0;
  int32_t result = 0;
  // The data are fetched only if enough came and they fit the buffer: expecting 4 with a dataCount
  // of 6 fetches 6 bytes, while a dataCount of 3 fetches nothing and returns 0.
  if (Transfer(Request(objectNo, subNo, kControlRead), false, delay, dataCount) == QVL_OK &&
      dataCount >= expectedCount && dataCount <= static_cast<int32_t>(buffer_.size())) {
    quorvel_.AcyclicResponseData(kSlot, dataCount, buffer_.data());
    result = kDone;
  }
  QCoreApplication::processEvents();
  return result;
}

int32_t AcyclicTransfer::AcyclicReadDelay(uint16_t objectNo, uint8_t subNo) {
  int32_t delay = 0;
  int32_t dataCount = 0;
  Transfer(Request(objectNo, subNo, kControlRead), true, delay, dataCount);
  QCoreApplication::processEvents();
  // No announced delay (a failed send, or a time-out while the delay still read 0) gives -1.
  return delay > 0 ? delay : -1;
}

int32_t AcyclicTransfer::AcyclicWrite(uint16_t objectNo, uint8_t subNo, int32_t count, const uint8_t* data) {
  AcyclicRequest request = Request(objectNo, subNo, kControlWrite);
  request.dataCount = count;
  std::copy(data, data + count, request.data);
  int32_t delay = 0;
  int32_t dataCount = 0;
  int32_t result = Transfer(request, false, delay, dataCount) == QVL_OK ? kDone : 0;
  QCoreApplication::processEvents();
  return result;
}

void AcyclicTransfer::SendWarmStart() {
  AcyclicRequest request{};
  request.type = kBroadcast;
  request.objectNo = 1;
  request.subNo = 1;
  request.controlByte = kRequestWarmstart;
  // The send's result is dropped and no answer is polled for.
  quorvel_.SendAcyclicRequest(kSlot, &request, nullptr, 0);
}

}  // namespace dosiran
