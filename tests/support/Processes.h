// Child processes for tests of what crosses processes (the shared lock
// file): several started at the same moment, and one that holds a lock.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <vector>

namespace quorvel::testing {

// Runs `body(id)` for ids 0 to count - 1, each in a child process; the
// children wait on a pipe until all exist, so they really run at once. A
// child's result is its exit code (0 for success); a failure fails the test.
template <typename Body>
void RunProcesses(int count, Body body) {
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int id = 0; id < count; ++id) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char byte;
      while (read(start[0], &byte, 1) > 0) {
      }
      _exit(body(id));
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (size_t id = 0; id < children.size(); ++id) {
    int status = 0;
    ASSERT_EQ(waitpid(children[id], &status, 0), children[id]);
    EXPECT_TRUE(WIFEXITED(status)) << "process " << id;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "process " << id;
  }
}

// Another process that holds an exclusive flock on `path` (created when
// missing) from construction until Release() or destruction, as a stuck or
// hostile program would. Held() tells whether it got the lock.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int held[2];
    if (pipe(held) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(held[0]);
      close(release_[1]);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char byte = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      if (write(held[1], &byte, 1) != 1) _exit(2);
      while (read(release_[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(held[1]);
    close(release_[0]);
    char byte = 0;
    held_ = pid_ > 0 && read(held[0], &byte, 1) == 1 && byte == 1;
    close(held[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool Held() const { return held_; }
  // Ends the holder and waits for it: the lock is free afterwards.
  void Release() {
    if (pid_ <= 0) return;
    close(release_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = 0;
  bool held_ = false;
};

}  // namespace quorvel::testing
