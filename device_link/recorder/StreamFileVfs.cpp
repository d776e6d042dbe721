#include "device_link/recorder/StreamFileVfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/JudgedOpen.h"

namespace quorvel {
namespace {

constexpr const char* kName = "quorvel-stream-file";

// The file our Open is opening on this thread: the unix VFS's open() of
// that name is judged (JudgedOpen), and `judged` tells that it was.
struct Opening {
  const char* name;
  bool judged;
};
thread_local Opening* opening = nullptr;

// open() as the unix VFS calls it (its "open" system call).
std::atomic<OpenCall> nextOpen{nullptr};

// The unix VFS's open() of the file our Open is opening, whatever stands at
// its name by then, judged as it is opened (platform/JudgedOpen.h): only a
// regular file with one name, of the user the process runs as, is opened.
// Another user's file is never opened: it would read our pages to its
// owner through a descriptor of theirs, or undo our file with pages of their
// choosing (a hot journal). Nothing at the name, when SQLite may create: a
// new file, exclusively, ours by its making.
int JudgedOpen(const char* path, int flags, int mode) {
  const OpenCall next = nextOpen.load();
  Opening* current = opening;
  if (!current || !path || std::strcmp(path, current->name) != 0) return next(path, flags, mode);
  const int fd = OpenJudged(next, path, flags, mode, [](const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid() ? 0 : EPERM;
  });
  if (fd >= 0) current->judged = true;
  return fd;
}

// Puts JudgedOpen in place of the unix VFS's open(), once, when the library
// is loaded (before any thread of it uses SQLite). Every other open passes
// through unchanged.
bool InstallJudgedOpen() {
  sqlite3_vfs* unix = sqlite3_vfs_find("unix");
  if (!unix || unix->iVersion < 3 || !unix->xGetSystemCall || !unix->xSetSystemCall) return false;
  const auto current = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
  if (!current) return false;
  nextOpen = current;
  return unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&JudgedOpen)) == SQLITE_OK;
}

const bool judgedOpenInstalled = InstallJudgedOpen();

// Ours holds the default VFS's own file object, which may be larger than
// ours: SQLite sizes a file object by the VFS it opens it with.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
const sqlite3_io_methods& RealMethods(sqlite3_file* file) { return *Real(file)->pMethods; }

sqlite3_vfs* Under() { return sqlite3_vfs_find(nullptr); }

int Close(sqlite3_file* f) {
  File* file = reinterpret_cast<File*>(f);
  int rc = SQLITE_OK;
  if (file->real) {
    if (file->real->pMethods) rc = file->real->pMethods->xClose(file->real);
    sqlite3_free(file->real);
    file->real = nullptr;
  }
  file->base.pMethods = nullptr;
  return rc;
}

