/*
 * Reads the download INI file and answers the client's list and key queries. ReadLists does the
 * file reading without taking the lock, and SetIniFile then swaps in the path and all lists
 * together under it. Target lists and text values come in two calls: ReadTargetList or ReadString
 * keeps a result in shared members, and CopyTargetList or CopyLastString copies it out.
 * CopyStringList writes the zero-separated, double-zero-terminated lists that the exports hand
 * back.
 */
#include "device_link/download/DownloadConfig.h"

#include <cstring>
#include <filesystem>

#include "platform/IniFile.h"

namespace quorvel {
namespace {

constexpr char kConfigFile[] = "config/SoftwareDownload.ini";
constexpr std::string_view kTargetPrefix = "Target";

// Sum of (length + 1) of the texts plus 1, as a list buffer needs it.
size_t ListLength(const std::vector<std::string>& list) {
  // {"A", "BC"} gives 1 + 2 + 3 = 6: each text with its zero byte, plus the final zero.
  size_t total = 1;
  for (const auto& text : list) total += text.size() + 1;
  return total;
}

int32_t ListResult(const std::vector<std::string>& list) {
  // An empty list reports 0, not the 1 that its lone terminator would take.
  return list.empty() ? 0 : static_cast<int32_t>(ListLength(list));
}

std::string AfterFirstEquals(const std::string& line) {
  // "Target1=Foo=Bar" gives "Foo=Bar", because only the first '=' splits the line.
  const size_t equals = line.find('=');
  return equals == std::string::npos ? line : line.substr(equals + 1);
}

}  // namespace

DownloadConfig::Lists DownloadConfig::ReadLists(const std::string& iniPath) {
  // A file that is missing or cannot be read acts as an empty document, which gives empty lists
  // and no error.
  const IniDocument document = IniDocument::Load(iniPath).value_or(IniDocument());
  Lists lists;
  lists.sectionNames = document.SectionNames();
  // A name list too long for the client buffer is dropped as a whole, so SectionExists then finds
  // nothing.
  if (ListLength(lists.sectionNames) > kListBufferSize) {
    lists.sectionNames.clear();
    lists.sectionNamesLength = kInvalidArraySize;
    return lists;
  }
  lists.sectionNamesLength = ListResult(lists.sectionNames);
  for (const std::string& name : lists.sectionNames) {
    if (IsBlankName(name)) continue;
    const std::vector<std::string> lines = document.SectionLines(name);
    // A section counts as a download section only when it has lines and the first one begins with
    // "Target", case included.
    if (!lines.empty() && lines.front().starts_with(kTargetPrefix)) lists.downloadSections.push_back(name);
  }
  return lists;
}

DownloadConfig::DownloadConfig(std::string_view iniPath) { SetIniFile(iniPath); }

EventCode DownloadConfig::SetIniFile(std::string_view iniPath) {
  const std::string path = IniFile(iniPath).Path();
  // The file is read before the lock is taken, so the file I/O never blocks the other queries.
  Lists lists = ReadLists(path);
  // Every member changes under one hold of the lock, so no reader sees the new path paired with
  // the old lists.
  std::lock_guard<std::mutex> guard(lock_);
  iniPath_ = path;
  sectionNames_ = std::move(lists.sectionNames);
  sectionNamesLength_ = lists.sectionNamesLength;
  downloadSections_ = std::move(lists.downloadSections);
  return QVL_OK;
}

std::string DownloadConfig::IniPath() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iniPath_;
}

int32_t DownloadConfig::SectionNamesLength() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sectionNamesLength_;
}

bool DownloadConfig::SectionExists(std::string_view name) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Exact comparison, so a name that differs only in case is not found.
  for (const auto& section : sectionNames_) {
    if (section == name) return true;
  }
  return false;
}

int32_t DownloadConfig::DownloadSectionsLength() const {
  std::lock_guard<std::mutex> guard(lock_);
  return ListResult(downloadSections_);
}

