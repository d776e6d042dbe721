#include "device_link/recorder/TlxStreamCatalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/NewFile.h"

namespace quorvel {
namespace {

constexpr std::string_view kSeparators = "/\\";
// The file number stands in front of the four characters of ".tts".
constexpr size_t kExtensionLength = 4;
constexpr size_t kNumberFromEnd = kExtensionLength + 2;
constexpr const char* kLineEnd = "\r\n";

// Writes all of `text`; false (errno telling why) when that failed.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string DirectoryOfPath(std::string_view path) {
  size_t last = path.find_last_of(kSeparators);
  return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string FileNameOfPath(std::string_view path) {
  size_t last = path.find_last_of(kSeparators);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

TlxStreamCatalog::TlxStreamCatalog(const std::string& firstPath)
    : directory_(DirectoryOfPath(firstPath)), nameTemplate_(FileNameOfPath(firstPath)) {
  catalogPath_ = firstPath.substr(0, firstPath.size() - std::min<size_t>(3, firstPath.size())) + "ttc";
  Make();
  size_t insertAt = nameTemplate_.size() - std::min(kExtensionLength, nameTemplate_.size());
  nameTemplate_.insert(insertAt, "_00");
}

TlxStreamCatalog::~TlxStreamCatalog() { Close(); }

// Made complete with its first line under a temporary name of its own, then
// moved to its name, never over what has it. The descriptor stays open for
// the lines of the continuation files.
void TlxStreamCatalog::Make() {
  const std::string failed = "Could not create the TTS catalog " + catalogPath_ + ": ";
  int fd = -1;
  const std::string made = CreateTemporaryFile(directory_, "TlxTelegramStream", fd);
  if (made.empty()) {
    errorText_ = failed + std::strerror(errno);
    return;
  }
  NewFile placed = NewFile::kFailed;
  // nameTemplate_ is still the first file's name.
  if (!WriteAll(fd, nameTemplate_ + kLineEnd)) {
    errorText_ = failed + std::strerror(errno);
  } else if ((placed = MoveToNewName(made, catalogPath_)) == NewFile::kTaken) {
    errorText_ = failed + "its name is taken";
  } else if (placed == NewFile::kFailed) {
    errorText_ = failed + std::strerror(errno);
  }
  if (placed != NewFile::kCreated) {
    close(fd);
    unlink(made.c_str());
    return;
  }
  TemporaryFileMade(fd);
  fd_ = fd;
  made_ = true;
}

void TlxStreamCatalog::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string TlxStreamCatalog::NextFile() {
  ++fileNumber_;
  if (fileNumber_ > kMaxFiles) {
    Close();
    return {};
  }
  // fileNumber_ is 2 to 10 here: always two digits.
  const char number[3] = {static_cast<char>('0' + fileNumber_ / 10), static_cast<char>('0' + fileNumber_ % 10), 0};
  if (nameTemplate_.size() >= kNumberFromEnd) nameTemplate_.replace(nameTemplate_.size() - kNumberFromEnd, 2, number);
  return directory_ + nameTemplate_;
}

// Each line reaches the file at once: a recording may run for days. A line
// that does not fit is taken back whole.
bool TlxStreamCatalog::ListFile(const std::string& path) {
  if (fd_ < 0) return true;
  const off_t before = lseek(fd_, 0, SEEK_END);
  if (before >= 0 && WriteAll(fd_, FileNameOfPath(path) + kLineEnd)) return true;
  errorText_ =
      "Could not list " + FileNameOfPath(path) + " in the TTS catalog " + catalogPath_ + ": " + std::strerror(errno);
  if (before >= 0) (void)ftruncate(fd_, before);
  Close();
  return false;
}

}  // namespace quorvel
