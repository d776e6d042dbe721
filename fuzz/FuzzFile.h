// FuzzFile: the fuzz input as a file, in memory, for readers that take a path.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace quorvel::fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Replaces the contents of one memory file and returns its path.
inline std::string WriteFuzzFile(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("quorvel-fuzz", 0);
  Require(fd >= 0);
  Require(ftruncate(fd, 0) == 0);
  Require(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  return "/proc/self/fd/" + std::to_string(fd);
}

// The fuzz input as a file with a name of its own, in a folder of its own
// below TMPDIR (or /tmp): for readers that open a file by its real name and
// never through a link, as /proc/self/fd is. The folder goes at exit.
class NamedFuzzFile {
 public:
  NamedFuzzFile() {
    const char* base = std::getenv("TMPDIR");
    folder_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvel-fuzz-XXXXXX";
    Require(mkdtemp(folder_.data()) != nullptr);
    path_ = folder_ + "/input";
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Require(fd_ >= 0);
  }
  ~NamedFuzzFile() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  NamedFuzzFile(const NamedFuzzFile&) = delete;
  NamedFuzzFile& operator=(const NamedFuzzFile&) = delete;

  // Replaces the file's contents; its name.
  const std::string& Write(const uint8_t* data, size_t size) {
    Require(ftruncate(fd_, 0) == 0);
    Require(size == 0 || pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size));
    return path_;
  }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
};

inline std::string WriteNamedFuzzFile(const uint8_t* data, size_t size) {
  static NamedFuzzFile file;
  return file.Write(data, size);
}

}  // namespace quorvel::fuzz
