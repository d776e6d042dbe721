/*
 * Opens through OpenOutsideFileForReading, records ENOENT or ENOTDIR as a missing file, and keeps
 * the size from fstat. Refuse is the only place that closes the descriptor early, so IsOpen turns
 * false at the moment a reason is set; a failed Read sets a reason but leaves the file open.
 */
#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/OutsideFile.h"

namespace quorvel {

ReadableFile::ReadableFile(const std::string& path, bool followLinks) {
  int error = 0;
  fd_ = OpenOutsideFileForReading(path, error, followLinks);
  if (fd_ < 0) {
    missing_ = error == ENOENT || error == ENOTDIR;
    if (error == kNotARegularFile) {
      Refuse("not a regular file");
    } else {
      // ELOOP is called a symbolic link only when links were refused; with links followed it is
      // reported in the system's own words.
      Refuse(error == ELOOP && !followLinks ? "a symbolic link" : std::strerror(error));
    }
    return;
  }
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    Refuse(std::strerror(errno));
  } else {
    size_ = static_cast<uint64_t>(info.st_size);
  }
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) close(fd_);
}

void ReadableFile::Refuse(std::string reason) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  reason_ = std::move(reason);
}

int64_t ReadableFile::Read(void* into, size_t size) {
  if (fd_ < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd_, static_cast<char*>(into) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason_ = std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace quorvel
