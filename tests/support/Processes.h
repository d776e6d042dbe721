// RunProcesses: runs a body in several child processes that start at the
// same moment, for tests of what crosses processes (the shared lock file).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace quorvel::testing
