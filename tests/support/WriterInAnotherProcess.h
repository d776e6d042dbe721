// WriterInAnotherProcess: another program writing a database file while the
// code under test reads it (sqlite3 or a database browser of the file's
// owner): a child process, as the given user, that opens the file and runs
// a transaction it leaves open, and, when ended, runs its end and exits
// without closing the file (as a killed writer does: a writer in
// write-ahead-log mode then leaves its log).
//
// WhenSqliteMeetsALock: runs a step once, on the thread of this process
// whose SQLite (the unix VFS, through its replaceable system call "fcntl")
// first fails to take a read lock of a file that another process holds: the
// moment a reader begins to wait for a writer. A test ends the writer there,
// so that a reader that waits reads what the writer leaves, at once, and one
// that does not wait never makes the step.
//
// Test thread; one WhenSqliteMeetsALock at a time, made and ended while no
// other thread uses SQLite (the step may run on another).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <functional>
#include <string>
#include <utility>

namespace quorvel::testing {

class WriterInAnotherProcess {
 public:
  // Begins `begin` (SQL that leaves a transaction open) on the file at
  // `path` as the user `uid`; Began() tells whether it did. End() runs
  // `end` (empty: nothing) and exits.
  WriterInAnotherProcess(const std::string& path, const std::string& begin, std::string end, uid_t uid)
      : end_(std::move(end)) {
    int began[2];
    if (pipe(began) != 0 || pipe(ending_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(began[0]);
      close(ending_[1]);
      char byte = 0;
      if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(10);
      sqlite3* database = nullptr;
      if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(11);
      byte = sqlite3_exec(database, begin.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? 1 : 0;
      if (write(began[1], &byte, 1) != 1 || byte != 1) _exit(12);
      if (read(ending_[0], &byte, 1) != 1) _exit(13);
      const int ended = end_.empty() ? SQLITE_OK : sqlite3_exec(database, end_.c_str(), nullptr, nullptr, nullptr);
      _exit(ended == SQLITE_OK ? 0 : 14);
    }
    close(began[1]);
    close(ending_[0]);
    char byte = 0;
    began_ = pid_ > 0 && read(began[0], &byte, 1) == 1 && byte == 1;
    close(began[0]);
  }
  ~WriterInAnotherProcess() { End(); }
  WriterInAnotherProcess(const WriterInAnotherProcess&) = delete;
  WriterInAnotherProcess& operator=(const WriterInAnotherProcess&) = delete;

  bool Began() const { return began_; }
  // Runs the end and waits for the writer's exit; true when the end ran.
  bool End() {
    if (pid_ <= 0) return ended_;
    const char byte = 1;
    const bool told = write(ending_[1], &byte, 1) == 1;
    close(ending_[1]);
    int status = 0;
    ended_ = told && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    pid_ = -1;
    return ended_;
  }

 private:
  std::string end_;
  int ending_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool began_ = false;
  bool ended_ = false;
};

class WhenSqliteMeetsALock {
 public:
  explicit WhenSqliteMeetsALock(std::function<void()> step) : step_(std::move(step)) {
    unix_ = sqlite3_vfs_find("unix");
    fcntl_ = reinterpret_cast<FcntlCall>(unix_->xGetSystemCall(unix_, "fcntl"));
    instance_ = this;
    if (unix_->xSetSystemCall(unix_, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&Fcntl)) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite's fcntl could not be replaced";
    }
  }
  ~WhenSqliteMeetsALock() {
    unix_->xSetSystemCall(unix_, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(fcntl_));
    instance_ = nullptr;
  }
  WhenSqliteMeetsALock(const WhenSqliteMeetsALock&) = delete;
  WhenSqliteMeetsALock& operator=(const WhenSqliteMeetsALock&) = delete;

  // Whether a lock was met (and the step made).
  bool Met() const { return met_; }

 private:
  using FcntlCall = int (*)(int, int, ...);

  static int Fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    int result;
    if (command == F_GETLK || command == F_SETLK || command == F_SETLKW) {
      auto* lock = va_arg(arguments, struct flock*);
      result = instance_->fcntl_(fd, command, lock);
      const int error = errno;
      if (result != 0 && command == F_SETLK && lock->l_type == F_RDLCK && (error == EAGAIN || error == EACCES) &&
          !instance_->met_.exchange(true)) {
        instance_->step_();
      }
      errno = error;
    } else {
      result = instance_->fcntl_(fd, command, va_arg(arguments, long));
    }
    va_end(arguments);
    return result;
  }

  static inline WhenSqliteMeetsALock* instance_ = nullptr;
  std::function<void()> step_;
  sqlite3_vfs* unix_ = nullptr;
  FcntlCall fcntl_ = nullptr;
  std::atomic<bool> met_{false};
};

}  // namespace quorvel::testing
