#include "platform/JudgedOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quorvel {

int OpenJudged(OpenCall open, const char* path, int flags, int mode, const OpenedFileJudge& judge, struct stat* found) {
  // A name that changes hands between the look and the making is looked at again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int taken = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (taken < 0) {
      if (errno != ENOENT || !(flags & O_CREAT)) return -1;
      const int made = open(path, flags | O_EXCL | O_NOFOLLOW, mode);
      if (made >= 0 || errno != EEXIST) return made;
      continue;  // something came meanwhile: judge it
    }
    struct stat info {};
    int error = fstat(taken, &info) == 0 ? judge(info) : errno;
    if (error == 0 && (flags & O_EXCL)) error = EEXIST;
    int fd = -1;
    if (error == 0) {
      char again[32];
      std::snprintf(again, sizeof again, "/proc/self/fd/%d", taken);
      // The descriptor's link in /proc is no link to refuse.
      fd = open(again, flags & ~(O_CREAT | O_NOFOLLOW), mode);
      if (fd < 0) error = errno;
    }
    close(taken);
    if (found) *found = info;
    if (fd < 0) errno = error;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// The root folder, held, is looked up again through /proc/self/fd.
bool ProcSelfFdServes() {
  const int root = open("/", O_PATH | O_CLOEXEC);
  if (root < 0) return false;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", root);
  struct stat held {};
  struct stat named {};
  const bool serves =
      fstat(root, &held) == 0 && stat(name, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  close(root);
  return serves;
}

}  // namespace quorvel
