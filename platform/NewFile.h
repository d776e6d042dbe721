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
// A file that must appear complete is made under a temporary name of the
// process's own (CreateTemporaryFile): hidden, with the process id and a
// part nobody can foresee in it (so that nobody can take its names before
// it), and held by its maker while it is made (a lock of one byte of the
// file that every process sees, in any PID namespace, also on another host
// sharing the folder), so that what a killed process leaves behind is
// known as such and can be removed once that process no longer runs and
// nothing holds the file (RemoveLeftoverTemporaryFiles).
// OpenPathOf gives the name under which such a file is opened by a library
// that refuses links anywhere in a path: the folder reached through links
// as the user set it up, only the file's own name never a link.
//
// Any thread; WithNewStamp sleeps on the calling thread (on the system
// clock, so tests with the fake clock do not wait).
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace quorvel {

enum class NewFile { kCreated, kTaken, kFailed };

// Creates `name` for writing (`mode` before the umask) in the folder open
// as `folder` (a descriptor, or AT_FDCWD for a name relative to the working
// folder or absolute). kCreated with the descriptor in `fd`; otherwise `fd`
// is -1 and errno tells why.
NewFile CreateNewFile(int folder, const std::string& name, int& fd, mode_t mode = 0666);

// Renames the file `from` to `to` (both in one file system) unless `to`
// exists: kCreated; kTaken when it does (also as a link, dangling or not),
// `from` then keeps its name; kFailed otherwise, errno telling why.
NewFile MoveToNewName(const std::string& from, const std::string& to);

// Calls `create` with the local time of the system clock; while it answers
// kTaken, waits for the next second and calls it again (three calls at
// most). The last answer.
NewFile WithNewStamp(const std::function<NewFile(const LocalTime& stamp)>& create);

// Creates "<folder>.<stem>-<pid>-<random>.new" (`folder` empty or ending in
// '/', `random` twelve letters and digits from the system's random source)
// as CreateNewFile does with `mode`, trying other random parts when one is
// taken (up to 100 names), and holds it as being made through `fd` until
// TemporaryFileMade or the descriptor's close. Its path, with the descriptor
// in `fd`; "" (fd -1, errno telling why: EEXIST when every name tried was
// taken) when none could be made.
std::string CreateTemporaryFile(const std::string& folder, std::string_view stem, int& fd, mode_t mode = 0666);

// The file that CreateTemporaryFile made, open as `fd`, is made (it has its
// own name now, or is given up): it is held no longer.
void TemporaryFileMade(int fd);

// Removes from `folder` what processes that no longer run left of their
// temporary files of `stem`: regular files of this user with one name,
// named exactly as CreateTemporaryFile names them (or as it named them
// before, with a decimal number in place of the random part), whose process
// does not exist any more and which no process holds as being made
// (wherever it runs: its id in the name may be another PID namespace's or
// another host's), and, on the same terms, the files made beside them under
// their names with one of the endings `besides` (SQLite's "-journal"), with
// or without the temporary file itself (a file beside one that is held
// stays). Anything else stays: other names (a file named otherwise with such
// an ending too, a number with a leading zero, a random part of another
// length or with other characters), links (a second name of another file
// too), folders, pipes, other users' files and the files of running
// processes (also of a process that this one may not signal). The number of
// files removed.
int RemoveLeftoverTemporaryFiles(const std::string& folder, std::string_view stem,
                                 std::initializer_list<std::string_view> besides = {});

// The permissions (0777 bits) that a file made new in `folder` (empty or
// ending in '/') with mode 0666 gets there: what the umask leaves, or the
// folder's default access list gives. Learnt from a file without a name that
// nobody else can open, or, where the file system cannot make one, from the
// process's umask (0600 when even that cannot be read). -1 (errno telling
// why) when no file can be made there.
int NewFileMode(const std::string& folder);

// Whether the file open as `fd` still has the name `name` (in the folder
// open as `folder`, or AT_FDCWD), not through a link: what a process may
// remove as the file it made, when anything may have come to the name since.
bool StillNamed(int fd, int folder, const char* name);

// `path` with its folder part resolved (every symbolic link on the way
// replaced by its target), its own name kept as it is, so that a link in
// the name is still seen as one. "" (errno telling why) when the folder
// cannot be resolved.
std::string OpenPathOf(const std::string& path);

}  // namespace quorvel
