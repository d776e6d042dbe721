/*
 * Stands in for SQLite's default VFS so that a test process can be ended partway through its file
 * changes. The constructor copies the current default, replaces opening and deleting with its own,
 * and builds io methods that pass every call on except writes and truncations. Open puts the unix
 * VFS's file object just behind a PassThroughSqliteFile header. Delete, Write and Truncate each
 * ask Fatal first, which counts down what Arm set.
 */
#include "tests/support/KillAtWriteVfs.h"

#include <unistd.h>

#include <cstring>

#include "tests/support/PassThroughSqliteFile.h"

namespace quorvel::testing {
namespace {

// Lets the static callbacks reach the one live instance; only the constructor and destructor set
// it.
KillAtWriteVfs* instance = nullptr;

}  // namespace

KillAtWriteVfs::KillAtWriteVfs() {
  instance = this;
  unix_ = sqlite3_vfs_find(nullptr);
  vfs_ = *unix_;
  vfs_.zName = "quorvel-kill-at-write";
  // Leaves room for our header followed by the unix VFS's own file object, which Real() finds just
  // past the header.
  vfs_.szOsFile = static_cast<int>(sizeof(PassThroughSqliteFile)) + unix_->szOsFile;
  vfs_.pNext = nullptr;
  vfs_.xOpen = &KillAtWriteVfs::Open;
  vfs_.xDelete = &KillAtWriteVfs::Delete;
  PassThroughIoMethods(methods_);
  methods_.xWrite = &KillAtWriteVfs::Write;
  methods_.xTruncate = &KillAtWriteVfs::Truncate;
  sqlite3_vfs_register(&vfs_, 1);
}

KillAtWriteVfs::~KillAtWriteVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(unix_, 1);
  instance = nullptr;
}

void KillAtWriteVfs::Arm(int n, Kill how) {
  countdown_ = n;
  how_ = how;
}

// With countdown_ at 0 nothing is counted. Armed with 3, calls bring it to 2, 1, then 0, and only
// the third returns true.
bool KillAtWriteVfs::Fatal() { return instance->countdown_ > 0 && --instance->countdown_ == 0; }

int KillAtWriteVfs::Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  PassThroughSqliteFile* file = PassThroughSqliteFile::Of(f);
  // Zeroing the header leaves real null when the unix open sets no methods.
  std::memset(file, 0, sizeof(PassThroughSqliteFile));
  int rc = instance->unix_->xOpen(instance->unix_, name, file->Real(), flags, outFlags);
  file->real = file->Real()->pMethods;
  // A failed open may still have methods that must close it (SQLite's rule).
  if (file->real) file->base.pMethods = &instance->methods_;
  return rc;
}

int KillAtWriteVfs::Delete(sqlite3_vfs*, const char* name, int syncDir) {
  if (Fatal()) _exit(kExitCode);
  return instance->unix_->xDelete(instance->unix_, name, syncDir);
}

int KillAtWriteVfs::Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  PassThroughSqliteFile* file = PassThroughSqliteFile::Of(f);
  if (Fatal()) {
    // A torn 4096-byte write puts its first 2048 bytes before the exit, while a one-byte write
    // puts nothing.
    if (instance->how_ == Kill::kTorn && amount > 1) file->real->xWrite(file->Real(), data, amount / 2, offset);
    _exit(kExitCode);
  }
  return file->real->xWrite(file->Real(), data, amount, offset);
}

int KillAtWriteVfs::Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (Fatal()) _exit(kExitCode);
  return PassThroughSqliteFile::Of(f)->real->xTruncate(PassThroughSqliteFile::Of(f)->Real(), size);
}

}  // namespace quorvel::testing
