#include "operator/files/CsvExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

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

CsvExport::~CsvExport() {
  if (file_ != nullptr) std::fclose(file_);
}

bool CsvExport::Open(const std::string& path) {
  error_ = 0;
  path_.clear();
  int error = 0;
  const int fd = quorvel::OpenOutsideFileForWriting(path, error);
  if (fd < 0) {
    error_ = error;
    return false;
  }
  struct stat info {};
  fstat(fd, &info);
  path_ = path;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    error_ = errno;
    close(fd);
    Close();
    return false;
  }
  Write("Block;Index;Type;Object;Value;Value;Hex;\n");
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
  if (file_ == nullptr || error_ != 0) return;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) error_ = errno;
}

bool CsvExport::Close() {
  if (file_ != nullptr && std::fclose(file_) != 0 && error_ == 0) error_ = errno;
  file_ = nullptr;
  if (error_ != 0 && !path_.empty()) {
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) unlink(path_.c_str());
  }
  path_.clear();
  return error_ == 0;
}

}  // namespace dosiran
