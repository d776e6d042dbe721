// OutsideFile: opens the files a user names in the program's file dialogs
// (the working file, the CSV export's target) as the platform's file reader
// opens the files it reads: the open never waits, so a named pipe in the
// file's place cannot hold up the GUI thread, and only a regular file is
// taken. A file for writing is created or emptied only once it is known to
// be a regular file, and is never reached through a symbolic link.
//
// A refused file gives its reason in `error`: the system's error number, or
// kNotARegularFile for a folder, a named pipe, a device or a socket (and,
// for writing, a symbolic link). Descriptors are returned for blocking use
// and belong to the caller. Any thread.
#pragma once

#include <string>

namespace dosiran {

constexpr int kNotARegularFile = -1;

// A descriptor of the regular file at `path` for reading, or -1.
int OpenOutsideFileForReading(const std::string& path, int& error);
// A descriptor of the regular file at `path` for writing, made empty (the
// file is created when missing), or -1.
int OpenOutsideFileForWriting(const std::string& path, int& error);

}  // namespace dosiran
