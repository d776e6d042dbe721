#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

FileLock::FileLock(const std::string& lockPath, FileSharing sharing) {
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A lock file created by another user may be read-only for us; flock
    // needs only an open descriptor.
    fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    return;
  }
  if (sharing == FileSharing::kAllUsers) {
    fchmod(fd, 0666);  // fails harmlessly on another user's file
  }
  int result;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    close(fd_);  // releases the flock
  }
}

std::string LockPathFor(const std::string& path) { return path + ".lock"; }

bool UpdateIniFileLocked(const std::string& path, const std::function<bool(IniDocument&)>& change,
                         FileSharing sharing) {
  std::string file = ToSlashPath(path);
  FileLock lock(LockPathFor(file), sharing);
  if (!lock.Held()) {
    return false;
  }
  auto doc = IniDocument::Load(file);
  if (!doc) {
    return false;
  }
  if (!change(*doc)) {
    return true;
  }
  return doc->Save(file, sharing);
}

}  // namespace quorvel
