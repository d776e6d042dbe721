// FullDiskVfs: a disk that runs full, for SQLite. While an instance lives it
// is SQLite's default VFS: it passes every call to the unix VFS, but a write
// or truncate that makes a file longer takes the growth from a budget of free
// bytes, and fails with SQLITE_FULL (changing nothing) when the budget cannot
// cover it. Making a file shorter gives the bytes back. Without a limit the
// disk never runs full.
//
// Only connections opened while it lives use it (the recorder's files); the
// sqlite3 tool that tests read files with runs in a process of its own.
// One instance at a time; any thread may change the limit.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel::testing {

class FullDiskVfs {
 public:
  FullDiskVfs();
  ~FullDiskVfs();
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  // From now on files may grow by `bytes` in all; none: no limit.
  void SetFreeBytes(std::optional<int64_t> bytes);
  // The bytes files may still grow by (meaningless without a limit).
  int64_t FreeBytes() const { return free_.load(); }

 private:
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
  static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
  static int Truncate(sqlite3_file* file, sqlite3_int64 size);
  // Takes `to - from` bytes of growth from the budget; false when it is short.
  static bool Grow(sqlite3_int64 from, sqlite3_int64 to);
  // Notes a file SQLite opened, to give its bytes back once it is removed.
  void Track(const char* name);
  // Gives back the bytes of the files whose last name is gone.
  void Reclaim();

  sqlite3_vfs vfs_{};
  sqlite3_vfs* unix_ = nullptr;
  sqlite3_io_methods methods_{};
  const sqlite3_io_methods* unixMethods_ = nullptr;
  std::atomic<bool> limited_{false};
  std::atomic<int64_t> free_{0};
  std::mutex filesMutex_;
  // A path-only descriptor of each file seen (it holds no lock and changes
  // none): its link count tells when the file is gone.
  std::vector<int> files_;
};

}  // namespace quorvel::testing
