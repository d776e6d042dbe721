// HeldLocks: what another process meets of the POSIX locks this process
// holds on a file, as another program reading a recording meets them. A lock
// of this process never stands in its own way, so the question is asked
// from a forked child, which holds none.
//
// Test thread only; the child does nothing but open the file and ask.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

}  // namespace quorvel::testing
