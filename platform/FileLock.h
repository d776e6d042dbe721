// FileLock: an exclusive lock shared by every process and thread on the PC.
//
// The lock is an flock on its own lock file, never on the data file: the data
// file is replaced by renaming a new file over it, and a lock held on the old
// file would no longer guard the new one. Every FileLock opens the lock file
// anew, so two FileLocks exclude each other also between threads of one
// process; a thread that already holds the lock must not take it again (its
// wait would end unsuccessfully). The lock file is left in place, since
// removing it would let a late comer lock a different file.
//
// Every wait for the lock is bounded: a process that holds the lock for good
// (stuck, or hostile: any user can lock a shared lock file) makes the lock
// fail after the wait instead of blocking its caller. The wait is measured in
// real time, not on the process's Clock: the holder is another process, which
// a test's fake clock does not speed up. Threads of one process first queue
// on a lock of the process for the lock file (within the same wait), so that
// only other processes are waited for by polling, and no thread of a busy
// process is starved past its wait.
//
// The lock file is opened without following a symbolic link, must be a
// regular file, and its mode is set only when this process has just created
// it (kAllUsers: 0666, so that every user can lock it).
//
// `UpdateIniFileLocked` is a read-modify-write of an INI file as one step under
// the lock: read the file, let `change` edit the contents, and when it asks for
// it, replace the file atomically. A check and a claim that depends on it
// (is the entry free? then take it) are therefore never split by another
// writer that uses the same lock.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace quorvel {

class FileLock {
 public:
  // A holder only reads and writes a small file: it never needs this long.
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  // Waits at most `wait` until the lock on `lockPath` (created when missing)
  // is held; a zero wait tries once.
  explicit FileLock(const std::string& lockPath, FileSharing sharing = FileSharing::kOwner,
                    std::chrono::milliseconds wait = kDefaultWait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the lock file could not be opened or locked.
  bool Held() const { return fd_ >= 0; }
  // True when the lock file opened but another holder kept the lock for the
  // whole wait.
  bool Busy() const { return busy_; }

 private:
  struct Gate;
  static Gate& GateFor(const std::string& lockPath);
  void Leave();
  Gate* gate_ = nullptr;  // entered while held
  int fd_ = -1;
  bool busy_ = false;
};

// The lock file that guards `path`: path + ".lock".
std::string LockPathFor(const std::string& path);

enum class IniUpdate { kDone, kLockBusy, kFailed };

// Under the lock of `path` (backslashes become '/'), waiting for it at most
// `wait`: loads the file (a missing file is empty; see IniDocument::Load for
// `sharing`), calls `change`, and when it returns true saves the contents
// atomically. False when the lock, the read or the write failed; the file is
// then unchanged. `change` runs with the lock held: it must not take this
// lock again.
bool UpdateIniFileLocked(const std::string& path, const std::function<bool(IniDocument&)>& change,
                         FileSharing sharing = FileSharing::kOwner,
                         std::chrono::milliseconds wait = FileLock::kDefaultWait);
// The same, telling a lock held elsewhere for the whole wait (kLockBusy)
// from the other failures.
IniUpdate UpdateIniFile(const std::string& path, const std::function<bool(IniDocument&)>& change, FileSharing sharing,
                        std::chrono::milliseconds wait);

}  // namespace quorvel
