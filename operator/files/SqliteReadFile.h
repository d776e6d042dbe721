// SqliteReadFile: a file read through SQLite's default VFS, the one the
// viewer's connections use, so that the descriptor it reads through is
// SQLite's own. The kernel drops all of a process's POSIX locks of a file
// when the process closes any descriptor of that file opened for reading or
// writing: a plain descriptor of ours on a file that a connection of this
// process holds locked (a recording the library makes while the user views
// it) would take that connection's locks with it, and another program would
// then read the file in the middle of a transaction. SQLite knows its
// connections' locks: a descriptor of its own that closes while any of them
// holds a lock of the same file stays open until the last one goes.
//
// Open() takes the file's name, judged already without a descriptor (lstat,
// which opens nothing and so drops no lock), and opens it as
// SQLite opens the database itself: by that name, never through a link (a
// link that has taken the name's place by then is refused with ELOOP).
//
// One thread at a time; the file closes with the object.
#pragma once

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

  // Opens the file at `name` for reading: 0 or the system's error number.
  int Open(const std::string& name);
  // The file's size now: 0 or the system's error number.
  int Size(int64_t& size);
  // Reads `bytes` bytes at `offset`: 0, kPastTheEnd, or the system's error
  // number.
  int Read(void* into, int bytes, int64_t offset);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  // SQLite keeps the name for as long as the file is open.
  std::string name_;
  sqlite3_file* file_ = nullptr;
};

}  // namespace dosiran
