/*
 * Keeps one leaked LibraryPaths object. The output path is copied out under its lock, so a reader
 * keeps a whole value while another thread sets a new one.
 */
#include "device_link/core/LibraryPaths.h"

namespace quorvel {

std::string LibraryPaths::OutputPath() {
  std::lock_guard<std::mutex> guard(outputPathLock_);
  return outputPath_;
}

void LibraryPaths::SetOutputPath(std::string path) {
  std::lock_guard<std::mutex> guard(outputPathLock_);
  outputPath_ = std::move(path);
}

LibraryPaths& Paths() {
  static LibraryPaths* paths = new LibraryPaths;  // never destroyed
  return *paths;
}

}  // namespace quorvel
