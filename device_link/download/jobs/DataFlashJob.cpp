/*
 * Sets up the shared data-flash target and sends the stored pointers in step 2; the job uses no
 * file, so the setup's file name is emptied before the base class gets it.
 */
#include "device_link/download/jobs/DataFlashJob.h"

#include "device_link/adapters/TlxDevice.h"

namespace quorvel {

DataFlashJob::DataFlashJob(JobSetup setup, const AddressDataPointers& pointers, int32_t startAddress)
    : SoftwareDownload(
          [&] {
            setup.targetName = kTargetName;
            setup.fileName.clear();
            // The lambda runs before the base constructor and hands it the changed setup.
            return std::move(setup);
          }(),
          true),
      pointers_(pointers),
      startAddress_(startAddress) {}

EventCode DataFlashJob::PrepareDownload(int32_t entry) {
  // A failed command shows in the block transfer that follows.
  Device().SetAddressAndDataPointer(pointers_.objectNoAddressPointer, pointers_.objectNoDataPointer,
                                    pointers_.subNoAddressPointer, pointers_.subNoDataPointer);
  CompleteStep(entry);
  return 0;
}

}  // namespace quorvel
