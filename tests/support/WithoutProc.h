// WithoutProc: work done where /proc is not mounted, as in a container or a
// sandbox that leaves it out. A child process makes a mount namespace of its
// own (private first, so that nothing reaches the system's), runs `before`
// there, unmounts /proc, runs `work` and reports what it said.
//
// The child runs the code under test of this very process after a fork, so
// the work must not wait for another thread of the parent's. The test's
// thread only.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace quorvel::testing {

struct WithoutProcOutcome {
  // Why the kernel gave the child no mount namespace of its own ("" when it
  // did): the test is to be skipped then.
  std::string skipped;
  // What `work` said, or why the child failed ("before" failing, /proc that
  // could not be left out, a child that did not end normally).
  std::string said;
  bool ok = false;
};

inline WithoutProcOutcome WithoutProc(const std::function<bool()>& before, const std::function<std::string()>& work) {
  WithoutProcOutcome outcome;
  int report[2];
  if (pipe(report) != 0) return {"", std::string("no pipe: ") + std::strerror(errno), false};
  const pid_t child = fork();
  if (child < 0) return {"", std::string("no child: ") + std::strerror(errno), false};
  if (child == 0) {
    close(report[0]);
    auto say = [&](const std::string& text) {
      if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(std::strerror(errno));
      _exit(4);
    }
    if (!before()) {
      say("the work before /proc went failed");
      _exit(2);
    }
    if (umount2("/proc", MNT_DETACH) != 0 || access("/proc/self", F_OK) == 0) {
      say("no /proc to leave out: " + std::string(std::strerror(errno)));
      _exit(1);
    }
    say(work());
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {"", "the child did not end: " + said, false};
  if (WEXITSTATUS(status) == 4) return {said, "", false};
  return {"", said, WEXITSTATUS(status) == 0};
}

}  // namespace quorvel::testing
