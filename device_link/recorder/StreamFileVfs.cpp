#include "device_link/recorder/StreamFileVfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvel {
namespace {

constexpr const char* kName = "quorvel-stream-file";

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

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;  // nothing for SQLite to close when the open fails here
  file->real = nullptr;
  if (name && !MayOpenForStreamFile(name)) return SQLITE_CANTOPEN;
  sqlite3_vfs* under = Under();
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(under->szOsFile));
  if (!file->real) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<size_t>(under->szOsFile));
  const int rc = under->xOpen(under, name, file->real, flags, outFlags);
  if (file->real->pMethods) {
    // Even after a failed open: SQLite then closes it (the interface's rule).
    file->base.pMethods = MethodsFor(*file->real->pMethods);
  } else {
    sqlite3_free(file->real);
    file->real = nullptr;
  }
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncFolder) {
  if (!MayOpenForStreamFile(name)) return SQLITE_IOERR_DELETE;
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

bool MayOpenForStreamFile(const char* path) {
  struct stat info {};
  if (lstat(path, &info) == 0) return S_ISREG(info.st_mode);
  return true;
}

const char* StreamFileVfs() {
  static sqlite3_vfs vfs = MakeVfs();
  [[maybe_unused]] static const int registered = sqlite3_vfs_register(&vfs, 0);
  return kName;
}

}  // namespace quorvel
