/*
 * Stands in as SQLite's default VFS. Each file is opened through the unix VFS, and the unix file
 * sits inside a PassThroughSqliteFile wrapper. Write and Truncate check the current size and take
 * any growth from the atomic budget free_, refusing with SQLITE_FULL when it falls short. Track
 * keeps a path-only descriptor of each opened file. Reclaim uses those descriptors to return the
 * bytes of unlinked files to the budget; it runs before each growth and on each SetFreeBytes.
 */
#include "tests/support/FullDiskVfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/PassThroughSqliteFile.h"

namespace quorvel::testing {
namespace {

FullDiskVfs* instance = nullptr;

}  // namespace

FullDiskVfs::FullDiskVfs() {
  instance = this;
  unix_ = sqlite3_vfs_find(nullptr);
  vfs_ = *unix_;
  vfs_.zName = "quorvel-full-disk";
  // SQLite allocates szOsFile bytes per file, which makes room for the wrapper and for the unix
  // file.
  vfs_.szOsFile = static_cast<int>(sizeof(PassThroughSqliteFile)) + unix_->szOsFile;
  vfs_.pNext = nullptr;
  vfs_.xOpen = &FullDiskVfs::Open;
  PassThroughIoMethods(methods_);
  methods_.xWrite = &FullDiskVfs::Write;
  methods_.xTruncate = &FullDiskVfs::Truncate;
  sqlite3_vfs_register(&vfs_, 1);
}

FullDiskVfs::~FullDiskVfs() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(unix_, 1);
  instance = nullptr;
  // Closing the descriptors releases the files that were tracked.
  for (int fd : files_) close(fd);
}

void FullDiskVfs::Track(const char* name) {
  if (!name) return;
  int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  // A name that can no longer be opened, such as an already-removed file, is not tracked.
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  std::lock_guard<std::mutex> guard(filesMutex_);
  // Comparing device and inode tracks a file opened twice only once, so its bytes are given back
  // once.
  for (int known : files_) {
    struct stat other {};
    if (fstat(known, &other) == 0 && other.st_dev == info.st_dev && other.st_ino == info.st_ino) {
      close(fd);
      return;
    }
  }
  files_.push_back(fd);
}

void FullDiskVfs::Reclaim() {
  std::lock_guard<std::mutex> guard(filesMutex_);
  for (auto file = files_.begin(); file != files_.end();) {
    struct stat info {};
    // A file is dropped once its link count is 0. If fstat fails, the zeroed info adds nothing.
    if (fstat(*file, &info) == 0 && info.st_nlink > 0) {
      ++file;
      continue;
    }
    if (limited_) free_ += info.st_size;
    close(*file);
    file = files_.erase(file);
  }
}

void FullDiskVfs::SetFreeBytes(std::optional<int64_t> bytes) {
  Reclaim();  // what was removed before counts for the budget before
  // With no limit, the budget is 0 and is never consulted.
  free_ = bytes.value_or(0);
  limited_ = bytes.has_value();
}

int FullDiskVfs::Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  PassThroughSqliteFile* file = PassThroughSqliteFile::Of(f);
  // Zeroing the wrapper leaves base.pMethods null unless it is set below.
  std::memset(file, 0, sizeof(PassThroughSqliteFile));
  int rc = instance->unix_->xOpen(instance->unix_, name, file->Real(), flags, outFlags);
  file->real = file->Real()->pMethods;
  // A failed open may still have methods that must close it (SQLite's rule).
  if (file->real) file->base.pMethods = &instance->methods_;
  // Only successful opens are tracked.
  if (rc == SQLITE_OK) instance->Track(name);
  return rc;
}

bool FullDiskVfs::Grow(sqlite3_int64 from, sqlite3_int64 to) {
  // A write inside the file, or a shrink, costs nothing here. Truncate gives bytes back itself.
  if (to <= from || !instance->limited_) return true;
  instance->Reclaim();
  int64_t growth = to - from;
  int64_t free = instance->free_.load();
  do {
    if (free < growth) return false;
  } while (!instance->free_.compare_exchange_weak(free, free - growth));
  return true;
}

int FullDiskVfs::Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  PassThroughSqliteFile* file = PassThroughSqliteFile::Of(f);
  sqlite3_int64 size = 0;
  if (int rc = file->real->xFileSize(file->Real(), &size); rc != SQLITE_OK) return rc;
  // For example, a size of 4096 and a write of 1024 bytes at 4096 gives to = 5120, so the growth
  // is 1024.
  if (!Grow(size, offset + amount)) return SQLITE_FULL;
  return file->real->xWrite(file->Real(), data, amount, offset);
}

int FullDiskVfs::Truncate(sqlite3_file* f, sqlite3_int64 size) {
  PassThroughSqliteFile* file = PassThroughSqliteFile::Of(f);
  sqlite3_int64 old = 0;
  if (int rc = file->real->xFileSize(file->Real(), &old); rc != SQLITE_OK) return rc;
  if (!Grow(old, size)) return SQLITE_FULL;
  int rc = file->real->xTruncate(file->Real(), size);
  // Bytes come back only when the real truncate succeeded and the file shrank under a limit.
  if (rc == SQLITE_OK && size < old && instance->limited_) instance->free_ += old - size;
  return rc;
}

}  // namespace quorvel::testing
