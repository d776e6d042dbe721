// AcyclicJob: runs one acyclic read or write request through the slot's
// Acyclic machine across worker cycles, for code that itself runs inside the
// worker cycle (the stream-file header, the download steps) and must not
// block it.
//
// Progress shows in the user's step counter: Start raises it by one, Poll by
// one more once the request has ended. So a user starts the job at counter k,
// polls it while the counter is k+1 and evaluates it at k+2. When Start
// returns a code, the counter has moved once and no request runs.
//
// Once Poll has moved the counter: Ok() is true exactly when the device
// answered with control byte 0x41; ResponseData() holds the response data
// whenever a response arrived (also with another control byte) and is empty
// otherwise; ResponseControlByte() is the response's control byte, 0 without
// a response. A strict job clears the status word it was given (if any) on
// every other outcome, so that a failed request ends a download job; a
// tolerant one reports the outcome as a detail event instead.
//
// Worker thread only. Reports go to the Acyclic machine's slot logger under
// the job's source name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device_link/machines/StateMachineAcyclic.h"
#include "quorvel.h"

namespace quorvel {

class AcyclicJob {
 public:
  // `statusWord` may be null; the machine and the counter must outlive the job.
  AcyclicJob(std::string sourceName, StateMachineAcyclic& acyclic, int32_t& stepCounter,
             std::atomic<int32_t>* statusWord);
  AcyclicJob(const AcyclicJob&) = delete;
  AcyclicJob& operator=(const AcyclicJob&) = delete;

  // Queues a read (control byte 0xC0, `data` empty) or a write (0xC1) of
  // objectNo.subNo. Returns 0, 100201 when the machine is busy, or 100520
  // for an address out of range or more than 128 data bytes.
  // `label` prefixes the job's log texts, e.g. "01/05 CG raw".
  EventCode Start(bool tolerant, std::string label, bool write, int32_t objectNo, int32_t subNo,
                  const std::vector<uint8_t>& data);
  // Once per worker cycle while the counter shows the request running.
  void Poll();

  bool Ok() const { return ok_; }
  int32_t ResponseControlByte() const { return responseControlByte_; }
  const std::vector<uint8_t>& ResponseData() const { return responseData_; }

 private:
  void Report(EventCode code, const std::string& text);
  void Fail();

  const std::string sourceName_;
  StateMachineAcyclic& acyclic_;
  int32_t& stepCounter_;
  std::atomic<int32_t>* const statusWord_;
  bool ok_ = false;
  bool tolerant_ = false;
  int32_t responseControlByte_ = 0;
  std::string label_;
  std::vector<uint8_t> responseData_;
};

}  // namespace quorvel
