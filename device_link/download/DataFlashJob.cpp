/*
 * Runs the shared steps of the data-flash jobs. The constructor fixes the target and drops any
 * file name. Step dispatches on Status to prepare, transfer and finish. Preparing only sends the
 * kept pointers to the adapter.
 */
#include "device_link/download/DataFlashJob.h"

#include "device_link/adapters/TlxDevice.h"
#include "device_link/download/LoadBuffer.h"

namespace quorvel {

DataFlashJob::DataFlashJob(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress)
    : SoftwareDownload([&] {
        setup.targetName = kTargetName;
        setup.fileName.clear();
        return std::move(setup);
      }(), true),
      pointers_(pointers),
      startAddress_(startAddress) {}

EventCode DataFlashJob::Step() {
  // Any other status runs no step and returns 0.
  switch (Status()) {
    case 1: return PrepareDownload(1);
    case 3: return TransferData(2);
    case 7: return Finish(3);
    default: return 0;
  }
}

// The buffer percentage counts only during the transfer step, and is 0 before and after it.
int32_t DataFlashJob::Progress() const { return Status() == 3 ? Buffer().Percent() : 0; }

// There is no file to analyse, so this step reports success.
EventCode DataFlashJob::AnalyseFile(int32_t) { return 0; }

EventCode DataFlashJob::PrepareDownload(int32_t entry) {
  // A failed command shows in the block transfer that follows.
  Device().SetAddressAndDataPointer(pointers_.objectNoAddressPointer, pointers_.objectNoDataPointer,
                                    pointers_.subNoAddressPointer, pointers_.subNoDataPointer);
  CompleteStep(entry);
  return 0;
}

}  // namespace quorvel
