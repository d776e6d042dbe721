#include "operator/files/RecordedFileVfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/JudgedOpen.h"

namespace dosiran {

namespace {

constexpr const char* kName = "dosiran-recorded-file";

// The file this VFS is opening on this thread (the name SQLite opens it by,
// with `suffix` for the shared memory, which SQLite names after the file):
// the unix VFS's open() of that name is judged (JudgedOpen), its fchown()
// and fchmod() change nothing.
struct Opening {
  Opening(const char* name, const char* suffix, bool beside, std::optional<uid_t> owner)
      : name(name), suffix(suffix), beside(beside), owner(owner) {}

  const char* name;
  const char* suffix;
  // Beside the recording (judged by its owner and names), or the recording.
  bool beside;
  std::optional<uid_t> owner;
  bool judged = false;
  struct stat info {};
  std::optional<RefusedFile> refused;

  bool Names(const char* path) const {
    const size_t length = std::strlen(name);
    return std::strncmp(path, name, length) == 0 && std::strcmp(path + length, suffix) == 0;
  }
};
thread_local Opening* opening = nullptr;
thread_local std::optional<RefusedFile> refusedHere;

// The unix VFS's system calls as it found them.
using FchownCall = int (*)(int, uid_t, gid_t);
using FchmodCall = int (*)(int, mode_t);
std::atomic<quorvel::OpenCall> nextOpen{nullptr};
std::atomic<FchownCall> nextFchown{nullptr};
std::atomic<FchmodCall> nextFchmod{nullptr};

// The recording's owner as the connection's URI names it.
std::optional<uid_t> OwnerNamedBy(const char* name) {
  const char* text = sqlite3_uri_parameter(name, "owner");
  uid_t owner = 0;
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, owner);
  if (error != std::errc() || stop != end) return std::nullopt;
  return owner;
}

// Why the file found at the name is not what `current` may open ("" when
// it may).
std::string Judge(const struct stat& found, const Opening& current) {
  if (!S_ISREG(found.st_mode)) return WhatIsThere(found.st_mode);
  if (current.beside) {
    if (!current.owner) return "cannot be judged: the owner of the file beside it is not known";
    return NotTheRecordingsOwn(found, *current.owner);
  }
  if (current.owner && found.st_uid != *current.owner) {
    return "belongs to another user than when it was chosen (uid " + std::to_string(found.st_uid) + ", then " +
           std::to_string(*current.owner) + ")";
  }
  return {};
}

// The unix VFS's open() of the file this VFS is opening, whatever stands at
// its name by then, judged as it is opened. Nothing is made where nothing is.
int JudgedOpen(const char* path, int flags, int mode) {
  const quorvel::OpenCall next = nextOpen.load();
  Opening* current = opening;
  if (!current || !path || !current->Names(path)) return next(path, flags, mode);
  struct stat found {};
  const int fd = quorvel::OpenJudged(
      next, path, flags & ~O_CREAT, mode,
      [&](const struct stat& info) {
        std::string why = Judge(info, *current);
        if (why.empty()) return 0;
        if (!current->refused) current->refused = RefusedFile{path, std::move(why), S_ISREG(info.st_mode)};
        return EPERM;
      },
      &found);
  if (fd >= 0) {
    current->judged = true;
    current->info = found;
  }
  return fd;
}

// The unix VFS gives what it opens to the database file's owner, and sets an
// empty file's mode to the database file's: not for this VFS's files.
int KeptOwner(int fd, uid_t owner, gid_t group) { return opening ? 0 : nextFchown.load()(fd, owner, group); }
int KeptMode(int fd, mode_t mode) { return opening ? 0 : nextFchmod.load()(fd, mode); }

// Puts the judged calls in place of the unix VFS's, once, when the program
// is loaded (before any thread of it uses SQLite).
bool InstallJudgedCalls() {
  sqlite3_vfs* unix = sqlite3_vfs_find("unix");
  if (!unix || unix->iVersion < 3 || !unix->xGetSystemCall || !unix->xSetSystemCall) return false;
  const auto open = reinterpret_cast<quorvel::OpenCall>(unix->xGetSystemCall(unix, "open"));
  const auto fchown = reinterpret_cast<FchownCall>(unix->xGetSystemCall(unix, "fchown"));
  const auto fchmod = reinterpret_cast<FchmodCall>(unix->xGetSystemCall(unix, "fchmod"));
  if (!open || !fchown || !fchmod) return false;
  nextOpen = open;
  nextFchown = fchown;
  nextFchmod = fchmod;
  const auto set = [unix](const char* name, auto call) {
    return unix->xSetSystemCall(unix, name, reinterpret_cast<sqlite3_syscall_ptr>(call)) == SQLITE_OK;
  };
  return set("open", &JudgedOpen) && set("fchown", &KeptOwner) && set("fchmod", &KeptMode);
}

const bool judgedCallsInstalled = InstallJudgedCalls();

sqlite3_vfs* Unix() {
  static sqlite3_vfs* const unix = sqlite3_vfs_find("unix");
  return unix;
}

// What the VFS keeps of a file, behind the unix VFS's own file object.
struct Kept {
  const sqlite3_io_methods* methods;
  // The recording's name (SQLite keeps it while the file is open), for its
  // shared memory's; null for any other file.
  const char* recording;
  // The name by which SQLite asks for the recording's log, when its
  // connection never uses one ("nolog=1"); else null.
  const char* unusedLog;
  bool judged;
  struct stat info;
};

// The log names (SQLite's own pointers, kept while their recording is open)
// of the recordings whose connections never use a log: SQLite is told that
// nothing lies there, whatever does.
std::mutex unusedLogsMutex;
std::vector<const char*> unusedLogs;

void AddUnusedLog(const char* log) {
  std::lock_guard<std::mutex> lock(unusedLogsMutex);
  unusedLogs.push_back(log);
}

void RemoveUnusedLog(const char* log) {
  std::lock_guard<std::mutex> lock(unusedLogsMutex);
  for (auto entry = unusedLogs.begin(); entry != unusedLogs.end(); ++entry) {
    if (*entry == log) {
      unusedLogs.erase(entry);
      return;
    }
  }
}

bool IsUnusedLog(const char* name) {
  std::lock_guard<std::mutex> lock(unusedLogsMutex);
  for (const char* log : unusedLogs) {
    if (log == name) return true;
  }
  return false;
}

size_t UnixFileBytes() {
  const size_t bytes = static_cast<size_t>(Unix()->szOsFile);
  return (bytes + alignof(Kept) - 1) / alignof(Kept) * alignof(Kept);
}

Kept& KeptOf(sqlite3_file* file) { return *reinterpret_cast<Kept*>(reinterpret_cast<char*>(file) + UnixFileBytes()); }

// Sets the file this thread's calls judge while it lives, and keeps what
// was refused for the thread.
class Judging {
 public:
  explicit Judging(Opening& current) : current_(current), outer_(std::exchange(opening, &current)) {}
  ~Judging() {
    opening = outer_;
    if (current_.refused && !refusedHere) refusedHere = std::move(current_.refused);
  }
  Judging(const Judging&) = delete;
  Judging& operator=(const Judging&) = delete;

