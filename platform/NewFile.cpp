#include "platform/NewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>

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

namespace {

constexpr std::string_view kTemporaryEnd = ".new";

// The process id in a name "." + stem + "-<pid>-<n>.new"; 0 when the name is
// not one of them (each number plain decimal digits, the id positive).
pid_t TemporaryFileProcess(std::string_view name, std::string_view stem) {
  if (name.size() < 2 + stem.size() || name[0] != '.' || name.substr(1, stem.size()) != stem ||
      name[1 + stem.size()] != '-' || !name.ends_with(kTemporaryEnd)) {
    return 0;
  }
  std::string_view numbers = name.substr(2 + stem.size(), name.size() - 2 - stem.size() - kTemporaryEnd.size());
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view pid = numbers.substr(0, dash), serial = numbers.substr(dash + 1);
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(pid) || !digits(serial)) return 0;
  pid_t value = 0;
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error != std::errc() || end != pid.data() + pid.size() || value <= 0) return 0;
  return value;
}

}  // namespace

std::string CreateTemporaryFile(const std::string& folder, std::string_view stem, int& fd) {
  static std::atomic<uint32_t> serial{0};
  constexpr int kAttempts = 8;
  fd = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = folder + "." + std::string(stem) + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(serial++) + std::string(kTemporaryEnd);
    const NewFile made = CreateNewFile(AT_FDCWD, name, fd);
    if (made == NewFile::kCreated) return name;
    if (made == NewFile::kFailed) break;
  }
  return {};
}

int RemoveLeftoverTemporaryFiles(const std::string& folder, std::string_view stem,
                                 std::initializer_list<std::string_view> besides) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "." : folder.c_str()), closedir);
  if (!dir) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(dir.get())) {
    // A file beside a temporary file is known by the temporary file's name.
    std::string_view name = entry->d_name;
    for (std::string_view ending : besides) {
      if (!ending.empty() && name.ends_with(ending)) {
        name.remove_suffix(ending.size());
        break;
      }
    }
    const pid_t pid = TemporaryFileProcess(name, stem);
    if (pid == 0) continue;
    struct stat info {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    // Only a process that does not exist: one that this process may not
    // signal (EPERM) still runs.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    if (unlinkat(dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

std::string OpenPathOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(folder.c_str(), nullptr), free);
  if (!resolved) return {};
  std::string result = resolved.get();
  if (result.empty() || result.back() != '/') result += '/';
  return result + name;
}

}  // namespace quorvel
