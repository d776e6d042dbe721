// StreamFileVfs: the SQLite VFS the recorder opens its stream files with
// (sqlite3_open_v2's zVfs): SQLite's default VFS (the unix one, unless the
// process chose another) with one refusal. A file that SQLite opens for a
// database of the recorder (the stream file itself, its rollback journal
// "<file>-journal", a write-ahead log or a super-journal) is opened only
// when what stands at its name is a regular file with one name of the user
// the process runs as, or nothing (then it is made new). Anything else found
// there (a named pipe, a socket, a device, a folder, a symbolic link, a
// second name of another file, another user's file) is neither opened nor
// written: open() of a named pipe would wait for the pipe's other end, and
// writes into it would wait once it is full, so the recorder would hang on
// whatever another program planted beside its file; through a second name
// SQLite would write its journal into another file; another user who put a
// file of theirs at a journal's name (in a folder users share) would read
// our pages through a descriptor of theirs, or have SQLite undo our file
// with a journal of their making. Nothing but a regular file of our user is
// removed there either. The open answers
// SQLITE_CANTOPEN and the removal SQLITE_IOERR_DELETE, so that the statement
// in progress fails with an error (a transaction cannot begin or end) and
// what was planted stays as it is.
//
// What is judged is what the unix VFS opens, not the name before: the open()
// that it makes for the file is replaced (its "open" system call, for that
// name on that thread only; every other open passes through unchanged) by
// one that takes the name's file without opening it (O_PATH, O_NOFOLLOW),
// looks at it, and opens that very file through /proc/self/fd. So whatever
// comes to the name meanwhile is never opened; where /proc/self/fd does not
// serve (no /proc mounted), no file that exists is opened at all. The
// replacement is put in place when the library is loaded; should that fail,
// or should the default VFS be no unix one, the files are not opened at all.
// A removal looks at the name (lstat) just before it.
//
// A stream file is a rollback-journal file, and never uses the names of a
// write-ahead log and its shared memory beside it ("<file>-wal",
// "<file>-shm"): asked whether a log is there, the VFS says no, whatever
// lies at its name, so that SQLite neither opens nor removes anything there
// and the file's header alone decides its journal mode. (A file whose header
// says WAL mode, as another program may have set it, gets its log opened,
// judged as above.)
//
// Everything else goes to the default VFS as found at each open: its files
// are wrapped, each call passed on unchanged, so a test VFS that the tests
// put in front of the unix one still sees every write.
//
// Registered with SQLite once, on first use, never as the default; any
// thread.
#pragma once

#include <string>

namespace quorvel {

// The VFS's name for sqlite3_open_v2, registered with SQLite on first use.
// Should that fail, an open with it fails too ("no such vfs").
const char* StreamFileVfs();

// What stands at `path` that SQLite would not open there: "not a regular
// file", "a second name of another file", "a file that belongs to another
// user"; "" when nothing does (also when nothing is there, or it cannot be
// looked at).
std::string InTheWayOfStreamFile(const char* path);

}  // namespace quorvel