EventCode DownloadConfig::CopyDownloadSections(int32_t size, char* buffer) const {
  std::lock_guard<std::mutex> guard(lock_);
  return CopyStringList(downloadSections_, size, buffer);
}

int32_t DownloadConfig::ReadTargetList(std::string_view section) {
  // IniPath takes lock_ itself, so the file is read before the guard below; with std::mutex,
  // taking it twice on one thread is undefined.
  const std::vector<std::string> lines =
      IsBlankName(section) ? std::vector<std::string>() : IniFile(IniPath()).SectionLines(section);
  std::lock_guard<std::mutex> guard(lock_);
  // The section is remembered even when the list is too long, so CopyTargetList then copies
  // whatever that section kept before.
  currentSection_ = section;
  // The limit is checked on the raw lines, before the "key=" prefixes are removed.
  if (ListLength(lines) > kListBufferSize) return kTargetSectionTooLong;
  // The first read of a section creates its entry in the map.
  std::vector<std::string>& targets = targetLists_[currentSection_];
  targets.clear();
  for (const auto& line : lines) targets.push_back(AfterFirstEquals(line));
  return ListResult(targets);
}

EventCode DownloadConfig::CopyTargetList(int32_t size, char* buffer) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto list = targetLists_.find(currentSection_);
  return CopyStringList(list == targetLists_.end() ? std::vector<std::string>() : list->second, size, buffer);
}

int32_t DownloadConfig::ReadInt(std::string_view section, std::string_view key) const {
  return Target(section).Int(key);
}

int32_t DownloadConfig::ReadString(std::string_view section, std::string_view key) {
  const TextKey value = Target(section).Text(key);
  // A value that is too long returns early, leaving the kept text as it was.
  if (value.code == kInvalidArraySize) return value.code;
  std::lock_guard<std::mutex> guard(lock_);
  // A missing key keeps the not-found text, but its code is returned instead of that text's
  // length.
  lastValue_ = value.code == QVL_OK ? value.text : std::string(kNotFoundText);
  return value.code == QVL_OK ? static_cast<int32_t>(lastValue_.size()) : value.code;
}

EventCode DownloadConfig::CopyLastString(char* buffer) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::memcpy(buffer, lastValue_.data(), std::min(std::strlen(buffer), lastValue_.size()));
  return QVL_OK;
}

// Builds a fresh TargetSettings from the current path on every call; nothing is cached.
TargetSettings DownloadConfig::Target(std::string_view section) const { return TargetSettings(IniPath(), section); }

EventCode DownloadConfig::CopyStringList(const std::vector<std::string>& list, int32_t size, char* buffer) {
  if (size <= 0) return kInvalidArraySize;
  const size_t room = static_cast<size_t>(size);
  size_t at = 0;
  for (const auto& text : list) {
    // The +2 saves room for this text's zero and for the list's final zero. With {"A", "BC"} and
    // size 6, "A" fits (3 ≤ 6, at = 2), then "BC" fits (6 ≤ 6, at = 5), and buffer[5] gets the
    // final zero.
    if (at + text.size() + 2 > room) {
      // Ends the texts that did fit as a complete list.
      buffer[at] = '\0';
      return kInvalidArraySize;
    }
    std::memcpy(buffer + at, text.c_str(), text.size() + 1);
    at += text.size() + 1;
  }
  buffer[at] = '\0';
  return QVL_OK;
}

std::string DefaultDownloadConfigPath() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  // Without a readable current directory, the relative path is returned, and it resolves against
  // whatever directory is current when the file is opened.
  if (error || current.empty()) return kConfigFile;
  return (current / kConfigFile).string();
}

DownloadConfig& GlobalDownloadConfig() {
  // Leaked, so threads still running at process exit can use it.
  static DownloadConfig* config = new DownloadConfig(DefaultDownloadConfigPath());  // never destroyed
  return *config;
}

namespace {
// Reads the configuration while the library loads, before any export can run.
[[maybe_unused]] const DownloadConfig& g_loadTimeConfig = GlobalDownloadConfig();
}  // namespace

}  // namespace quorvel
