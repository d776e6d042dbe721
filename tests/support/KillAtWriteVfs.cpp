#include "tests/support/KillAtWriteVfs.h"

#include <unistd.h>

#include <cstring>

namespace quorvel::testing {
namespace {

KillAtWriteVfs* instance = nullptr;

}  // namespace

// Our header, then the unix VFS's own file object.
struct KillAtWriteVfs::File {
  sqlite3_file base;
  const sqlite3_io_methods* real;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
};

KillAtWriteVfs::KillAtWriteVfs() {
  instance = this;
  unix_ = sqlite3_vfs_find(nullptr);
  vfs_ = *unix_;
  vfs_.zName = "quorvel-kill-at-write";
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + unix_->szOsFile;
  vfs_.pNext = nullptr;
  vfs_.xOpen = &KillAtWriteVfs::Open;
  vfs_.xDelete = &KillAtWriteVfs::Delete;
  // Version 1 methods: no shared memory, no memory mapping, so every write
  // passes through Write.
  methods_.iVersion = 1;
  methods_.xClose = [](sqlite3_file* f) {
    File* file = File::Of(f);
    int rc = file->real->xClose(file->Real());
    file->base.pMethods = nullptr;
    return rc;
  };
  methods_.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return File::Of(f)->real->xRead(File::Of(f)->Real(), data, amount, offset);
  };
  methods_.xWrite = &KillAtWriteVfs::Write;
  methods_.xTruncate = &KillAtWriteVfs::Truncate;
  methods_.xSync = [](sqlite3_file* f, int flags) { return File::Of(f)->real->xSync(File::Of(f)->Real(), flags); };
  methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return File::Of(f)->real->xFileSize(File::Of(f)->Real(), size);
  };
  methods_.xLock = [](sqlite3_file* f, int lock) { return File::Of(f)->real->xLock(File::Of(f)->Real(), lock); };
  methods_.xUnlock = [](sqlite3_file* f, int lock) { return File::Of(f)->real->xUnlock(File::Of(f)->Real(), lock); };
  methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return File::Of(f)->real->xCheckReservedLock(File::Of(f)->Real(), out);
  };
  methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return File::Of(f)->real->xFileControl(File::Of(f)->Real(), op, arg);
  };
  methods_.xSectorSize = [](sqlite3_file* f) { return File::Of(f)->real->xSectorSize(File::Of(f)->Real()); };
  methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
    return File::Of(f)->real->xDeviceCharacteristics(File::Of(f)->Real());
  };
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

bool KillAtWriteVfs::Fatal() { return instance->countdown_ > 0 && --instance->countdown_ == 0; }

int KillAtWriteVfs::Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = File::Of(f);
  std::memset(file, 0, sizeof(File));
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
  File* file = File::Of(f);
  if (Fatal()) {
    if (instance->how_ == Kill::kTorn && amount > 1) file->real->xWrite(file->Real(), data, amount / 2, offset);
    _exit(kExitCode);
  }
  return file->real->xWrite(file->Real(), data, amount, offset);
}

int KillAtWriteVfs::Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (Fatal()) _exit(kExitCode);
  return File::Of(f)->real->xTruncate(File::Of(f)->Real(), size);
}

}  // namespace quorvel::testing
