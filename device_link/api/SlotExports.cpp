// The slot exports: loading and unloading driver slots, the slot snapshot,
// the output folder, verbose mode and the client's own log lines.
#include <string>

#include "device_link/api/DownloadExports.h"
#include "device_link/core/ClientCall.h"
#include "device_link/core/LibraryPaths.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "platform/Folders.h"
#include "quorvel.h"

using quorvel::AdapterDriver;
using quorvel::Library;
using quorvel::Paths;

namespace {

// Below every client callback runs library code that still uses its slot: a
// worker's cycle, a teardown, or an export on the client's own thread that is
// creating a download job or reporting. Unloading there would free the slot
// under it, or wait for the export below to return.
bool InSlotCallback() {
  return quorvel::ClientCall::Running() || quorvel::LibraryState::Use::HeldOnThisThread() ||
         AdapterDriver::OnAnyWorkerThread();
}

}  // namespace

extern "C" {

QVL_EXPORT EventCode QVL_DriverLoad(int32_t count, int32_t logToFile, const char* firmwareFolder,
                                    EventCallback callback, intptr_t context) {
  // No client callback can tear down the slots. On a worker the teardown
  // would wait for the very thread it runs on; a callback that a teardown
  // fires ("Adapter released") would tear down or replace the slots that the
  // running teardown is still working through; and one inside an export on
  // the client's thread would free the slot that the export goes on using.
  if (InSlotCallback()) return QVL_INVALID_ADAPTER_THREAD_INDEX;
  const bool countValid = count >= 1 && count <= quorvel::LibraryState::kMaxDrivers;
  if (!countValid || firmwareFolder == nullptr) {
    Library().UnloadDrivers();  // whatever the arguments
    return countValid ? QVL_NULL_POINTER : QVL_OUT_OF_RANGE;
  }
  // Each slot gets its download machine before any export can reach it.
  Library().LoadDrivers(count, (logToFile & 0xFF) != 0, firmwareFolder, callback, context,
                        [](AdapterDriver& driver) { quorvel::AttachSoftwareDownload(driver); });
  return Paths().AdapterLockFilePath().empty() ? QVL_ADAPTER_LOCKING_DISABLED : QVL_OK;
}

QVL_EXPORT EventCode QVL_DriverLoad_VEE(int32_t count, int32_t logToFile, const char* firmwareFolder) {
  return QVL_DriverLoad(count, logToFile, firmwareFolder, nullptr, 0);
}

QVL_EXPORT void QVL_DriverUnload(void) {
  if (InSlotCallback()) return;  // see QVL_DriverLoad
  Library().UnloadDrivers();
}

QVL_EXPORT EventCode QVL_DriverStatus(int32_t driverIndex, DriverStatusRecord* record) {
  quorvel::LibraryState::Use use;
  AdapterDriver* driver = use.Driver(driverIndex);
  if (!driver) return QVL_INVALID_ADAPTER_THREAD_INDEX;
  if (!record) return driver->Report(QVL_NULL_POINTER, "DriverStatus");
  driver->GetStatus(*record);
  return QVL_OK;
}

QVL_EXPORT void QVL_SetOutputPath(const char* path) {
  if (!path) return;
  Paths().SetOutputPath(quorvel::ToSlashPath(path));
}

QVL_EXPORT int32_t QVL_EnableVerboseMode(int32_t enable) {
  bool on = (enable & 0xFF) != 0;
  quorvel::LibraryState::Use use;
  for (int32_t i = 0; i < use.Count(); ++i) use.Driver(i)->Logger().verbose.store(on);
  return use.Count();
}

QVL_EXPORT void QVL_AppendToLogFile(int32_t driverIndex, int32_t code, const char* source, const char* text) {
  if (!source || !text || code == QVL_OK) return;
  quorvel::LibraryState::Use use;
  if (AdapterDriver* driver = use.Driver(driverIndex)) {
    quorvel::LogMessage(driver->Logger(), code, text, source);
    return;
  }
  // An index that names no slot reports to every loaded slot.
  for (int32_t i = 0; i < use.Count(); ++i) quorvel::LogMessage(use.Driver(i)->Logger(), code, text, source);
}

}  // extern "C"
