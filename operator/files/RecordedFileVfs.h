// RecordedFileVfs: the SQLite VFS through which the viewer opens every file
// of a recording it reads: the recording itself (a telegram-stream file's
// connections, and SqliteReadFile, which reads a stream file, its journal
// or a TLX log file through SQLite's own descriptors), and what SQLite opens
// beside it: its rollback journal "<file>-journal", its log "<file>-wal" and
// the log's shared memory "<file>-shm".
//
// Each is judged at the moment SQLite opens it, as it is opened, never by
// what stood at its name a moment before (platform/JudgedOpen.h): whatever
// another program puts at a name between the viewer's look and SQLite's own
// open (a hot journal of its making, a named pipe) is what is judged, and no
// open ever waits for another process (a pipe or a device is refused, never
// opened). What is accepted:
// - the recording: a regular file, reached through no link; when the
//   connection's URI names the recording's owner ("owner=<uid>"), a file of
//   that user;
// - a file beside it: a regular file with one name, of the recording's owner
//   as the URI names it (without an owner, nothing beside it is opened).
// Anything else is refused (SQLITE_CANTOPEN) and stays as it was; the
// thread that opened is told what lay there (TakeRefusedFile). Nothing is
// ever made there either: the viewer only reads.
//
// Nothing is given to anyone: SQLite's unix VFS, running as root, gives a
// journal, log or shared memory it opens to the database file's owner
// (fchown) and sets an empty one's mode to the file's (fchmod); neither is
// done for a file of this VFS. Its opens, owner and mode changes are the
// unix VFS's replaced system calls ("open", "fchown", "fchmod"), for the
// file that this VFS is opening on that thread only: every other call (the
// library's recorder, also when it works on the same thread) passes through
// unchanged. They are put in place when the program is loaded; should that
// fail, no file with a name is opened at all.
//
// The files are the unix VFS's own (whatever SQLite's default VFS is), with
// its methods, but for the mapping of the shared memory, which opens
// "<file>-shm" on first use and is judged so too.
//
// A recording whose connection's URI says that it never uses a log
// ("nolog=1": a file in rollback mode) has SQLite told that no log lies
// beside it, whatever lies at "<file>-wal": SQLite would otherwise take up a
// log it finds there (opening it, or removing it beside a file without a
// page), and so it never looks at that name, nor at the shared memory's,
// for such a connection. Should the file's header say write-ahead-log mode
// by the time SQLite reads it, SQLite opens the log all the same, judged as
// above.
//
// Registered with SQLite once, on first use, never as the default. Any
// thread; each thread is told only of its own refusals.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

struct sqlite3_file;

namespace dosiran {

// The VFS's name for sqlite3_open_v2 and sqlite3_vfs_find.
const char* RecordedFileVfs();

// A file that an open through the VFS refused, named as SQLite names it,
// and why: what it is when it is no regular file ("is a named pipe"), else
// whose it is or how many names it has (as NotTheRecordingsOwn says).
struct RefusedFile {
  std::string path;
  std::string reason;
  bool regular = false;
};

// The first file that this thread's opens through the VFS refused since the
// last call, if any.
std::optional<RefusedFile> TakeRefusedFile();

// What a file that is no regular file is, in words ("is a named pipe").
std::string WhatIsThere(mode_t mode);

// Why the regular file `info` beside a recording of the user `owner` is not
// the recording's own ("" when it is): "belongs to another user than the
// file (uid 65534, the file's 1000)", or "has more than one name".
std::string NotTheRecordingsOwn(const struct stat& info, uid_t owner);

// `file` (opened through the VFS) as it was judged when it was opened;
// false when SQLite opened nothing for it (it took a descriptor it had kept
// of the same recording).
bool JudgedFile(sqlite3_file* file, struct stat& info);

}  // namespace dosiran
