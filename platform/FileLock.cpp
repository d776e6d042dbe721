#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {
namespace {

constexpr std::chrono::milliseconds kPollInterval{1};

// Opens the lock file without following a link; creates it when missing,
// and only then sets its mode. -1 on failure or when it is no regular file.
int OpenLockFile(const std::string& lockPath, FileSharing sharing) {
  // O_NONBLOCK: a FIFO planted in its place must not block the open. Read
  // access is enough for flock, and a lock file of another user may be
  // read-only for us.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(lockPath.c_str(), kFlags);
    if (fd >= 0) {
      struct stat info {};
      if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        return fd;
      }
      close(fd);
      return -1;
    }
    if (errno != ENOENT) {
      return -1;
    }
    fd = open(lockPath.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      if (sharing == FileSharing::kAllUsers) {
        fchmod(fd, 0666);  // our own new file, past the umask
      }
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
    // Someone else created it meanwhile: open theirs.
  }
  return -1;
}

// The flock on the lock file, polled until `deadline`: the descriptor, or -1
// (`busy` when another holder kept it).
int LockFile(const std::string& lockPath, FileSharing sharing, std::chrono::steady_clock::time_point deadline,
             bool& busy) {
  int fd = OpenLockFile(lockPath, sharing);
  if (fd < 0) {
    return -1;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      busy = error == EWOULDBLOCK;
      close(fd);
      return -1;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return fd;
}

}  // namespace

// The lock of this process for one lock file: threads wait in it for their
// turn (a condition variable, not polling). A thread that enters it again
// waits for itself until its wait runs out.
struct FileLock::Gate {
  std::mutex mutex;
  std::condition_variable free;
  bool held = false;
};

// Never destroyed, as a thread may still lock while the process exits.
FileLock::Gate& FileLock::GateFor(const std::string& lockPath) {
  static std::mutex* tableLock = new std::mutex;
  static auto* table = new std::map<std::string, std::unique_ptr<Gate>>;
  std::lock_guard<std::mutex> guard(*tableLock);
  auto& gate = (*table)[lockPath];
  if (!gate) {
    gate = std::make_unique<Gate>();
  }
  return *gate;
}

FileLock::FileLock(const std::string& lockPath, FileSharing sharing, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  Gate& gate = GateFor(lockPath);
  {
    std::unique_lock<std::mutex> guard(gate.mutex);
    if (!gate.free.wait_until(guard, deadline, [&] { return !gate.held; })) {
      busy_ = true;
      return;
    }
    gate.held = true;
  }
  gate_ = &gate;
  fd_ = LockFile(lockPath, sharing, deadline, busy_);
  if (fd_ < 0) {
    Leave();
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    close(fd_);  // releases the flock
  }
  Leave();
}

void FileLock::Leave() {
  if (!gate_) {
    return;
  }
  {
    std::lock_guard<std::mutex> guard(gate_->mutex);
    gate_->held = false;
  }
  gate_->free.notify_one();
  gate_ = nullptr;
}

std::string LockPathFor(const std::string& path) { return path + ".lock"; }

IniUpdate UpdateIniFile(const std::string& path, const std::function<bool(IniDocument&)>& change, FileSharing sharing,
                        std::chrono::milliseconds wait) {
  std::string file = ToSlashPath(path);
  FileLock lock(LockPathFor(file), sharing, wait);
  if (!lock.Held()) {
    return lock.Busy() ? IniUpdate::kLockBusy : IniUpdate::kFailed;
  }
  auto doc = IniDocument::Load(file, sharing);
  if (!doc) {
    return IniUpdate::kFailed;
  }
  if (!change(*doc)) {
    return IniUpdate::kDone;
  }
  return doc->Save(file, sharing) ? IniUpdate::kDone : IniUpdate::kFailed;
}

bool UpdateIniFileLocked(const std::string& path, const std::function<bool(IniDocument&)>& change, FileSharing sharing,
                         std::chrono::milliseconds wait) {
  return UpdateIniFile(path, change, sharing, wait) == IniUpdate::kDone;
}

}  // namespace quorvel
