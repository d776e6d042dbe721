#include "platform/NewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <utility>

namespace quorvel {

NewFile CreateNewFile(int folder, const std::string& name, int& fd, mode_t mode) {
  // O_EXCL also refuses a symbolic link in the name's place, dangling or not.
  fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
// The part of a temporary name that nobody can foresee, as mkstemp's: with
// 62 characters in each of 12 places, another user who plants files at
// names in the folder meets one of ours by chance only.
constexpr std::string_view kRandomCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 12;

std::string RandomPart() {
  std::string part(kRandomLength, ' ');
  for (char& c : part) c = kRandomCharacters[arc4random_uniform(static_cast<uint32_t>(kRandomCharacters.size()))];
  return part;
}

// The byte of a temporary file that its maker holds a lock on while it
// makes the file. An open file description lock (F_OFD_SETLK): it belongs
// to the maker's descriptor, so neither SQLite's closing of its own
// descriptors of the file nor anything else of the process drops it, and,
// on one byte past those SQLite locks (0x40000000 to 0x400001FF), it never
// meets SQLite's own locks of the file. Unlike flock, which NFS turns into
// a lock of the whole file, it reaches the other hosts of a shared folder
// as it is. Every process sees it, in any PID namespace.
constexpr off_t kMakingByte = 0x40000200;

// Sets (F_WRLCK, F_RDLCK) or drops (F_UNLCK) this descriptor's lock of the
// making byte, without waiting. False (errno telling why) when another
// descriptor holds a lock of it that this one conflicts with.
bool LockMakingByte(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMakingByte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether `part` is what follows the process id in a temporary name: a
// random part, or the plain decimal number (without a leading zero) that
// takes its place in the names that earlier versions left.
bool IsTemporaryPart(std::string_view part) {
  if (part.size() == kRandomLength && part.find_first_not_of(kRandomCharacters) == std::string_view::npos) return true;
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos &&
         (part[0] != '0' || part.size() == 1);
}

// The process id in a name "." + stem + "-<pid>-<random>.new"; 0 when the
// name is not one of them (the id plain decimal digits without a leading
// zero, as this process writes it, and positive).
pid_t TemporaryFileProcess(std::string_view name, std::string_view stem) {
  if (name.size() < 2 + stem.size() || name[0] != '.' || name.substr(1, stem.size()) != stem ||
      name[1 + stem.size()] != '-' || !name.ends_with(kTemporaryEnd)) {
    return 0;
  }
  std::string_view numbers = name.substr(2 + stem.size(), name.size() - 2 - stem.size() - kTemporaryEnd.size());
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view pid = numbers.substr(0, dash);
  if (pid.empty() || pid[0] == '0' || pid.find_first_not_of("0123456789") != std::string_view::npos ||
      !IsTemporaryPart(numbers.substr(dash + 1))) {
    return 0;
  }
  pid_t value = 0;
  const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  if (error != std::errc() || end != pid.data() + pid.size() || value <= 0) return 0;
  return value;
}

// Whether the temporary file `name` (in the folder open as `folder`) is
// free of its maker's lock: true with `held` a descriptor of it that now
// holds a lock of its own, so that no maker takes it meanwhile (close it to
// let go), or with `held` -1 when there is no such file. False when a maker
// holds it, or when that cannot be told (what is there is no regular file
// of this user with one name, or locks are not to be had).
bool NotBeingMade(int folder, const char* name, int& held) {
  held = -1;
  struct stat info {};
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid() ||
      !LockMakingByte(fd, F_RDLCK)) {
    close(fd);
    return false;
  }
  held = fd;
  return true;
}

}  // namespace

bool StillNamed(int fd, int folder, const char* name) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The lock is taken once the file exists: a remover that came in between
// and took the file for a leftover holds a lock of its own until the file
// is gone, so this process either does not get the lock or finds its name
// gone, and makes another file.
std::string CreateTemporaryFile(const std::string& folder, std::string_view stem, int& fd, mode_t mode) {
  constexpr int kAttempts = 100;
  fd = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = folder + "." + std::string(stem) + "-" + std::to_string(getpid()) + "-" + RandomPart() +
                       std::string(kTemporaryEnd);
    const NewFile made = CreateNewFile(AT_FDCWD, name, fd, mode);
    if (made == NewFile::kCreated) {
      // Without such locks at all (EINVAL), the process id alone tells.
      const bool locked = LockMakingByte(fd, F_WRLCK) || errno == EINVAL;
      if (locked && StillNamed(fd, AT_FDCWD, name.c_str())) return name;
      close(std::exchange(fd, -1));
      errno = EEXIST;
      continue;
    }
    if (made == NewFile::kFailed) break;
  }
  return {};
}

void TemporaryFileMade(int fd) { LockMakingByte(fd, F_UNLCK); }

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
    const int here = dirfd(dir.get());
    struct stat info {};
    if (fstatat(here, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != geteuid()) {
      continue;
    }
    // Only a process that does not exist: one that this process may not
    // signal (EPERM) still runs.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    // The id may be another PID namespace's or another host's: only a file
    // that no maker holds is a leftover. Holding it meanwhile keeps makers
    // out; a journal goes with the lock of the file it is beside, or alone.
    int held = -1;
    const std::string temporary(name);
    if (!NotBeingMade(here, temporary.c_str(), held)) continue;
    const bool same = held < 0 || temporary != entry->d_name || StillNamed(held, here, entry->d_name);
    if (same && unlinkat(here, entry->d_name, 0) == 0) ++removed;
    if (held >= 0) close(held);
  }
  return removed;
}

namespace {

// The umask, read where it can be read without changing it for the
// process's other threads (Linux 4.7 and later); -1 when it cannot.
int ProcessUmask() {
  std::unique_ptr<FILE, int (*)(FILE*)> status(fopen("/proc/self/status", "re"), fclose);
  if (!status) return -1;
  char line[256];
  unsigned mask = 0;
  while (fgets(line, sizeof line, status.get())) {
    if (sscanf(line, "Umask: %o", &mask) == 1) return static_cast<int>(mask & 0777);
  }
  return -1;
}

}  // namespace

// A file made with 0666 there is the answer: the kernel applies the umask,
// or instead the folder's default access list, which may keep out whom the
// umask lets in. Without a name it is nobody else's to open, and it is gone
// with its close.
int NewFileMode(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    struct stat info {};
    const int mode = fstat(fd, &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
    const int error = errno;
    close(fd);
    errno = error;
    return mode;
  }
  // A file system that makes no file without a name (EISDIR from kernels
  // that do not know O_TMPFILE): the umask tells, as it does unless the
  // folder has a default access list; without it, nobody but the owner.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  const int mask = ProcessUmask();
  return mask < 0 ? 0600 : 0666 & ~mask;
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
