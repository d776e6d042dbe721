// TargetSettings: the keys of one target section of the download
// configuration, read from the file once.
//
// A download job takes its settings when it starts and keeps them for its
// whole run, so an INI file edited while the job runs cannot move data half
// way through. Key names match without case, as in every INI read.
//
// `Int` reads like the platform (-1 for a missing key, the leading sign and
// digits of a value, so "32528 ; memory object" is 32528), as
// INI_ParameterUInt shows the key. `Int` with a range is the read that a job
// uses before it writes anything: the same number, or nullopt when the key is
// missing or empty (nobody configured it) or the number lies outside
// [min, max]. `Written` is the value as the file writes it ("-1" when there is
// none), for the message that names a refused key. `Text` gives the value or
// the code of a text read: 100701 when missing (also the stored text
// "Parameter not found"), 100502 when longer than 47 characters.
//
// Blank section and key names name nothing (no section, a missing key).
//
// A plain value, safe to read from any thread once made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device_link/core/EventCodes.h"
#include "platform/IniFile.h"
#include "quorvel.h"

namespace quorvel {

struct TextKey {
  EventCode code = QVL_OK;  // QVL_OK, 100701 or 100502
  std::string text;         // the value when code is QVL_OK or 100502 (too long)
};

class TargetSettings {
 public:
  static constexpr int32_t kMissing = -1;
  static constexpr size_t kMaxTextLength = 47;

  TargetSettings() = default;
  // The section `section` of the INI file at `iniPath`, as it is now.
  TargetSettings(const std::string& iniPath, std::string_view section);

  const std::string& Section() const { return section_; }
  bool SectionFound() const { return found_; }

  int32_t Int(std::string_view key) const;
  std::optional<int32_t> Int(std::string_view key, int32_t min, int32_t max) const;
  std::string Written(std::string_view key) const;
  TextKey Text(std::string_view key) const;

 private:
  std::optional<std::string> Find(std::string_view key) const;

  std::string section_;
  bool found_ = false;
  IniDocument document_;
};

// True when the name has no character but blanks; such a name finds nothing.
bool IsBlankName(std::string_view name);

}  // namespace quorvel
