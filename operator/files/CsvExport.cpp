#include "operator/files/CsvExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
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

}  // namespace

// What killed exports left in the folder goes first. The file is made new:
// whatever has its temporary name already, a planted link too, is never
// opened (platform/NewFile.h). It is made with no access for anyone but this
// user, and given its permissions only then, before any line is in it: at
// no moment may anybody open it whom the file it replaces kept out.
bool CsvExport::Open(const std::string& path) {
  GiveUp();
  error_ = 0;
  errorFolder_.clear();
  int keptMode = -1;
  if (!MayReplace(path, keptMode)) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  quorvel::RemoveLeftoverTemporaryFiles(folder, kTemporaryStem);
  const int mode = keptMode >= 0 ? keptMode : quorvel::NewFileMode(folder);
  if (mode >= 0) made_ = quorvel::CreateTemporaryFile(folder, kTemporaryStem, madeFd_, 0600);
  if (made_.empty()) {
    error_ = errno;
    errorFolder_ = folder.empty() ? "." : folder.size() == 1 ? folder : folder.substr(0, folder.size() - 1);
    return false;
  }
  writeFd_ = fcntl(madeFd_, F_DUPFD_CLOEXEC, 0);
  if (writeFd_ < 0 || fchmod(madeFd_, static_cast<mode_t>(mode)) != 0) {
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
// only replaced. `keptMode`: the permissions of a file of this user's own.
bool CsvExport::MayReplace(const std::string& path, int& keptMode) {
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
  } else if (info.st_uid == geteuid()) {
    keptMode = static_cast<int>(info.st_mode & 0777);
  }
  return error_ == 0;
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
