// FileSizeLimit: a disk that runs full, as far as this process's writes go:
// while Set() holds, no file grows past the bytes given (RLIMIT_FSIZE), and
// a write beyond fails with EFBIG instead of raising SIGXFSZ. The limit and
// the signal's handler are put back by Lift() and when the object goes.
//
// One thread at a time; the limit is the whole process's while it holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace quorvel::testing {

class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &handler_);
  }
  ~FileSizeLimit() {
    Lift();
    sigaction(SIGXFSZ, &handler_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void Set(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void Lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  struct sigaction handler_ {};
};

}  // namespace quorvel::testing
