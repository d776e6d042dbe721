// SqliteReadFile: a file read through SQLite's own descriptor, opened by the
// viewer's VFS (RecordedFileVfs.h) as the viewer's connections open their
// files. The kernel drops all of a process's POSIX locks of a file when the
// process closes any descriptor of that file opened for reading or writing:
// a plain descriptor of ours on a file that a connection of this process
// holds locked (a recording the library makes while the user views it)
// would take that connection's locks with it, and another program would
// then read the file in the middle of a transaction. SQLite knows its
// connections' locks: a descriptor of its own that closes while any of them
// holds a lock of the same file stays open until the last one goes.
//
// Open() takes the file's name and opens it as SQLite opens the database
// itself: by that name, never through a link, and judged as it is opened
// (a regular file, never a named pipe or a device waited on, whatever came
// to the name since the caller looked at it). Judged() tells which file
// that was, so that the caller judges what it reads, not what stood at the
// name before.
//
// One thread at a time; the file closes with the object, and with it any
// lock it holds.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct sqlite3_file;

namespace dosiran {

class SqliteReadFile {
 public:
  // What Read() returns for a read past the file's end (it shrank): no
  // error number, nor quorvel::kNotARegularFile.
  static constexpr int kPastTheEnd = -2;

  SqliteReadFile() = default;
  ~SqliteReadFile() { Close(); }
  SqliteReadFile(const SqliteReadFile&) = delete;
  SqliteReadFile& operator=(const SqliteReadFile&) = delete;

  // Opens the file at `name` for reading: 0, quorvel::kNotARegularFile
  // (platform/OutsideFile.h; Refusal() says what lies there),
  // quorvel::kNotJudged for a file that is there but cannot be judged as it
  // is opened (platform/JudgedOpen.h: /proc is not mounted), or the
  // system's error number.
  int Open(const std::string& name);
  // The file's size now: 0 or the system's error number.
  int Size(int64_t& size);
  // Reads `bytes` bytes at `offset`: 0, kPastTheEnd, or the system's error
  // number.
  int Read(void* into, int bytes, int64_t offset);
  // Takes SQLite's shared lock of the file, as a reader of a database does,
  // and holds it until Close(): a writer then changes nothing in the file.
  // 0, EBUSY while a writer holds the file, or the system's error number.
  int LockShared();
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // The open file as it was judged when it was opened; null when SQLite
  // took a descriptor it had kept of it instead (a file it holds locks of).
  const struct stat* Judged() const { return judged_ ? &info_ : nullptr; }
  // What lay at the name when the last Open refused it as no regular file
  // ("is a named pipe"); else empty.
  const std::string& Refusal() const { return refusal_; }

 private:
  // The name as SQLite hands a database's to its VFS, kept while it is open.
  const char* name_ = nullptr;
  sqlite3_file* file_ = nullptr;
  struct stat info_ {};
  bool judged_ = false;
  std::string refusal_;
};

}  // namespace dosiran
