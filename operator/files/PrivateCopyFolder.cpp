#include "operator/files/PrivateCopyFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace dosiran {

namespace {

constexpr char kPrefix[] = "dosiran-redi-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
// mkdtemp's six letters and digits.
constexpr size_t kUniqueLength = 6;
// Deeper than a copy folder ever is; what lies below is left.
constexpr int kDeepest = 8;

bool IsCopyFolderName(const char* name) {
  if (std::strlen(name) != kPrefixLength + kUniqueLength || std::strncmp(name, kPrefix, kPrefixLength) != 0) {
    return false;
  }
  for (const char* c = name + kPrefixLength; *c != '\0'; ++c) {
    const bool letterOrDigit = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

// The names in the folder open at `fd`, without "." and "..".
std::vector<std::string> Names(int fd) {
  std::vector<std::string> names;
  // A descriptor of its own: the directory stream takes it and moves its offset.
  const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return names;
  DIR* folder = fdopendir(own);
  if (folder == nullptr) {
    close(own);
    return names;
  }
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(folder);
  return names;
}

// Removes everything in the folder open at `fd`, never following a link.
void RemoveContents(int fd, int depth) {
  for (const std::string& name : Names(fd)) {
    if (unlinkat(fd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM) || depth >= kDeepest) continue;
    const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) continue;
    RemoveContents(below, depth + 1);
    close(below);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

std::string TemporaryFolder(std::error_code& failure) {
  const char* temporary = std::getenv("TMPDIR");
  return std::filesystem::absolute(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp", failure).string();
}

// Removes the leftover copy folders in `temporaryFolder` (see the header).
void RemoveLeftoverCopyFolders(const std::string& temporaryFolder) {
  const int parent = open(temporaryFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  for (const std::string& name : Names(parent)) {
    if (!IsCopyFolderName(name.c_str())) continue;
    // O_NONBLOCK: whatever lies there, the open does not wait for it.
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // Held: its copy is in use. Empty: its maker may not hold it yet.
    const bool leftover = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
                          flock(fd, LOCK_EX | LOCK_NB) == 0 && !Names(fd).empty();
    if (leftover) {
      RemoveContents(fd, 0);
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    close(fd);
  }
  close(parent);
}

}  // namespace

bool PrivateCopyFolder::Make() {
  Remove();
  error_.clear();
  std::error_code failure;
  const std::string temporary = TemporaryFolder(failure);
  if (failure) {
    error_ = failure.message();
    return false;
  }
  RemoveLeftoverCopyFolders(temporary);
  std::string folder = temporary + "/" + kPrefix + std::string(kUniqueLength, 'X');
  if (mkdtemp(folder.data()) == nullptr) {
    error_ = std::strerror(errno);
    return false;
  }
  // Locked before anything goes in. Another maker's look at the empty folder
  // holds the lock for a moment only.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int locked = -1;
  if (fd >= 0) {
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (locked != 0) {
    error_ = std::strerror(errno);
    if (fd >= 0) close(fd);
    rmdir(folder.c_str());
    return false;
  }
  fd_ = fd;
  path_ = folder;
  return true;
}

void PrivateCopyFolder::Remove() {
  if (fd_ < 0) return;
  RemoveContents(fd_, 0);
  rmdir(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace dosiran
