#include "platform/NewFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvel {

NewFile CreateNewFile(int folder, const std::string& name, int& fd) {
  // O_EXCL also refuses a symbolic link in the name's place, dangling or not.
  fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) return NewFile::kCreated;
  return errno == EEXIST ? NewFile::kTaken : NewFile::kFailed;
}

NewFile MoveToNewName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return NewFile::kCreated;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system that cannot rename without replacing: a hard link is
    // never made over an existing name either.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return NewFile::kCreated;
    }
  }
  return errno == EEXIST ? NewFile::kTaken : NewFile::kFailed;
}

NewFile WithNewStamp(const std::function<NewFile(const LocalTime& stamp)>& create) {
  constexpr int kAttempts = 3;
  NewFile result = NewFile::kFailed;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const LocalTime stamp = SystemClock().Now();
    result = create(stamp);
    if (result != NewFile::kTaken) break;
    if (attempt + 1 < kAttempts) SystemClock().SleepMs(static_cast<uint32_t>(1000 - stamp.millisecond));
  }
  return result;
}

}  // namespace quorvel
