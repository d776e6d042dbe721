// DataFlashJob: what the two data-flash jobs (DownloadToDataFlash,
// UploadFromDataFlash) share: the target "CustomUpAndDownloadToDataFlash",
// which needs no configuration and is always accepted, four steps
// (initialised, prepared, transferred, finished), the address and data
// pointers told to the adapter in step 2.
//
// The pointers are the machine's values at the job's creation, kept for the
// job's whole run. Threads as SoftwareDownload.
#pragma once

#include <cstdint>

#include "device_link/download/AddressDataPointers.h"
#include "device_link/download/jobs/SoftwareDownload.h"

namespace quorvel {

class DataFlashJob : public SoftwareDownload {
 public:
  static constexpr const char* kTargetName = "CustomUpAndDownloadToDataFlash";
  static constexpr const char* kBlockName = "Data block";

 protected:
  DataFlashJob(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress);

  EventCode PrepareDownload(int32_t entry);

  const AddressDataPointers pointers_;
  const int32_t startAddress_;
};

}  // namespace quorvel
