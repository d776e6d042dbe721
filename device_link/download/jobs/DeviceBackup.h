// DeviceBackup: what a main-processor download saves from the device before
// its bootloader starts and writes back after the flash: five device values,
// the 4096 bytes of WORK data and the database region the new image
// overlaps.
//
// A value whose read failed stays empty and is never written back, so the
// device keeps what it has rather than receiving zeros. WriteFiles puts a
// copy of everything saved into files, so that data the device cannot take
// back (a restore that fails) is not lost with the job, named after the
// local time of the system clock ("%04d-%02d-%02d_%02d-%02d-%02d"):
//   "<stamp>_WORK-data.bin"               the WORK data
//   "<stamp>_Device-data.txt"             one line "<name>=<hex bytes>" per saved value
//   "<stamp>_Database-0x<address>.bin"    the database region from that address
// Every file is new: whatever already has one of the names (an earlier
// backup of the same second, a link, a FIFO) is left alone and the whole set
// takes the next second's stamp instead (three seconds at most). The folder
// is written only when it is a folder itself, not a link to one. A file that
// cannot be written wholly is removed, with those of the set not written yet.
// A plain value owned by its job; used on the worker thread (WriteFiles may
// sleep there until the next second).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One device value of the backup.
struct DeviceValue {
  const char* name;         // "Operating hours", "Counter 1", ...
  const char* restoreName;  // as it appears in "Restoration of <restoreName> failed"
  int32_t objectNo;
  bool strictBackup;  // a failed read ends the job
};

class DeviceBackup {
 public:
  static constexpr int32_t kValueSubNo = 0x1D;
  static constexpr size_t kValueCount = 5;
  static constexpr int32_t kWorkSize = 4096;
  static const std::array<DeviceValue, kValueCount>& Values();

  // True when something was saved.
  bool Any() const { return dataValid || databaseValid; }
  // Writes the files into `folder` (with a trailing '/'); false when one
  // could not be written completely, with the file or folder and the reason
  // in `problem`.
  bool WriteFiles(const std::string& folder, std::string& problem) const;

  std::array<std::optional<std::vector<uint8_t>>, kValueCount> values;
  std::vector<uint8_t> work;
  std::vector<uint8_t> database;
  int32_t databaseStart = 0;
  bool dataValid = false;
  bool databaseValid = false;
};

}  // namespace quorvel