// Every method passes the call on to the real file; a file gets the methods
// of the real file's version (1: the plain ones, 2: shared memory, 3: memory
// mapping).
sqlite3_io_methods MethodsOfVersion(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = &Close;
  m.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return RealMethods(f).xRead(Real(f), data, amount, offset);
  };
  m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    return RealMethods(f).xWrite(Real(f), data, amount, offset);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return RealMethods(f).xTruncate(Real(f), size); };
  m.xSync = [](sqlite3_file* f, int flags) { return RealMethods(f).xSync(Real(f), flags); };
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return RealMethods(f).xFileSize(Real(f), size); };
  m.xLock = [](sqlite3_file* f, int lock) { return RealMethods(f).xLock(Real(f), lock); };
  m.xUnlock = [](sqlite3_file* f, int lock) { return RealMethods(f).xUnlock(Real(f), lock); };
  m.xCheckReservedLock = [](sqlite3_file* f, int* out) { return RealMethods(f).xCheckReservedLock(Real(f), out); };
  m.xFileControl = [](sqlite3_file* f, int op, void* arg) { return RealMethods(f).xFileControl(Real(f), op, arg); };
  m.xSectorSize = [](sqlite3_file* f) { return RealMethods(f).xSectorSize(Real(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) { return RealMethods(f).xDeviceCharacteristics(Real(f)); };
  if (version >= 2) {
    m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return RealMethods(f).xShmMap(Real(f), page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return RealMethods(f).xShmLock(Real(f), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { RealMethods(f).xShmBarrier(Real(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int remove) { return RealMethods(f).xShmUnmap(Real(f), remove); };
  }
  if (version >= 3) {
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
      return RealMethods(f).xFetch(Real(f), offset, amount, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* p) {
      return RealMethods(f).xUnfetch(Real(f), offset, p);
    };
  }
  return m;
}

const sqlite3_io_methods* MethodsFor(const sqlite3_io_methods& real) {
  static const std::array<sqlite3_io_methods, 3> methods = {MethodsOfVersion(1), MethodsOfVersion(2),
                                                            MethodsOfVersion(3)};
  return &methods[static_cast<size_t>(std::clamp(real.iVersion, 1, 3) - 1)];
}

// A file with a name is opened only as JudgedOpen lets the unix VFS open
// it; a journal that was not judged so (the default VFS is no unix one, or
// another replaced JudgedOpen) is closed again and refused. A database file
// may be opened without an open(): SQLite then reuses a descriptor it kept
// of it, from a connection that opened it before.
int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;  // nothing for SQLite to close when the open fails here
  file->real = nullptr;
  if (name && !judgedOpenInstalled) return SQLITE_CANTOPEN;
  sqlite3_vfs* under = Under();
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(under->szOsFile));
  if (!file->real) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<size_t>(under->szOsFile));
  Opening judging{name, false};
  Opening* outer = std::exchange(opening, name ? &judging : opening);
  int rc = under->xOpen(under, name, file->real, flags, outFlags);
  opening = outer;
  if (rc == SQLITE_OK && name && !judging.judged && !(flags & SQLITE_OPEN_MAIN_DB)) {
    file->real->pMethods->xClose(file->real);
    file->real->pMethods = nullptr;
    rc = SQLITE_CANTOPEN;
  }
  if (file->real->pMethods) {
    // Even after a failed open: SQLite then closes it (the interface's rule).
    file->base.pMethods = MethodsFor(*file->real->pMethods);
  } else {
    sqlite3_free(file->real);
    file->real = nullptr;
  }
  return rc;
}

// Whether SQLite may remove what `path` names: a regular file of our user
// or nothing at all (or what cannot be looked at: SQLite then finds out for
// itself). A second name of another file may go: only that name goes with
// it. Another user's file stays where they put it (SQLite removes, unread,
// what it finds at the journal's name of an empty database).
bool MayRemoveForStreamFile(const char* path) {
  struct stat info {};
  if (lstat(path, &info) == 0) return S_ISREG(info.st_mode) && info.st_uid == geteuid();
  return true;
}

// The name of a database's write-ahead log ("<file>-wal"). A stream file
// is a rollback-journal file (its header's bytes 18 and 19 are 1): the
// recorder makes it so and never changes it. Yet SQLite asks whether a log
// is there before each transaction of such a file, and takes whatever it
// finds (a named pipe, a folder, another user's file, any file with bytes)
// for a log left behind: it opens it, which the judged open refuses, so the
// transaction fails, or runs the file in WAL mode on a log of another's
// making (and removes a file of ours there beside a file still empty). So
// the VFS answers that no log is there: the file's own header decides. A
// file whose header says WAL mode (bytes 18 and 19 are 2, as another
// program may have set them) still gets its log, which SQLite then opens
// without asking, judged as any other file.
bool IsLogName(const char* name) {
  static constexpr std::string_view kLog = "-wal";
  return name && std::string_view(name).ends_with(kLog);
}

int Delete(sqlite3_vfs*, const char* name, int syncFolder) {
  if (!MayRemoveForStreamFile(name)) return SQLITE_IOERR_DELETE;
  sqlite3_vfs* under = Under();
  return under->xDelete(under, name, syncFolder);
}

sqlite3_vfs MakeVfs() {
  sqlite3_vfs vfs{};
  sqlite3_vfs* under = Under();
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(File));
  vfs.mxPathname = under ? under->mxPathname : 512;
  vfs.zName = kName;
  vfs.xOpen = &Open;
  vfs.xDelete = &Delete;
  vfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
    if (IsLogName(name)) {
      *out = 0;
      return SQLITE_OK;
    }
    return Under()->xAccess(Under(), name, flags, out);
  };
  vfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
    return Under()->xFullPathname(Under(), name, size, out);
  };
  vfs.xDlOpen = [](sqlite3_vfs*, const char* name) -> void* {
    return Under()->xDlOpen ? Under()->xDlOpen(Under(), name) : nullptr;
  };
  vfs.xDlError = [](sqlite3_vfs*, int size, char* message) {
    if (Under()->xDlError) Under()->xDlError(Under(), size, message);
  };
  vfs.xDlSym = [](sqlite3_vfs*, void* library, const char* symbol) -> void (*)(void) {
    return Under()->xDlSym ? Under()->xDlSym(Under(), library, symbol) : nullptr;
  };
  vfs.xDlClose = [](sqlite3_vfs*, void* library) {
    if (Under()->xDlClose) Under()->xDlClose(Under(), library);
  };
  vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) { return Under()->xRandomness(Under(), size, out); };
  vfs.xSleep = [](sqlite3_vfs*, int microseconds) { return Under()->xSleep(Under(), microseconds); };
  vfs.xCurrentTime = [](sqlite3_vfs*, double* out) { return Under()->xCurrentTime(Under(), out); };
  vfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) {
    return Under()->xGetLastError ? Under()->xGetLastError(Under(), size, out) : 0;
  };
  vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
    sqlite3_vfs* under = Under();
    if (under->iVersion >= 2 && under->xCurrentTimeInt64) return under->xCurrentTimeInt64(under, out);
    double days = 0;
    const int rc = under->xCurrentTime(under, &days);
    *out = static_cast<sqlite3_int64>(days * 86'400'000.0);
    return rc;
  };
  return vfs;
}

}  // namespace

std::string InTheWayOfStreamFile(const char* path) {
  struct stat info {};
  if (lstat(path, &info) != 0) return {};
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_nlink != 1) return "a second name of another file";
  if (info.st_uid != geteuid()) return "a file that belongs to another user";
  return {};
}

const char* StreamFileVfs() {
  static sqlite3_vfs vfs = MakeVfs();
  [[maybe_unused]] static const int registered = sqlite3_vfs_register(&vfs, 0);
  return kName;
}

}  // namespace quorvel
