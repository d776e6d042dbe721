// StreamFileVfs: the SQLite VFS the recorder opens its stream files with
// (sqlite3_open_v2's zVfs): SQLite's default VFS (the unix one, unless the
// process chose another) with one refusal. A file that SQLite opens for a
// database of the recorder (the stream file itself, its rollback journal
// "<file>-journal", a write-ahead log or a super-journal) is opened only
// when its name holds a regular file or nothing at all. Anything else found
// there (a named pipe, a socket, a device, a folder, a symbolic link) is
// neither opened nor removed: open() of a named pipe would wait for the
// pipe's other end, and writes into it would wait once it is full, so the
// recorder would hang on whatever another program planted beside its file.
// The open answers SQLITE_CANTOPEN and the removal SQLITE_IOERR_DELETE, so
// that the statement in progress fails with an error (a transaction cannot
// begin or end) and what was planted stays as it is. The check looks at the
// name (lstat) just before the open or removal.
//
// Everything else goes to the default VFS as found at each open: its files
// are wrapped, each call passed on unchanged, so a test VFS that the tests
// put in front of the unix one still sees every write.
//
// Registered with SQLite once, on first use, never as the default; any
// thread.
#pragma once

namespace quorvel {

// The VFS's name for sqlite3_open_v2, registered with SQLite on first use.
// Should that fail, an open with it fails too ("no such vfs").
const char* StreamFileVfs();

// Whether SQLite may open or remove what `path` names: true when it is a
// regular file or nothing at all (or cannot be looked at: SQLite then finds
// out for itself).
bool MayOpenForStreamFile(const char* path);

}  // namespace quorvel
