#include "operator/files/SqliteReadFile.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "operator/files/RecordedFileVfs.h"
#include "platform/JudgedOpen.h"
#include "platform/OutsideFile.h"

namespace dosiran {

namespace {

// The system's error number that a failed call of the unix VFS left, or
// EIO where it left none.
int SystemError() { return errno != 0 ? errno : EIO; }

}  // namespace

int SqliteReadFile::Open(const std::string& name) {
  Close();
  refusal_.clear();
  sqlite3_vfs* vfs = sqlite3_vfs_find(RecordedFileVfs());
  if (vfs == nullptr) return ENOSYS;
  name_ = sqlite3_create_filename(name.c_str(), "", "", 0, nullptr);
  file_ = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (name_ == nullptr || file_ == nullptr) {
    Close();
    return ENOMEM;
  }
  std::memset(file_, 0, static_cast<size_t>(vfs->szOsFile));
  // Opened as a main database: only such a file takes part in SQLite's
  // keeping of its connections' locks (a journal's close is a plain one).
  TakeRefusedFile();
  errno = 0;
  int flags = 0;
  if (vfs->xOpen(vfs, name_, file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
    int error = SystemError();
    if (const std::optional<RefusedFile> refused = TakeRefusedFile(); refused && !refused->regular) {
      refusal_ = refused->reason;
      error = quorvel::kNotARegularFile;
    } else if (error == ENOENT && !quorvel::ProcSelfFdServes()) {
      struct stat there {};
      if (lstat(name.c_str(), &there) == 0) error = quorvel::kNotJudged;
    }
    Close();
    return error;
  }
  judged_ = JudgedFile(file_, info_);
  return 0;
}

int SqliteReadFile::Size(int64_t& size) {
  errno = 0;
  sqlite3_int64 bytes = 0;
  if (file_ == nullptr || file_->pMethods->xFileSize(file_, &bytes) != SQLITE_OK) return SystemError();
  size = bytes;
  return 0;
}

int SqliteReadFile::Read(void* into, int bytes, int64_t offset) {
  errno = 0;
  if (file_ == nullptr) return EBADF;
  const int rc = file_->pMethods->xRead(file_, into, bytes, offset);
  if (rc == SQLITE_IOERR_SHORT_READ) return kPastTheEnd;
  return rc == SQLITE_OK ? 0 : SystemError();
}

int SqliteReadFile::LockShared() {
  errno = 0;
  if (file_ == nullptr) return EBADF;
  const int rc = file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED);
  if (rc == SQLITE_BUSY) return EBUSY;
  return rc == SQLITE_OK ? 0 : SystemError();
}

// A file whose open failed may still hold methods: SQLite's rule is that
// they close it.
void SqliteReadFile::Close() {
  if (file_ != nullptr && file_->pMethods != nullptr) file_->pMethods->xClose(file_);
  sqlite3_free(file_);
  file_ = nullptr;
  sqlite3_free_filename(name_);
  name_ = nullptr;
  judged_ = false;
}

}  // namespace dosiran
