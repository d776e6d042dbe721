#include "platform/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

namespace {

// Keeps `fd` when it is a regular file, with O_NONBLOCK cleared again for the
// caller's reads and writes; else closes it.
int KeepRegular(int fd, int& error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = kNotARegularFile;
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
      error = 0;
      return fd;
    }
    error = errno;
  }
  close(fd);
  return -1;
}

}  // namespace

int OpenOutsideFileForReading(const std::string& path, int& error, bool followLinks) {
  // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = errno;
    return -1;
  }
  return KeepRegular(fd, error);
}

int OpenOutsideFileForWriting(const std::string& path, int& error) {
  // Without O_TRUNC: a file is emptied only once it is known to be a regular
  // one. A named pipe without a reader gives ENXIO, a link ELOOP.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error = errno == ENXIO || errno == ELOOP ? kNotARegularFile : errno;
    return -1;
  }
  const int kept = KeepRegular(fd, error);
  if (kept >= 0 && ftruncate(kept, 0) != 0) {
    error = errno;
    close(kept);
    return -1;
  }
  return kept;
}

}  // namespace quorvel
