// AdapterLock: the adapter lock file "LockedAdapters.ini" that every program
// on the PC using this library shares, so that a second program does not take
// an adapter that a running program holds.
//
// The file holds section `Quorvel`, key `LockedAdapters`: one entry per
// adapter in use, "EzUSB,NN,HH,TTTTTTTTTT;" or "CyUSB,...", with the USB
// number, the HEX address and the time of the entry's last refresh in seconds
// since 1970. The time is written as the unsigned low 32 bits and compared
// modulo 2^32, so entries keep working after 2038 and an entry written as a
// signed number by an older writer reads the same. An entry blocks its
// adapter while it is less than 7 seconds old, or dated in the future; a
// program that ends without releasing its adapters therefore stops blocking
// them 7 seconds after its last refresh.
//
// Readers see at most the first 999 characters of the value (43 entries);
// pieces other than 22 characters, such as entries of adapters numbered above
// 99, are no entries, and every writer drops them.
//
// Every change is one read-modify-write under the cross-process file lock
// (FileLock.h), so writers in other threads or processes never lose each
// other's entries, and `Claim` checks and takes an adapter in one step. Every
// wait for that lock is bounded (FileLock.h); an operation whose lock cannot
// be had fails. Reads take the lock too. An empty path means adapter locking
// is off: every operation does nothing and nothing is ever refused.
//
// The file lives in a folder that every user can write to: its folders are
// created sticky, and the file and its lock file are never opened through a
// symbolic link (such a file fails every operation) nor read when larger than
// IniDocument::kMaxFileBytes (also a failure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel.h"

namespace quorvel {

struct AdapterLockEntry {
  int32_t usbNumber = 0;
  int32_t hexAddress = 0;
  int32_t adapterType = 0;
  int64_t refreshTime = 0;  // seconds since 1970 (as read; only its low 32 bits count)

  // Same type, USB number and HEX address.
  bool Matches(const AdapterDescriptor& adapter) const;
  bool operator==(const AdapterLockEntry&) const = default;
};

// An entry refreshed at `refreshTime` still blocks at `now`: less than 7
// seconds before now or later than now, both modulo 2^32 seconds.
bool AdapterLockBlocks(int64_t refreshTime, int64_t now);

// The entries of a `LockedAdapters` value (cut to 999 characters first).
std::vector<AdapterLockEntry> ParseAdapterLocks(std::string_view value);
// The value that holds `entries`; "" for none.
std::string FormatAdapterLocks(const std::vector<AdapterLockEntry>& entries);

class AdapterLockFile {
 public:
  static constexpr const char* kSection = "Quorvel";
  static constexpr const char* kKey = "LockedAdapters";

  explicit AdapterLockFile(std::string path);

  // Prepares the lock file at library load: creates its folder and the one
  // above (shared by all users) and writes an empty key when there is none.
  // Returns `path`, or "" (locking off) when any of that fails. Never waits
  // for the file's lock: when another holder has it, the key is left to the
  // first refresh and `path` is returned.
  static std::string Init(const std::string& path);

  bool Enabled() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // The entries; nothing when the file cannot be locked or read (an empty
  // list is a file without entries).
  std::optional<std::vector<AdapterLockEntry>> Read() const;
  // Replaces the key by `entries`; false when the file cannot be written.
  bool Write(const std::vector<AdapterLockEntry>& entries) const;

  // Dates the adapter's entry `now`, adding it when missing.
  bool Refresh(const AdapterDescriptor& adapter, int64_t now) const;
  // Removes the adapter's first entry.
  bool Release(const AdapterDescriptor& adapter) const;
  // Takes the adapter for this program: false when another program holds it
  // (an entry that still blocks) unless `force`, and when the file cannot be
  // locked, read or written (also with `force`); otherwise its entry is
  // dated `now`.
  bool Claim(const AdapterDescriptor& adapter, bool force, int64_t now) const;

 private:
  std::string path_;
};

// The library's lock file (its path settled at library load), at the time of
// the system clock.
void RefreshAdapterLock(const AdapterDescriptor& adapter);
void ReleaseAdapterLock(const AdapterDescriptor& adapter);
bool ClaimAdapterLock(const AdapterDescriptor& adapter, bool force);

}  // namespace quorvel
