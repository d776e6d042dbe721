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
