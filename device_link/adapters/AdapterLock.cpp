/*
 * Reads and writes the shared adapter lock file. Entries are parsed from and formatted into one
 * ini value, and each AdapterLockFile operation is one UpdateIniFileLocked call whose callback
 * reads the entries, changes them and stores them back; Claim, Refresh and Release differ only in
 * that change. Init prepares the file once without waiting for its lock. The free functions at the
 * end build a lock file on the library's path, at the system clock's time, per call.
 */
#include "device_link/adapters/AdapterLock.h"

#include <cstdio>

#include "device_link/core/LibraryPaths.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace quorvel {
namespace {

// The value is read as into a buffer of 1000 bytes.
constexpr size_t kMaxValueLength = 999;
// "EzUSB,NN,HH,TTTTTTTTTT" is 5 + 1 + 2 + 1 + 2 + 1 + 10 = 22 characters.
constexpr size_t kEntryLength = 22;  // without its ';'
constexpr uint32_t kBlockingSeconds = 7;

// Leading sign and digits, as the C library reads numbers ("7x" is 7, "x" is 0).
int64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits after the value reaches 10^17 are dropped, which keeps value * 10 inside int64_t.
    if (value < 100'000'000'000'000'000LL) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::string FormatEntry(const AdapterLockEntry& entry) {
  char text[64];
  // An EZ-USB adapter with USB number 3, HEX address 10 and time 42 gives
  // "EzUSB,03,10,0000000042;".
  std::snprintf(text, sizeof text, "%sUSB,%02d,%02d,%010u;", entry.adapterType == QVL_ADAPTER_EZUSB ? "Ez" : "Cy",
                entry.usbNumber, entry.hexAddress, static_cast<uint32_t>(entry.refreshTime));
  return text;
}

AdapterLockEntry EntryFor(const AdapterDescriptor& adapter, int64_t now) {
  return {adapter.usbNumber, adapter.hexAddress, adapter.adapterType, now};
}

std::vector<AdapterLockEntry> EntriesOf(const IniDocument& doc) {
  return ParseAdapterLocks(doc.ReadString(AdapterLockFile::kSection, AdapterLockFile::kKey, "empty"));
}

bool Store(IniDocument& doc, const std::vector<AdapterLockEntry>& entries) {
  return doc.Write(AdapterLockFile::kSection, AdapterLockFile::kKey, FormatAdapterLocks(entries));
}

// Dates only the first matching entry; with no match the adapter is appended.
void DateEntry(std::vector<AdapterLockEntry>& entries, const AdapterDescriptor& adapter, int64_t now) {
  for (auto& entry : entries) {
    if (entry.Matches(adapter)) {
      entry.refreshTime = now;
      return;
    }
  }
  entries.push_back(EntryFor(adapter, now));
}

}  // namespace

bool AdapterLockEntry::Matches(const AdapterDescriptor& adapter) const {
  return adapterType == adapter.adapterType && usbNumber == adapter.usbNumber && hexAddress == adapter.hexAddress;
}

bool AdapterLockBlocks(int64_t refreshTime, int64_t now) {
  // The age modulo 2^32, as a signed number: negative is the future.
  auto age = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(refreshTime));
  return age < static_cast<int32_t>(kBlockingSeconds);
}

std::vector<AdapterLockEntry> ParseAdapterLocks(std::string_view value) {
  // The cut comes before splitting: an entry crossing character 999 loses its end and is dropped
  // for its length, and text after the last ';' is never an entry.
  value = value.substr(0, kMaxValueLength);
  std::vector<AdapterLockEntry> entries;
  size_t start = 0;
  for (size_t end = value.find(';'); end != std::string_view::npos; end = value.find(';', start)) {
    std::string_view piece = value.substr(start, end - start);
    start = end + 1;
    if (piece.size() != kEntryLength) continue;
    AdapterLockEntry entry;
    // Any prefix other than "EzUSB" reads as CyUSB; the characters at offsets 5, 8 and 11 are not
    // checked.
    entry.adapterType = piece.substr(0, 5) == "EzUSB" ? QVL_ADAPTER_EZUSB : QVL_ADAPTER_CYUSB;
    entry.usbNumber = static_cast<int32_t>(ParseDecimal(piece.substr(6, 2)));
    entry.hexAddress = static_cast<int32_t>(ParseDecimal(piece.substr(9, 2)));
    entry.refreshTime = ParseDecimal(piece.substr(12, 10));
    entries.push_back(entry);
  }
  return entries;
}

std::string FormatAdapterLocks(const std::vector<AdapterLockEntry>& entries) {
  std::string value;
  for (const auto& entry : entries) value += FormatEntry(entry);
  return value;
}

AdapterLockFile::AdapterLockFile(std::string path) : path_(std::move(path)) {}

