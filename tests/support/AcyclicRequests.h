// Builds acyclic requests for tests: a read (control byte 0xC0) unless told
// otherwise, the data copied and counted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quorvel.h"

namespace quorvel::testsupport {

inline AcyclicRequest Request(int32_t objectNo, int32_t subNo, int32_t controlByte = 0xC0,
                              std::vector<uint8_t> data = {}, int32_t type = QVL_TELEGRAM_ACYCLIC_REQUEST) {
  AcyclicRequest request{};
  request.type = type;
  request.objectNo = objectNo;
  request.subNo = subNo;
  request.controlByte = controlByte;
  request.dataCount = static_cast<int32_t>(std::min<size_t>(data.size(), sizeof request.data));
  std::copy_n(data.begin(), request.dataCount, request.data);
  return request;
}

}  // namespace quorvel::testsupport
