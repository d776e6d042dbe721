#include "operator/files/CsvExport.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/NewFile.h"
#include "platform/OutsideFile.h"

namespace dosiran {

std::string CsvValue(float value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char text[32];
  std::snprintf(text, sizeof text, "%.6E", static_cast<double>(value));
  std::string written = text;
  if (char* point = std::strchr(written.data(), '.')) *point = decimalSeparator;
  return written;
}

namespace {

// The name the export's files have while they are written (platform/NewFile.h).
constexpr std::string_view kTemporaryStem = "dosiran-redi-export";
// Lines go to the file in blocks of about this size.
constexpr size_t kBlockSize = 64 * 1024;
// A file's POSIX access list, in the file system's form: a version word
// (2), then entries of a tag, permissions (three bits) and an id, each
// little-endian.
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr uint32_t kAccessListVersion = 2;
constexpr size_t kEntrySize = 8;
constexpr uint16_t kGroupOwnerEntry = 0x04;
constexpr uint16_t kGroupEntry = 0x08;
constexpr uint16_t kOthersEntry = 0x20;
// How often the file at the name is looked at again when it changed while
// it was looked at.
constexpr int kLooks = 3;

// The access list of what has the name `path`, never through a link: ""
// when it has none, or the file system keeps none. False (errno telling
// why) when it cannot be read.
bool ReadAccessList(const std::string& path, std::string& list) {
  list.clear();
  for (int attempt = 0; attempt < kLooks; ++attempt) {
    const ssize_t size = lgetxattr(path.c_str(), kAccessList, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP;
    list.resize(static_cast<size_t>(size));
    const ssize_t read = lgetxattr(path.c_str(), kAccessList, list.data(), list.size());
    if (read >= 0) {
      list.resize(static_cast<size_t>(read));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
  errno = EAGAIN;
  return false;
}

// Whether what has the name `path` is still the file `seen` was of, as it
// was: nothing of it changed (the change time tells), nor was it put back
// after another file had the name.
bool StillAsSeen(const std::string& path, const struct stat& seen) {
  struct stat now {};
  return lstat(path.c_str(), &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
         now.st_ctim.tv_sec == seen.st_ctim.tv_sec && now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
}

uint16_t Field16(const std::string& list, size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, list.data() + at, sizeof value);
  return le16toh(value);
}

// Narrows the file's group's entry of `list` to what every group entry and
// the others' entry give: a member of a group that the file was not of
// before then gets no more than the entries that applied to him then gave.
// False (EINVAL) for a list not in the file system's form.
bool NarrowGroupOwner(std::string& list) {
  uint32_t version = 0;
  if (list.size() < sizeof version || (list.size() - sizeof version) % kEntrySize != 0) {
    errno = EINVAL;
    return false;
  }
  std::memcpy(&version, list.data(), sizeof version);
  if (le32toh(version) != kAccessListVersion) {
    errno = EINVAL;
    return false;
  }
  uint16_t allowed = 7;
  size_t groupOwner = 0;
  for (size_t at = sizeof version; at < list.size(); at += kEntrySize) {
    const uint16_t tag = Field16(list, at);
    if (tag == kGroupOwnerEntry || tag == kGroupEntry || tag == kOthersEntry) allowed &= Field16(list, at + 2);
    if (tag == kGroupOwnerEntry) groupOwner = at;
  }
  if (groupOwner == 0) {
    errno = EINVAL;
    return false;
  }
  const uint16_t permissions = htole16(allowed);
  std::memcpy(list.data() + groupOwner + 2, &permissions, sizeof permissions);
  return true;
}

// Gives the new file open as `fd`, while nobody else may open it, the
// earlier file's group, access list and permissions (`list` "" for none),
// in this order, so that at no step anybody may open it whom the earlier
// file kept out. A group that is not this user's to give (a user may give
// a file only a group of his own) leaves the file in the group it was made
// in, whose entry then gets no more than the earlier file gave every group
// and the others. An earlier file without an access list leaves the new one
// without the one a folder's default access list gave it. False (errno
// telling why) when the file cannot have them.
bool TakeKeptAccess(int fd, int mode, gid_t group, std::string list) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (info.st_gid != group && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    if (list.empty()) {
      const int allowed = (mode >> 3) & mode & 07;
      mode = (mode & ~070) | (allowed << 3);
    } else if (!NarrowGroupOwner(list)) {
      return false;
    }
  }
  if (!list.empty()) {
    if (fsetxattr(fd, kAccessList, list.data(), list.size(), 0) != 0) return false;
  } else if (fremovexattr(fd, kAccessList) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
    return false;
  }
  // With an access list, the group's bits are its mask, as the list has it.
  return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

}  // namespace

// What killed exports left in the folder goes first. The file is made new:
// whatever has its temporary name already, a planted link too, is never
// opened (platform/NewFile.h). It is made with no access for anyone but this
// user, and given its group, access list and permissions only then, before
// any line is in it: at no moment may anybody open it whom the file it
// replaces kept out.
bool CsvExport::Open(const std::string& path) {
  GiveUp();
  error_ = 0;
  errorFolder_.clear();
  Kept kept;
  if (!MayReplace(path, kept)) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  quorvel::RemoveLeftoverTemporaryFiles(folder, kTemporaryStem);
  const int mode = kept.mode >= 0 ? kept.mode : quorvel::NewFileMode(folder);
  if (mode >= 0) made_ = quorvel::CreateTemporaryFile(folder, kTemporaryStem, madeFd_, 0600);
  if (made_.empty()) {
    error_ = errno;
    errorFolder_ = folder.empty() ? "." : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
    return false;
  }
  writeFd_ = fcntl(madeFd_, F_DUPFD_CLOEXEC, 0);
  const bool permitted = writeFd_ >= 0 && (kept.mode >= 0 ? TakeKeptAccess(madeFd_, mode, kept.group, kept.accessList)
                                                          : fchmod(madeFd_, static_cast<mode_t>(mode)) == 0);
  if (!permitted) {
    error_ = errno;
    GiveUp();
    return false;
  }
  target_ = path;
  Write("Block;Index;Type;Object;Value;Value;Hex;\n");
  return error_ == 0;
}

// Judged by what has the name now, never following a link. A file this
// user may not write is refused as writing into it would be, although it is
// only replaced. `kept`: who may open a file of this user's own, all of it
// seen of the same file at one moment.
bool CsvExport::MayReplace(const std::string& path, Kept& kept) {
  for (int look = 0; look < kLooks; ++look) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return true;
      error_ = errno;
    } else if (S_ISDIR(info.st_mode)) {
      error_ = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
      error_ = quorvel::kNotARegularFile;
    } else if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      error_ = errno;
    } else if (info.st_uid != geteuid()) {
      return true;
    } else if (!ReadAccessList(path, kept.accessList)) {
      error_ = errno;
    } else if (!StillAsSeen(path, info)) {
      continue;
    } else {
      kept.mode = static_cast<int>(info.st_mode & 0777);
      kept.group = info.st_gid;
      return true;
    }
    return false;
  }
  error_ = EAGAIN;
  return false;
}

void CsvExport::StreamRow(int32_t index, float value, uint32_t deviceTimestamp) {
  Write("0;" + std::to_string(index) + ";Float+Time;21;" + CsvValue(value, separator_) + " ; " +
        std::to_string(deviceTimestamp) + "; ;\n");
}

void CsvExport::LogRow(uint32_t sequence, uint32_t recordNo, const char* typeName, uint32_t node, float value,
                       uint32_t deviceTimestamp, const uint8_t* bytes, size_t count) {
  std::string line = std::to_string(sequence) + ";" + std::to_string(recordNo) + ";" + typeName + ";" +
                     std::to_string(node) + ";" + CsvValue(value, separator_) + " ; " +
                     std::to_string(deviceTimestamp) + "; ";
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 0xF];
    line += ' ';
  }
  Write(line + ";\n");
}

