// TempFolder: a fresh folder for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::testing {

// Only the test that makes the folder uses it. mkdtemp fills in the trailing XXXXXX of the pattern
// in place, so afterwards the pattern's buffer names the folder it created. The folder and
// everything in it goes with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be fully removed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The system's temporary folder (TMPDIR) is `path` while the object lives.
class TemporaryFolderSetting {
 public:
  explicit TemporaryFolderSetting(const std::string& path) {
    // An unset TMPDIR and an empty one are both restored as unset.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TemporaryFolderSetting() {
    if (old_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_.c_str(), 1);
    }
  }
  TemporaryFolderSetting(const TemporaryFolderSetting&) = delete;
  TemporaryFolderSetting& operator=(const TemporaryFolderSetting&) = delete;

 private:
  std::string old_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of the statement, and binary mode writes
  // the bytes unchanged.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Streaming the whole buffer copies every byte of the file as it stands.
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::testing
