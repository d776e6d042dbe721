#include "device_link/recorder/TlxStreamCatalog.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {
namespace {

constexpr std::string_view kSeparators = "/\\";
// The file number stands in front of the four characters of ".tts".
constexpr size_t kExtensionLength = 4;
constexpr size_t kNumberFromEnd = kExtensionLength + 2;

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
  // Binary, so that every line ends in CR LF exactly as written.
  catalogFile_.open(catalogPath_, std::ios::out | std::ios::trunc | std::ios::binary);
  WriteLine(nameTemplate_);
  size_t insertAt = nameTemplate_.size() - std::min(kExtensionLength, nameTemplate_.size());
  nameTemplate_.insert(insertAt, "_00");
}

TlxStreamCatalog::~TlxStreamCatalog() = default;

std::string TlxStreamCatalog::NextFile() {
  ++fileNumber_;
  if (fileNumber_ > kMaxFiles) {
    if (catalogFile_.is_open()) catalogFile_.close();
    return {};
  }
  // fileNumber_ is 2 to 10 here: always two digits.
  const char number[3] = {static_cast<char>('0' + fileNumber_ / 10), static_cast<char>('0' + fileNumber_ % 10), 0};
  if (nameTemplate_.size() >= kNumberFromEnd) nameTemplate_.replace(nameTemplate_.size() - kNumberFromEnd, 2, number);
  return directory_ + nameTemplate_;
}

void TlxStreamCatalog::ListFile(const std::string& path) { WriteLine(FileNameOfPath(path)); }

void TlxStreamCatalog::WriteLine(const std::string& name) {
  if (!catalogFile_.is_open()) return;
  catalogFile_ << name << "\r\n";
  // Each line reaches the disk at once: a recording may run for days.
  catalogFile_.flush();
}

}  // namespace quorvel
