// FuzzFile: the fuzz input as a file, in memory, for readers that take a path.
#pragma once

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

}  // namespace quorvel::fuzz
