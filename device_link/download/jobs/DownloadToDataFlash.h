// DownloadToDataFlash: writes a client's bytes to a device address
// (QVL_InitialiseCustomDownload) and restarts the device.
//
// Steps: "01/04 Download initialised" (the constructor), "02/04 Download
// prepared" (the pointers told to the adapter), "03/04 Data downloaded" (the
// bytes, padded with 0xFF to a multiple of 256, in 64 KiB blocks), "04/04
// Download finished" (the restart broadcast, sent without waiting for the
// device to come back). The client's array is copied by the constructor and
// not used afterwards. Threads as SoftwareDownload.
#pragma once

#include <cstdint>
#include <vector>

#include "device_link/download/LoadBuffer.h"
#include "device_link/download/jobs/DataFlashJob.h"

namespace quorvel {

class DownloadToDataFlash final : public DataFlashJob {
 public:
  DownloadToDataFlash(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress,
                      std::vector<uint8_t> data);

 private:
  EventCode TransferData(int32_t entry);
  EventCode Finish(int32_t entry);

  DownloadBuffer buffer_;
  std::vector<uint8_t> data_;
};

}  // namespace quorvel
