/*
 * Writes a device backup as files whose names start with the local time to the second: when the
 * data is valid, the work bytes and one `name=hex` line for each value held, and when the database
 * is valid, its bytes in a file named by its start address. `Values()` gives each value's name at
 * the same index as `values`.
 */
#include "download/DeviceBackup.h"

#include <cstdio>
#include <fstream>

#include "platform/Clock.h"

namespace quorvel {
namespace {

// True only when open, write and close all succeeded, since a failed open leaves the fail bit set
// through close.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return !file.fail();
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (uint8_t b : bytes) {
    // A space goes before every byte but the first, so {0x0A, 0xFF} gives "0A FF".
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", b);
    text += pair;
  }
  return text;
}

std::string Stamp() {
  LocalTime t = SystemClock().Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

const std::array<DeviceValue, DeviceBackup::kValueCount>& DeviceBackup::Values() {
  static const std::array<DeviceValue, kValueCount> values = {{
      {"Operating hours", "operating hours", 0x7E03, true},
      {"Counter 1", "counter 1", 0x2803, false},
      {"Counter 2", "counter 2", 0x2903, false},
      {"CG production", "CG production", 0x7F06, true},
      {"Elec. SN", "elec. SN", 0x7F04, true},
  }};
  return values;
}

bool DeviceBackup::WriteFiles(const std::string& folder) const {
  // `folder` is joined directly to the file names, so it must end with a separator.
  const std::string stamp = Stamp();
  bool ok = true;
  if (dataValid) {
    // `&& ok` comes after the write, so every file is still attempted after an earlier failure.
    ok = WriteFile(folder + stamp + "_WORK-data.bin", AsText(work)) && ok;
    std::string lines;
    for (size_t i = 0; i < kValueCount; ++i) {
      if (values[i]) lines += std::string(Values()[i].name) + "=" + Hex(*values[i]) + "\n";
    }
    ok = WriteFile(folder + stamp + "_Device-data.txt", lines) && ok;
  }
  if (databaseValid) {
    char name[48];
    // The start address is written as eight uppercase hex digits, so 0x1000 gives
    // "_Database-0x00001000.bin".
    std::snprintf(name, sizeof name, "_Database-0x%08X.bin", static_cast<uint32_t>(databaseStart));
    ok = WriteFile(folder + stamp + name, AsText(database)) && ok;
  }
  return ok;
}

}  // namespace quorvel
