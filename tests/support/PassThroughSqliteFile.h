// PassThroughSqliteFile: the file object of a test VFS that wraps SQLite's
// default one (our header, then the wrapped VFS's own file object), and io
// methods that pass every call on to it. A test VFS fills its methods with
// PassThroughIoMethods and replaces those it watches. Version 1 methods: no
// shared memory and no memory mapping (the recorder's files use a rollback
// journal), so every write passes through xWrite.
#pragma once

#include <sqlite3.h>

namespace quorvel::testing {

struct PassThroughSqliteFile {
  sqlite3_file base;
  const sqlite3_io_methods* real;
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  static PassThroughSqliteFile* Of(sqlite3_file* file) { return reinterpret_cast<PassThroughSqliteFile*>(file); }
};

inline void PassThroughIoMethods(sqlite3_io_methods& methods) {
  using File = PassThroughSqliteFile;
  methods = {};
  methods.iVersion = 1;
  methods.xClose = [](sqlite3_file* f) {
    File* file = File::Of(f);
    int rc = file->real->xClose(file->Real());
    file->base.pMethods = nullptr;
    return rc;
  };
  methods.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return File::Of(f)->real->xRead(File::Of(f)->Real(), data, amount, offset);
  };
  methods.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    return File::Of(f)->real->xWrite(File::Of(f)->Real(), data, amount, offset);
  };
  methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    return File::Of(f)->real->xTruncate(File::Of(f)->Real(), size);
  };
  methods.xSync = [](sqlite3_file* f, int flags) { return File::Of(f)->real->xSync(File::Of(f)->Real(), flags); };
  methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return File::Of(f)->real->xFileSize(File::Of(f)->Real(), size);
  };
  methods.xLock = [](sqlite3_file* f, int lock) { return File::Of(f)->real->xLock(File::Of(f)->Real(), lock); };
  methods.xUnlock = [](sqlite3_file* f, int lock) { return File::Of(f)->real->xUnlock(File::Of(f)->Real(), lock); };
  methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return File::Of(f)->real->xCheckReservedLock(File::Of(f)->Real(), out);
  };
  methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return File::Of(f)->real->xFileControl(File::Of(f)->Real(), op, arg);
  };
  methods.xSectorSize = [](sqlite3_file* f) { return File::Of(f)->real->xSectorSize(File::Of(f)->Real()); };
  methods.xDeviceCharacteristics = [](sqlite3_file* f) {
    return File::Of(f)->real->xDeviceCharacteristics(File::Of(f)->Real());
  };
}

}  // namespace quorvel::testing
