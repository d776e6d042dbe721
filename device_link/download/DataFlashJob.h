// DataFlashJob: what the two data-flash jobs (DownloadToDataFlash,
// UploadFromDataFlash) share: the target "CustomUpAndDownloadToDataFlash",
// which needs no configuration and is always accepted, four steps
// (initialised, prepared, transferred, finished), the address and data
// pointers told to the adapter in step 2, and one block buffer whose
// percentage is the job's progress while it transfers.
//
// The pointers are the machine's values at the job's creation, kept for the
// job's whole run. Threads as SoftwareDownload.
#pragma once

#include <cstdint>

#include "device_link/download/AddressDataPointers.h"
#include "device_link/download/SoftwareDownload.h"

namespace quorvel {

class LoadBuffer;

class DataFlashJob : public SoftwareDownload {
 public:
  static constexpr const char* kTargetName = "CustomUpAndDownloadToDataFlash";
  static constexpr const char* kBlockName = "Data block";

  EventCode Step() override;
  int32_t Progress() const override;

 protected:
  DataFlashJob(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress);

  // The buffer of the transfer (a member of the derived job).
  virtual const LoadBuffer& Buffer() const = 0;

  EventCode AnalyseFile(int32_t entry) override;
  EventCode PrepareDownload(int32_t entry) override;

  const AddressDataPointers pointers_;
  const int32_t startAddress_;
};

}  // namespace quorvel