std::string AdapterLockFile::Init(const std::string& path) {
  if (path.empty()) return {};
  std::string file = ToSlashPath(path);
  size_t folderEnd = file.rfind('/');
  // A bare file name or a file directly in the root gives no usable folder, so locking stays off.
  if (folderEnd == std::string::npos || folderEnd == 0) return {};
  std::string folder = file.substr(0, folderEnd);
  size_t parentEnd = folder.rfind('/');
  // The parent is created only when the folder has one below the root.
  if (parentEnd != std::string::npos && parentEnd > 0 &&
      !CreateFolder(folder.substr(0, parentEnd), FileSharing::kAllUsers)) {
    return {};
  }
  if (!CreateFolder(folder, FileSharing::kAllUsers)) return {};
  // This runs while the dynamic loader loads the library: it must not wait.
  // A lock held elsewhere means that the file is in use: locking stays on,
  // and the key is written by the first refresh.
  IniUpdate result = UpdateIniFile(
      file,
      [](IniDocument& doc) {
        // The default "TEST" stands for a missing key; any stored value, even an empty one, is
        // kept and nothing is written.
        if (doc.ReadString(kSection, kKey, "TEST") != "TEST") return false;
        return doc.Write(kSection, kKey, "");
      },
      FileSharing::kAllUsers, std::chrono::milliseconds(0));
  // Any outcome but kFailed, including a lock held elsewhere, turns locking on with the slash form
  // of the path.
  return result == IniUpdate::kFailed ? std::string() : file;
}

std::optional<std::vector<AdapterLockEntry>> AdapterLockFile::Read() const {
  // Locking off reads as a file without entries, not as a failure.
  if (!Enabled()) return std::vector<AdapterLockEntry>{};
  // Under the lock: a writer may rewrite the file in place (FileSharing).
  std::vector<AdapterLockEntry> entries;
  if (!UpdateIniFileLocked(
          path_,
          [&](IniDocument& doc) {
            entries = EntriesOf(doc);
            return false;
          },
          FileSharing::kAllUsers)) {
    return std::nullopt;
  }
  return entries;
}

bool AdapterLockFile::Write(const std::vector<AdapterLockEntry>& entries) const {
  if (!Enabled()) return true;
  return UpdateIniFileLocked(
      path_, [&](IniDocument& doc) { return Store(doc, entries); }, FileSharing::kAllUsers);
}

bool AdapterLockFile::Refresh(const AdapterDescriptor& adapter, int64_t now) const {
  if (!Enabled()) return true;
  return UpdateIniFileLocked(
      path_,
      [&](IniDocument& doc) {
        std::vector<AdapterLockEntry> entries = EntriesOf(doc);
        DateEntry(entries, adapter, now);
        return Store(doc, entries);
      },
      FileSharing::kAllUsers);
}

bool AdapterLockFile::Release(const AdapterDescriptor& adapter) const {
  if (!Enabled()) return true;
  return UpdateIniFileLocked(
      path_,
      [&](IniDocument& doc) {
        std::vector<AdapterLockEntry> entries = EntriesOf(doc);
        // Only the first match goes, so a duplicate entry keeps blocking; the value is rewritten
        // even without a match, which drops malformed pieces.
        for (auto it = entries.begin(); it != entries.end(); ++it) {
          if (it->Matches(adapter)) {
            entries.erase(it);
            break;
          }
        }
        return Store(doc, entries);
      },
      FileSharing::kAllUsers);
}

bool AdapterLockFile::Claim(const AdapterDescriptor& adapter, bool force, int64_t now) const {
  if (!Enabled()) return true;
  bool claimed = true;
  // A file that cannot be locked, read or written refuses the adapter: this
  // program could not tell whether another one holds it, nor mark it as held.
  bool done = UpdateIniFileLocked(
      path_,
      [&](IniDocument& doc) {
        std::vector<AdapterLockEntry> entries = EntriesOf(doc);
        // With force the blocking check is skipped, but the entry is still dated and stored, so a
        // forced claim fails too when the file cannot be written.
        if (!force) {
          for (const auto& entry : entries) {
            if (entry.Matches(adapter) && AdapterLockBlocks(entry.refreshTime, now)) {
              claimed = false;
              // Nothing is stored; done can still be true, so claimed carries the refusal.
              return false;
            }
          }
        }
        DateEntry(entries, adapter, now);
        return Store(doc, entries);
      },
      FileSharing::kAllUsers);
  return done && claimed;
}

void RefreshAdapterLock(const AdapterDescriptor& adapter) {
  // A temporary AdapterLockFile per call; the result of Refresh is dropped, as is that of Release
  // below.
  AdapterLockFile(Paths().AdapterLockFilePath()).Refresh(adapter, SystemClock().CalendarSeconds());
}

void ReleaseAdapterLock(const AdapterDescriptor& adapter) {
  AdapterLockFile(Paths().AdapterLockFilePath()).Release(adapter);
}

bool ClaimAdapterLock(const AdapterDescriptor& adapter, bool force) {
  return AdapterLockFile(Paths().AdapterLockFilePath()).Claim(adapter, force, SystemClock().CalendarSeconds());
}

}  // namespace quorvel
