// CsvExport: the text file the CSV export writes, a header line and one line
// per flow value, every field followed by ';'. Lines end in "\n", the
// platform's text line end.
//
//   Block;Index;Type;Object;Value;Value;Hex;
//   0;1;Float+Time;21;1.230000E-03 ; 1000; ;                      (stream sample 0)
//   5;2;Float+Time;21;1.500000E+00 ; 1000; 35 00 00 C0 3F ... ;  (log record 2 of sector 5)
//
// Values are written as "0.000000E+00" with the decimal separator given.
//
// The export never writes into what is at its name. It writes a new file of
// its own beside it, hidden under a name nobody can foresee and held by this
// process while it is written, as the program's temporary files are
// (platform/NewFile.h; named ".dosiran-redi-export-<pid>-<random>.new"),
// and Close() moves that file into the name once it is complete, written
// back and closed. Until then, and whenever the export fails, the file at
// the name stays as it was: an earlier export, another name of it, another
// user's file (where this user may not replace it, as in a shared folder
// with the sticky bit, Close() says so). A name that holds a folder, a named
// pipe, a device or a symbolic link, or a file this user may not write, is
// refused before anything is written (the reasons of
// platform/OutsideFile.h), and so is a folder that takes no new file
// (ErrorFolder() names it). The new file is this user's. When the earlier
// file it replaces was this user's too, it takes that file's group, access
// list and permissions (an earlier export kept from others stays so; where
// the group is not this user's to give, the file's group gets no more than
// the earlier file gave every group and others); else it has the
// permissions of any new file there, a default access list of the folder
// too. Until it has them, from its first moment, it has none for anyone
// else. What an export killed while it wrote left behind is removed by the
// next export into the same folder.
//
// One thread at a time; the object owns the file being written and gives it
// up, leaving the name as it was, when it is destroyed before Close().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dosiran {

// One value as the export writes it: "1.230000E-03", "-2.500000E+10",
// "NAN", "INF", "-INF".
std::string CsvValue(float value, char decimalSeparator);

class CsvExport {
 public:
  explicit CsvExport(char decimalSeparator) : separator_(decimalSeparator) {}
  ~CsvExport() { GiveUp(); }
  CsvExport(const CsvExport&) = delete;
  CsvExport& operator=(const CsvExport&) = delete;

  // Begins the file that is to replace the regular file at `path` (or to
  // have the name, when nothing has it) and writes the header line.
  bool Open(const std::string& path);
  // Sample `index` (counted from 1) of a telegram-stream file.
  void StreamRow(int32_t index, float value, uint32_t deviceTimestamp);
  // A Float + Timestamp record of a TLX log file with its bytes.
  void LogRow(uint32_t sequence, uint32_t recordNo, const char* typeName, uint32_t node, float value,
              uint32_t deviceTimestamp, const uint8_t* bytes, size_t count);
  // Puts the file written in the place of the one at the name. False when a
  // line could not be written, the file not be written back or closed, or
  // not take the name; the name keeps what it had then.
  bool Close();

  // Why the file could not be opened or written: the system's error number,
  // or quorvel::kNotARegularFile (platform/OutsideFile.h); 0 while all went well.
  int Error() const { return error_; }
  // The folder (without its last '/'; "." for the working folder) when
  // Error() is why no new file could be made there, beside the file at the
  // name (the folder may not be written, say); else empty: Error() is the
  // file's.
  const std::string& ErrorFolder() const { return errorFolder_; }

 private:
  // Who may open the file at the name, when it is this user's: its
  // permissions (0777 bits; -1 for no file of this user's), its group and
  // its POSIX access list as the file system keeps it ("" for none).
  struct Kept {
    int mode = -1;
    gid_t group = 0;
    std::string accessList;
  };
  bool MayReplace(const std::string& path, Kept& kept);
  void Write(const std::string& line);
  void Flush();
  void GiveUp();

  char separator_;
  int error_ = 0;
  std::string errorFolder_;
  // The name to take, and the file being written: its temporary path, the
  // descriptor that holds it as being made and tells which file it is, and
  // the one the lines go through, closed (and so checked) apart from it.
  std::string target_;
  std::string made_;
  int madeFd_ = -1;
  int writeFd_ = -1;
  std::string buffer_;
};

}  // namespace dosiran
