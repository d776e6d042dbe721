#include "platform/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

ReadableFile::ReadableFile(const std::string& path, bool followLinks) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; on the
  // regular file that is kept it changes nothing.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd_ < 0) {
    missing_ = errno == ENOENT || errno == ENOTDIR;
    Refuse(errno == ELOOP && !followLinks ? "a symbolic link" : std::strerror(errno));
    return;
  }
  struct stat info{};
  if (fstat(fd_, &info) != 0) {
    Refuse(std::strerror(errno));
  } else if (!S_ISREG(info.st_mode)) {
    Refuse("not a regular file");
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
