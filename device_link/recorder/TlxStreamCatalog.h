// TlxStreamCatalog: the list of the stream files of one long recording and
// the names of its continuation files.
//
// A recording continues in a new stream file every 24 hours. The catalog is a
// text file next to the first stream file, named like it with "ttc" in place
// of the last three characters of its path; it lists the file names (without
// folder) of the recording in order, one per line, each line ending in CR LF.
// Creating the catalog empties an existing file of that name and writes the
// first file's name; ListFile adds the name of a continuation file once that
// file exists, so a file that could not be made is never listed. A catalog
// that cannot be opened gets no lines, but the names are produced all the
// same.
//
// Continuation files are named like the first file with "_02" to "_10"
// before its last four characters (".tts") and lie in its folder. A recording
// has at most 10 files: the NextFile that would need an eleventh closes the
// catalog and returns an empty text.
//
// Not thread-safe; its owner (the recorder) serialises every use.
#pragma once

#include <cstdint>
#include <fstream>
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
  // Adds the line of a continuation file (a path NextFile gave).
  void ListFile(const std::string& path);

  const std::string& CatalogPath() const { return catalogPath_; }
  int32_t FileNumber() const { return fileNumber_; }

 private:
  void WriteLine(const std::string& name);

  int32_t fileNumber_ = 1;
  std::string directory_;
  std::string catalogPath_;
  std::string nameTemplate_;
  std::ofstream catalogFile_;
};

// The part up to and including the last '/' or '\'; "" when there is none.
std::string DirectoryOfPath(std::string_view path);
// The part after the last '/' or '\'; the whole text when there is none.
std::string FileNameOfPath(std::string_view path);

}  // namespace quorvel
