// HeldLocks: what another process meets of the POSIX locks this process
// holds on a file, as another program reading a recording meets them. A lock
// of this process never stands in its own way, so the question is asked
// from a forked child, which holds none. HeldLocks holds SQLite's locks on a
// database file in this process (as the library's recorder holds them on
// the file it records, or a connection that reads it) while the code under
// test opens and reads the file, and checks that other programs still meet
// them.
//
// Test thread only; the child does nothing but open the file and ask.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

// SQLite's locks of a database file: the reserved byte, then the shared
// range; in write-ahead-log mode the writer's lock is byte 120 of the
// shared memory.
constexpr off_t kReservedByte = 0x40000001;
constexpr off_t kSharedFirst = 0x40000002;
constexpr off_t kSharedBytes = 510;
constexpr off_t kLogWriterByte = 120;

// The lock that another process meets on `length` bytes of the file from
// `start` when it asks there for a write lock: "none", "a read lock", "a
// write lock", or "no answer".
inline std::string LockAnotherProcessMeets(const std::string& path, off_t start, off_t length) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 ? lock.l_type : 100);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "no answer";
  switch (WEXITSTATUS(status)) {
    case F_UNLCK:
      return "none";
    case F_RDLCK:
      return "a read lock";
    case F_WRLCK:
      return "a write lock";
  }
  return "no answer";
}

// One of SQLite's locks of a database file (or, with `suffix` "-shm", of its
// shared memory), and what another process meets there while it is held.
struct HeldLock {
  const char* suffix;
  off_t start;
  off_t length;
  const char* held;
};

// Holds SQLite's locks on the database file at `path` until it ends: a
// reader's (HoldAsReader) or a writer's inside its transaction
// (HoldAsWriter, committed at the end). ExpectHeld checks `locks`.
class HeldLocks {
 public:
  HeldLocks(std::string path, std::vector<HeldLock> locks) : path_(std::move(path)), locks_(std::move(locks)) {}
  ~HeldLocks() {
    if (writer_ != nullptr) {
      EXPECT_EQ(sqlite3_exec(writer_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer_);
      sqlite3_close(writer_);
    }
    if (reader_ != nullptr && reader_->pMethods != nullptr) {
      reader_->pMethods->xUnlock(reader_, SQLITE_LOCK_NONE);
      reader_->pMethods->xClose(reader_);
    }
  }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;

  // The shared lock as SQLite's read takes it, on a file of SQLite's own
  // (its default VFS's).
  void HoldAsReader() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    file_.assign(static_cast<size_t>(vfs->szOsFile), 0);
    reader_ = reinterpret_cast<sqlite3_file*>(file_.data());
    // As SQLite hands a database's name to its VFS, kept while it is open.
    name_ = path_ + '\0';
    int flags = 0;
    ASSERT_EQ(vfs->xOpen(vfs, name_.c_str(), reader_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags), SQLITE_OK);
    ASSERT_EQ(reader_->pMethods->xLock(reader_, SQLITE_LOCK_SHARED), SQLITE_OK);
  }
  // A connection of its own that runs `sql`, which begins a transaction and
  // leaves it open.
  void HoldAsWriter(const std::string& sql) {
    ASSERT_EQ(sqlite3_open(path_.c_str(), &writer_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer_);
  }
  // Another process meets each lock as held; `when` names the moment.
  void ExpectHeld(const char* when) const {
    for (const HeldLock& lock : locks_) {
      EXPECT_EQ(LockAnotherProcessMeets(path_ + lock.suffix, lock.start, lock.length), lock.held)
          << when << ": the lock at " << lock.start << " of " << path_ << lock.suffix;
    }
  }

 private:
  std::string path_;
  std::vector<HeldLock> locks_;
  std::vector<char> file_;
  std::string name_;
  sqlite3_file* reader_ = nullptr;
  sqlite3* writer_ = nullptr;
};

}  // namespace quorvel::testing