 private:
  Opening& current_;
  Opening* outer_;
};

int MapSharedMemory(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  const Kept& kept = KeptOf(file);
  if (kept.recording == nullptr) return SQLITE_IOERR_SHMOPEN;
  Opening current{kept.recording, "-shm", true, OwnerNamedBy(kept.recording)};
  Judging judging(current);
  return kept.methods->xShmMap(file, page, size, extend, out);
}

int CloseFile(sqlite3_file* file) {
  const Kept& kept = KeptOf(file);
  if (kept.unusedLog != nullptr) RemoveUnusedLog(kept.unusedLog);
  return kept.methods->xClose(file);
}

// The unix VFS's methods, but for the shared memory's mapping, which judges
// the file it opens, and the close, which forgets an unused log. Made once
// for each set of methods (the unix VFS has one for its kind of locks),
// never freed: a file may be closed at any time.
const sqlite3_io_methods* KeptMethods(const sqlite3_io_methods* methods) {
  static std::mutex mutex;
  static auto* const made = new std::map<const sqlite3_io_methods*, sqlite3_io_methods>;
  std::lock_guard<std::mutex> lock(mutex);
  auto [entry, added] = made->try_emplace(methods, *methods);
  if (added) {
    entry->second.xClose = &CloseFile;
    if (methods->iVersion >= 2 && methods->xShmMap != nullptr) entry->second.xShmMap = &MapSharedMemory;
  }
  return &entry->second;
}

// A file with a name is opened only as JudgedOpen lets the unix VFS open
// it. A recording may be opened without an open(): the unix VFS then takes a
// descriptor it kept of that very file from a connection that closed while
// another held its locks. SQLite's nameless files of its own pass.
int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* unix = Unix();
  Kept& kept = KeptOf(file);
  kept = Kept{};
  if (name == nullptr) return unix->xOpen(unix, name, file, flags, outFlags);
  if (!judgedCallsInstalled) return SQLITE_CANTOPEN;
  const bool recording = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  Opening current{name, "", !recording, OwnerNamedBy(name)};
  int rc = SQLITE_OK;
  {
    Judging judging(current);
    rc = unix->xOpen(unix, name, file, flags, outFlags);
  }
  if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
  if (!current.judged && !recording) {
    file->pMethods->xClose(file);
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  // Its log: the pointer by which SQLite asks whether one is there.
  const char* unusedLog = recording && sqlite3_uri_boolean(name, "nolog", 0) ? sqlite3_filename_wal(name) : nullptr;
  kept = Kept{file->pMethods, recording ? name : nullptr, unusedLog, current.judged, current.info};
  if (unusedLog != nullptr) AddUnusedLog(unusedLog);
  file->pMethods = KeptMethods(file->pMethods);
  return SQLITE_OK;
}

// SQLite takes up a log it finds beside a recording (also beside a file in
// rollback mode); a connection that never uses one is told that none is
// there, so that SQLite neither opens nor removes what lies at its name.
int Access(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (flags == SQLITE_ACCESS_EXISTS && name != nullptr && IsUnusedLog(name)) {
    *result = 0;
    return SQLITE_OK;
  }
  sqlite3_vfs* unix = Unix();
  return unix->xAccess(unix, name, flags, result);
}

sqlite3_vfs MakeVfs() {
  sqlite3_vfs vfs = *Unix();
  vfs.zName = kName;
  vfs.pNext = nullptr;
  vfs.szOsFile = static_cast<int>(UnixFileBytes() + sizeof(Kept));
  vfs.xOpen = &Open;
  vfs.xAccess = &Access;
  return vfs;
}

}  // namespace

// Without the unix VFS there is nothing to register: an open with the name
// fails ("no such vfs").
const char* RecordedFileVfs() {
  [[maybe_unused]] static const int registered = [] {
    if (Unix() == nullptr) return SQLITE_ERROR;
    static sqlite3_vfs vfs = MakeVfs();
    return sqlite3_vfs_register(&vfs, 0);
  }();
  return kName;
}

std::optional<RefusedFile> TakeRefusedFile() { return std::exchange(refusedHere, std::nullopt); }

std::string WhatIsThere(mode_t mode) {
  if (S_ISFIFO(mode)) return "is a named pipe";
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is no regular file";
}

std::string NotTheRecordingsOwn(const struct stat& info, uid_t owner) {
  if (info.st_uid != owner) {
    return "belongs to another user than the file (uid " + std::to_string(info.st_uid) + ", the file's " +
           std::to_string(owner) + ")";
  }
  if (info.st_nlink != 1) return "has more than one name";
  return {};
}

bool JudgedFile(sqlite3_file* file, struct stat& info) {
  const Kept& kept = KeptOf(file);
  if (!kept.judged) return false;
  info = kept.info;
  return true;
}

}  // namespace dosiran
