// TlxStreamCatalog: the list of the stream files of one long recording and
// the names of its continuation files.
//
// A recording continues in a new stream file every 24 hours. The catalog is a
// text file next to the first stream file, named like it with "ttc" in place
// of the last three characters of its path; it lists the file names (without
// folder) of the recording in order, one per line, each line ending in CR LF.
// ListFile adds the name of a continuation file; the recorder calls it once
// that file holds telegrams, so a file that could not be made, or that failed
// before it took any, is never listed.
//
// The catalog is made as the stream files are: a new file of its own, made
// under a temporary name (with its first line, the first file's name) and
// moved to its name only when nothing has that name, and written from then
// on through its own descriptor. Whatever has the name already (a file of
// an earlier recording or another program, a symbolic link, a named pipe, a
// folder) stays as it is, and no link is followed. A catalog that cannot be
// made (its name is taken, the folder is not writable, the disk is full)
// gets no lines, and ErrorText says why; a line that cannot be written
// later (a full disk) ends the catalog with the whole lines it has, and
// ErrorText says why. The names are produced all the same.
//
// Continuation files are named like the first file with "_02" to "_10"
// before its last four characters (".tts") and lie in its folder. A recording
// has at most 10 files: the NextFile that would need an eleventh closes the
// catalog and returns an empty text.
//
// Not thread-safe; its owner (the recorder) serialises every use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

class TlxStreamCatalog {
 public:
  static constexpr int32_t kMaxFiles = 10;

  explicit TlxStreamCatalog(const std::string& firstPath);
  ~TlxStreamCatalog();
  TlxStreamCatalog(const TlxStreamCatalog&) = delete;
  TlxStreamCatalog& operator=(const TlxStreamCatalog&) = delete;

  // Full path of the next file of the recording, or "" when it already has
  // kMaxFiles files.
  std::string NextFile();
  // Adds the line of a continuation file (a path NextFile gave). False when
  // the line could not be written (ErrorText says why): the catalog keeps
  // its whole lines and takes no more. True when there is no catalog to
  // write to (it was not made, or ended before).
  bool ListFile(const std::string& path);

  // The catalog file exists, made by this object.
  bool Made() const { return made_; }
  // Lines can still be added.
  bool IsOpen() const { return fd_ >= 0; }
  // Why the catalog was not made or ended early; "" otherwise.
  const std::string& ErrorText() const { return errorText_; }
  const std::string& CatalogPath() const { return catalogPath_; }
  int32_t FileNumber() const { return fileNumber_; }

 private:
  void Make();
  void Close();

  int32_t fileNumber_ = 1;
  std::string directory_;
  std::string catalogPath_;
  std::string nameTemplate_;
  int fd_ = -1;
  bool made_ = false;
  std::string errorText_;
};

// The part up to and including the last '/' or '\'; "" when there is none.
std::string DirectoryOfPath(std::string_view path);
// The part after the last '/' or '\'; the whole text when there is none.
std::string FileNameOfPath(std::string_view path);

}  // namespace quorvel
