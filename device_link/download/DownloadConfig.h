// DownloadConfig: the download configuration, "SoftwareDownload.ini".
//
// One process-wide object (GlobalDownloadConfig) is created while the library
// loads, for "config/SoftwareDownload.ini" below the current directory, and is
// never destroyed. It keeps the file's path, its section names and its
// download sections (sections whose first line begins with "Target", with
// case; a blank section name names nothing), read at creation and by
// SetIniFile only: a section added to the file
// later is not seen by SectionExists until the file is set again. Key reads
// always read the file as it is now. Section names and the "Target" prefix
// are compared exactly; key and section lookups in the file match without
// case, like every INI read.
//
// The client queries run in two calls: ReadTargetList then CopyTargetList,
// ReadString then CopyLastString; the text read last and the section asked
// for last are shared by all threads, so each pair belongs to one client
// thread at a time. Every member is guarded by one lock, so concurrent calls
// never see torn state. Download jobs do not use the shared text: they take
// a TargetSettings (Target) when they start and keep it.
//
// Results follow the INI exports: lengths, or codes at or above 100000:
//   100502 a buffer too small or size 0 or less, a section-name list over
//          1000 bytes, a text value over 47 characters
//   100700 a target section whose text is over 1000 bytes (no table text)
//   100701 a text key that is missing
// A missing or unreadable file is no error: its lists are empty, integer keys
// read -1, text keys 100701.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/core/EventCodes.h"
#include "device_link/download/TargetSettings.h"
#include "quorvel.h"

namespace quorvel {

class DownloadConfig {
 public:
  static constexpr size_t kListBufferSize = 1000;
  static constexpr std::string_view kNotFoundText = "Parameter not found";

  // Reads the section names and collects the download sections.
  explicit DownloadConfig(std::string_view iniPath);
  DownloadConfig(const DownloadConfig&) = delete;
  DownloadConfig& operator=(const DownloadConfig&) = delete;

  // Switches to another file and reads its lists again; always 0.
  EventCode SetIniFile(std::string_view iniPath);
  std::string IniPath() const;

  // Sum of (length + 1) of the section names plus 1; 0 without sections;
  // 100502 when that is over 1000 (the list is then empty).
  int32_t SectionNamesLength() const;
  bool SectionExists(std::string_view name) const;
  // Sum of (length + 1) of the download sections plus 1; 0 without any.
  int32_t DownloadSectionsLength() const;
  EventCode CopyDownloadSections(int32_t size, char* buffer) const;

  // Remembers `section` and replaces its target list by the values of its
  // lines (the whole line where it has no '='); returns the size that
  // CopyTargetList needs, 0 for none, or 100700 (the list unchanged).
  int32_t ReadTargetList(std::string_view section);
  // The target list of the section given last (empty before any).
  EventCode CopyTargetList(int32_t size, char* buffer) const;

  // The key's integer, -1 when missing.
  int32_t ReadInt(std::string_view section, std::string_view key) const;
  // Keeps the key's text (or "Parameter not found" when missing) for
  // CopyLastString; returns its length, 100701 or 100502 (text kept as it
  // was).
  int32_t ReadString(std::string_view section, std::string_view key);
  // Overwrites the characters of the text already in `buffer` with as many
  // of the kept text; writes no terminator; 0.
  EventCode CopyLastString(char* buffer) const;

  // The target section as it is now, for a job to keep.
  TargetSettings Target(std::string_view section) const;

  // Texts each followed by a zero byte, then one more zero byte, all inside
  // `size` bytes; a text that leaves no room for the final zero is not
  // written: 100502 with the texts that fitted as a complete list. 100502
  // for a size of 0 or less (nothing written).
  static EventCode CopyStringList(const std::vector<std::string>& list, int32_t size, char* buffer);

 private:
  struct Lists {
    std::vector<std::string> sectionNames;
    int32_t sectionNamesLength = 0;
    std::vector<std::string> downloadSections;
  };
  static Lists ReadLists(const std::string& iniPath);

  mutable std::mutex lock_;
  std::string iniPath_;
  std::string lastValue_;
  std::vector<std::string> sectionNames_;
  int32_t sectionNamesLength_ = 0;
  std::string currentSection_;
  std::vector<std::string> downloadSections_;
  std::map<std::string, std::vector<std::string>> targetLists_;
};

// The process-wide configuration, created while the library loads.
DownloadConfig& GlobalDownloadConfig();

// "<current directory>/config/SoftwareDownload.ini"; the relative path when
// the current directory cannot be read.
std::string DefaultDownloadConfigPath();

}  // namespace quorvel
