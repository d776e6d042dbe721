/*
 * Reads one section of an INI file once, at construction, and answers every key lookup from that
 * in-memory copy, so later edits to the file never reach an existing object. Each read first
 * requires that the section was found and the key is not blank, then answers from the stored
 * document. The variants differ only in how they answer a missing or empty value.
 */
#include "device_link/download/TargetSettings.h"
#include "device_link/core/EventCodes.h"

#include <string>

namespace quorvel {
namespace {

constexpr std::string_view kNotFoundText = "Parameter not found";

}  // namespace

// Only space, tab, CR, VT and FF count as blanks; a newline does not. An empty name contains
// nothing else, so it counts as blank too.
bool IsBlankName(std::string_view name) { return name.find_first_not_of(" \t\r\v\f") == std::string_view::npos; }

TargetSettings::TargetSettings(const std::string& iniPath, std::string_view section) : section_(section) {
  // With a blank section, found_ stays false, so every read answers as for a missing key.
  if (IsBlankName(section_)) return;
  // A file that cannot be loaded becomes an empty document with no sections; the constructor
  // reports no error of its own.
  document_ = IniDocument::Load(IniFile(iniPath).Path()).value_or(IniDocument());
  found_ = document_.HasSection(section_);
}

std::optional<std::string> TargetSettings::Find(std::string_view key) const {
  if (!found_ || IsBlankName(key)) return std::nullopt;
  return document_.Value(section_, key);
}

int32_t TargetSettings::Int(std::string_view key) const {
  if (!found_ || IsBlankName(key)) return kMissing;
  return document_.ReadInt(section_, key, kMissing);
}

std::optional<int32_t> TargetSettings::Int(std::string_view key, int32_t min, int32_t max) const {
  const std::optional<std::string> value = Find(key);
  // An empty value counts as unconfigured, so "Key=" gives nullopt instead of a number.
  if (!value || value->empty()) return std::nullopt;
  const int32_t number = Int(key);
  if (number < min || number > max) return std::nullopt;
  return number;
}

std::string TargetSettings::Written(std::string_view key) const {
  const std::optional<std::string> value = Find(key);
  // A missing or empty value gives "-1", the text of kMissing.
  return value && !value->empty() ? *value : std::to_string(kMissing);
}

TextKey TargetSettings::Text(std::string_view key) const {
  const std::optional<std::string> value = Find(key);
  // A stored value equal to kNotFoundText gets the same code as a key that is absent.
  if (!value || *value == kNotFoundText) return {kIniParameterNotFound, {}};
  if (value->size() > kMaxTextLength) return {kInvalidArraySize, *value};
  return {QVL_OK, *value};
}

}  // namespace quorvel
