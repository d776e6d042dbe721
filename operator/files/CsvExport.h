// CsvExport: the text file the CSV export writes, a header line and one line
// per flow value, every field followed by ';'. Lines end in "\n", the
// platform's text line end.
//
//   Block;Index;Type;Object;Value;Value;Hex;
//   0;1;Float+Time;21;1.230000E-03 ; 1000; ;                      (stream sample 0)
//   5;2;Float+Time;21;1.500000E+00 ; 1000; 35 00 00 C0 3F ... ;  (log record 2 of sector 5)
//
// Values are written as "0.000000E+00" with the decimal separator given.
// The file is replaced when it exists; it is opened as every file named from
// outside (platform/OutsideFile.h): only a regular file, never through a symbolic
// link, and a named pipe is refused at once instead of waited for. A file
// that cannot be opened or written reports why (Error()); nothing is lost
// quietly, and a file that could not be written whole is removed by
// Close() (when it is still the one at its name) rather than left behind
// as if it were the export.
//
// One thread at a time; the object owns the open file and closes it at the
// latest when it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dosiran {

// One value as the export writes it: "1.230000E-03", "-2.500000E+10",
// "NAN", "INF", "-INF".
std::string CsvValue(float value, char decimalSeparator);

class CsvExport {
 public:
  explicit CsvExport(char decimalSeparator) : separator_(decimalSeparator) {}
  ~CsvExport();
  CsvExport(const CsvExport&) = delete;
  CsvExport& operator=(const CsvExport&) = delete;

  // Creates or replaces the regular file and writes the header line.
  bool Open(const std::string& path);
  // Sample `index` (counted from 1) of a telegram-stream file.
  void StreamRow(int32_t index, float value, uint32_t deviceTimestamp);
  // A Float + Timestamp record of a TLX log file with its bytes.
  void LogRow(uint32_t sequence, uint32_t recordNo, const char* typeName, uint32_t node, float value,
              uint32_t deviceTimestamp, const uint8_t* bytes, size_t count);
  // False when a line could not be written or the file not be closed; the
  // file is gone then.
  bool Close();

  // Why the file could not be opened or written: the system's error number,
  // or quorvel::kNotARegularFile (platform/OutsideFile.h); 0 while all went well.
  int Error() const { return error_; }

 private:
  void Write(const std::string& line);

  char separator_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
  // The file opened: its name and which file it is.
  std::string path_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace dosiran
