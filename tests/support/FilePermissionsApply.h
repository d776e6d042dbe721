// FilePermissionsApply: while it lives, the file permissions apply to the
// calling thread even when the tests run as root, so that a folder made
// read-only (chmod 0555) refuses new files there too. Root's overrides
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) leave the thread's
// effective set and come back at the end; other threads keep theirs (the
// kernel keeps capabilities per thread, and the raw system call changes
// only the caller's). Without root it changes nothing.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvel::testing {

class FilePermissionsApply {
 public:
  FilePermissionsApply() {
    if (geteuid() != 0) return;
    if (syscall(SYS_capget, &header_, saved_) != 0) {
      ADD_FAILURE() << "capget failed";
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[capability / 32].effective &= ~(1u << (capability % 32));
    }
    changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    if (!changed_) ADD_FAILURE() << "capset failed";
  }
  ~FilePermissionsApply() {
    if (changed_ && syscall(SYS_capset, &header_, saved_) != 0) ADD_FAILURE() << "capset failed";
  }
  FilePermissionsApply(const FilePermissionsApply&) = delete;
  FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

}  // namespace quorvel::testing
