// UploadFromDataFlash: reads a range of device memory for the client
// (QVL_InitialiseCustomUpload, then QVL_UploadedData).
//
// Steps: "01/04 Upload initialised" (the constructor), "02/04 Upload
// prepared" (the pointers told to the adapter), "03/04 Data uploaded" (the
// range in 64 KiB blocks, handed to the machine through `deliver` once all of
// it has arrived), "04/04 Upload finished". A failed upload delivers nothing,
// so the machine keeps the previous upload's bytes. Threads as
// SoftwareDownload; `deliver` runs on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "device_link/download/LoadBuffer.h"
#include "device_link/download/jobs/DataFlashJob.h"

namespace quorvel {

class UploadFromDataFlash final : public DataFlashJob {
 public:
  using Deliver = std::function<void(std::vector<uint8_t> bytes)>;

  UploadFromDataFlash(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress, int32_t length,
                      Deliver deliver);

 private:
  EventCode TransferData(int32_t entry);
  EventCode Finish(int32_t entry);

  UploadBuffer buffer_;
  const int32_t length_;
  Deliver deliver_;
};

}  // namespace quorvel
