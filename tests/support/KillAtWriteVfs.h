// KillAtWriteVfs: a process that ends in the middle of SQLite's writes, as
// one killed or crashing does. While an instance lives it is SQLite's default
// VFS, passing every call to the unix VFS; once armed, it counts every change
// it passes on to a file (a write, a truncation, a removal) and ends the
// process with _exit(kExitCode) at the n-th one: before it, or, torn, after
// the first half of a write's bytes.
//
// Only connections opened while it lives use it. Meant for a child process
// (fork) that records until it is ended, while its parent looks at the files
// it leaves. One instance at a time.
#pragma once

#include <sqlite3.h>

namespace quorvel::testing {

class KillAtWriteVfs {
 public:
  static constexpr int kExitCode = 77;
  enum class Kill { kBefore, kTorn };

  KillAtWriteVfs();
  ~KillAtWriteVfs();
  KillAtWriteVfs(const KillAtWriteVfs&) = delete;
  KillAtWriteVfs& operator=(const KillAtWriteVfs&) = delete;

  // From now on, the n-th change ends the process (n >= 1).
  void Arm(int n, Kill how);

 private:
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
  static int Delete(sqlite3_vfs* vfs, const char* name, int syncDir);
  static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
  static int Truncate(sqlite3_file* file, sqlite3_int64 size);
  // Counts a change; true when it is the one that ends the process.
  static bool Fatal();

  sqlite3_vfs vfs_{};
  sqlite3_vfs* unix_ = nullptr;
  sqlite3_io_methods methods_{};
  int countdown_ = 0;  // changes left to the fatal one; 0: not armed
  Kill how_ = Kill::kBefore;
};

}  // namespace quorvel::testing
