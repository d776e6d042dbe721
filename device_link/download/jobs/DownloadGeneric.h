// DownloadGeneric: the firmware download of a module (DownloadType 4), in
// eight steps: "01/08 Download initialised" (the constructor), "02/08 HEX
// file analysed", "03/08 Bootloader checked", "04/08 Download prepared" (the
// adapter's pointer objects set; the job ends as up to date when the module
// already runs the image's build), "05/08 Bootloader prepared" (the start
// broadcast), "06/08 Bootloader started" (the adapter logged in again with
// token 31 and next token 3, and the software's identity silent), "07/08
// Software downloaded" (the image at its own addresses), "08/08 Download
// finished" (restart and build check).
//
// When the module's software does not answer its identity request, its
// bootloader already runs: steps 5 and 6 are then reported together, without
// a start broadcast (so its keys need not be configured) or a token change.
//
// While it waits for the login after the token change, the job puts the
// adapter's saved token back once if the adapter is logged out with token
// 31; the adapter keeps whichever token it was logged in with when the job
// ends. Threads as SoftwareDownloadHex.
#pragma once

#include "device_link/download/jobs/SoftwareDownloadHex.h"

namespace quorvel {

class DownloadGeneric final : public SoftwareDownloadHex {
 public:
  DownloadGeneric(JobSetup setup, const FirmwareLinks& links);

 protected:
  std::vector<KeyRange> RequiredKeys() const override;

 private:
  static constexpr int32_t kBootloaderToken = 31;
  static constexpr int32_t kBootloaderNextToken = 3;

  EventCode PrepareDownload(int32_t entry);
  EventCode JudgeIdentity(int32_t entry);
  EventCode PrepareBootloader(int32_t entry);
  EventCode StartBootloader(int32_t entry);

  int64_t tokenRequested_ = 0;
  bool tokenRestored_ = false;
};

}  // namespace quorvel
