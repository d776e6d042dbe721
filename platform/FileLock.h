// FileLock: an exclusive lock shared by every process and thread on the PC.
//
// The lock is an flock on its own lock file, never on the data file: the data
// file is replaced by renaming a new file over it, and a lock held on the old
// file would no longer guard the new one. Every FileLock opens the lock file
// anew, so two FileLocks exclude each other also between threads of one
// process; a thread that already holds the lock must not take it again (it
// would wait forever). The lock file is left in place, since removing it would
// let a late comer lock a different file.
//
// `UpdateIniFileLocked` is a read-modify-write of an INI file as one step under
// the lock: read the file, let `change` edit the contents, and when it asks for
// it, replace the file atomically. A check and a claim that depends on it
// (is the entry free? then take it) are therefore never split by another
// writer that uses the same lock.
#pragma once

#include <functional>
#include <string>

#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace quorvel {

class FileLock {
 public:
  // Waits until the lock on `lockPath` (created when missing) is held.
  // kAllUsers lets every user open a lock file that this process creates.
  explicit FileLock(const std::string& lockPath, FileSharing sharing = FileSharing::kOwner);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the lock file could not be opened or locked.
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The lock file that guards `path`: path + ".lock".
std::string LockPathFor(const std::string& path);

// Under the lock of `path` (backslashes become '/'): loads the file (a missing file is empty), calls
// `change`, and when it returns true saves the contents atomically. False when
// the lock, the read or the write failed; the file is then unchanged.
// `change` runs with the lock held: it must not take this lock again.
bool UpdateIniFileLocked(const std::string& path, const std::function<bool(IniDocument&)>& change,
                         FileSharing sharing = FileSharing::kOwner);

}  // namespace quorvel
