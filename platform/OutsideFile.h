// OutsideFile: opens a file named from outside (by a client, a user in a
// file dialog, a configuration) the one way that can neither hang nor take
// what is no file: the open never waits, so a named pipe in the file's place
// cannot hold up the caller, and only a regular file is taken. A file for writing is created or emptied only once it is
// known to be a regular file, and is never reached through a symbolic link.
//
// A refused file gives its reason in `error`: the system's error number, or
// kNotARegularFile for a folder, a named pipe, a device or a socket (and,
// for writing, a symbolic link). Descriptors are returned for blocking use
// and belong to the caller. Any thread.
//
// A file that SQLite may hold locked in this process (a recording the
// program makes while the user views it) is never opened here: the kernel
// drops all of a process's POSIX locks of a file when the process closes any
// descriptor of it that it opened for reading or writing, so such a
// descriptor of ours would take the locks of SQLite's connections with it.
// Such a file is judged by stat or lstat, which open nothing, and read
// through SQLite's own descriptors.
#pragma once

#include <string>

namespace quorvel {

constexpr int kNotARegularFile = -1;

// A descriptor of the regular file at `path` for reading, or -1. With
// `followLinks` false a symbolic link is refused with ELOOP.
int OpenOutsideFileForReading(const std::string& path, int& error, bool followLinks = true);
// A descriptor of the regular file at `path` for writing, made empty (the
// file is created when missing), or -1.
int OpenOutsideFileForWriting(const std::string& path, int& error);

}  // namespace quorvel
