// LibraryPaths: the library-wide paths, the output folder set with
// QVL_SetOutputPath (empty: the default below "APPDATA") and the shared
// adapter lock file (empty: locking off). They live at the bottom of the
// library so that the folders, the adapter lock and the recorder read them
// without reaching up to the slot table.
//
// One object, created on first use and never destroyed, so that a worker
// still running at process exit can still read it. The library state
// settles the lock file path while the library loads, before any export can
// run, and never changes it after: it is read without a lock. The output
// folder is set by client threads while workers read it: any thread, under
// the object's lock.
#pragma once

#include <mutex>
#include <string>

namespace quorvel {

class LibraryPaths {
 public:
  std::string OutputPath();
  void SetOutputPath(std::string path);

  // Empty when adapter locking is off.
  const std::string& AdapterLockFilePath() const { return adapterLockFilePath_; }
  // Once, while the library loads.
  void SetAdapterLockFilePath(std::string path) { adapterLockFilePath_ = std::move(path); }

 private:
  std::mutex outputPathLock_;
  std::string outputPath_;
  std::string adapterLockFilePath_;
};

LibraryPaths& Paths();

}  // namespace quorvel
