// JudgedOpen: the open() of a file at a name that judges what it opens, as
// it opens it, never what stood at the name a moment before. For code that
// stands in for the open() of a library that opens files by name (SQLite's
// unix VFS, through its replaceable system calls), so that whatever another
// program puts at the name meanwhile is never opened.
//
// What stands at the name is first taken without being opened (O_PATH,
// O_NOFOLLOW): no wait for a named pipe's other end, nothing that a device
// does on an open, no symbolic link followed, and its close drops none of
// the process's POSIX locks of the file, as the close of a descriptor that
// could read would. It is looked at (fstat) and, only when the judge accepts
// it, opened through /proc/self/fd as that very file. Where /proc/self/fd
// does not serve (no /proc mounted), no file that exists is opened at all.
// With O_CREAT and nothing at the name, a new file is made exclusively (so
// it is the caller's by its making); with O_EXCL a file that is there is
// EEXIST once judged.
//
// Any thread; no state.
#pragma once

#include <sys/stat.h>

#include <functional>

namespace quorvel {

// open() as the library calls it.
using OpenCall = int (*)(const char* path, int flags, int mode);

// 0 when the file looked at may be opened, else the system's error number
// the open fails with.
using OpenedFileJudge = std::function<int(const struct stat& found)>;

// A descriptor as `open`(path, flags, mode) would give it, or -1 with
// errno: the judge's refusal, EEXIST, or why the name could not be taken.
// `found`, when given, receives what was looked at (the file opened when
// the open succeeds); it is left alone when nothing was.
int OpenJudged(OpenCall open, const char* path, int flags, int mode, const OpenedFileJudge& judge,
               struct stat* found = nullptr);

// Whether /proc/self/fd names the very files the process holds, as the open
// above needs; false where /proc is not mounted (a container, a sandbox), or
// something else is mounted there.
bool ProcSelfFdServes();

// What a reader built on the open above gives for a file that exists but
// could not be judged as it was opened, since /proc/self/fd does not serve:
// no system error number, nor kNotARegularFile (platform/OutsideFile.h).
constexpr int kNotJudged = -3;

}  // namespace quorvel
