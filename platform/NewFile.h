// NewFile: files that must be new, among them files named after the local
// time in whole seconds (a recording's file, a backup's files).
//
// CreateNewFile makes a file with O_CREAT | O_EXCL: whatever already has the
// name (an earlier file, a FIFO, a symbolic link planted in its place, even
// one that points nowhere) counts as taken and is neither opened, followed
// nor replaced. MoveToNewName gives a file made under a name of its own its
// final name on the same terms: whatever has that name already stays as it
// is. WithNewStamp gives such names a second chance: it lets its
// caller build and create the names of one second, and when one was taken,
// waits for the next second on the system clock and lets it try again, three
// seconds at most, so two files of the same second never meet.
//
// Any thread; WithNewStamp sleeps on the calling thread (on the system
// clock, so tests with the fake clock do not wait).
#pragma once

#include <functional>
#include <string>

#include "platform/Clock.h"

namespace quorvel {

enum class NewFile { kCreated, kTaken, kFailed };

// Creates `name` for writing (mode 0666 before the umask) in the folder open
// as `folder` (a descriptor, or AT_FDCWD for a name relative to the working
// folder or absolute). kCreated with the descriptor in `fd`; otherwise `fd`
// is -1 and errno tells why.
NewFile CreateNewFile(int folder, const std::string& name, int& fd);

// Renames the file `from` to `to` (both in one file system) unless `to`
// exists: kCreated; kTaken when it does (also as a link, dangling or not),
// `from` then keeps its name; kFailed otherwise, errno telling why.
NewFile MoveToNewName(const std::string& from, const std::string& to);

// Calls `create` with the local time of the system clock; while it answers
// kTaken, waits for the next second and calls it again (three calls at
// most). The last answer.
NewFile WithNewStamp(const std::function<NewFile(const LocalTime& stamp)>& create);

}  // namespace quorvel