void CsvExport::Write(const std::string& line) {
  if (writeFd_ < 0 || error_ != 0) return;
  buffer_ += line;
  if (buffer_.size() >= kBlockSize) Flush();
}

void CsvExport::Flush() {
  std::string_view rest = buffer_;
  while (!rest.empty() && error_ == 0) {
    const ssize_t n = write(writeFd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n == 0 ? ENOSPC : errno;
    } else {
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  buffer_.clear();
}

// The file takes the name only once it is on the disk and its last
// descriptor for writing is closed (some file systems report a failed write
// only there), while the first one still holds it as being made: a crash
// leaves the earlier file or the whole new one under the name.
bool CsvExport::Close() {
  if (writeFd_ >= 0) {
    if (error_ == 0) Flush();
    if (error_ == 0 && fsync(writeFd_) != 0) error_ = errno;
    if (close(std::exchange(writeFd_, -1)) != 0 && error_ == 0) error_ = errno;
    if (error_ == 0 && rename(made_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_ == 0) {
      quorvel::TemporaryFileMade(madeFd_);
      made_.clear();
    }
  }
  GiveUp();
  return error_ == 0;
}

// The file being written is removed only while it is still the one this
// export made under that name.
void CsvExport::GiveUp() {
  if (writeFd_ >= 0) close(std::exchange(writeFd_, -1));
  if (madeFd_ >= 0) {
    if (!made_.empty() && quorvel::StillNamed(madeFd_, AT_FDCWD, made_.c_str())) unlink(made_.c_str());
    close(std::exchange(madeFd_, -1));
  }
  made_.clear();
  target_.clear();
  buffer_.clear();
}

}  // namespace dosiran
