// ProgramFiles: where the program keeps its INI file and where the library
// writes its log and telegram-stream files.
//
// Both belong beside the program file. A program in a folder the user can
// write (a build tree) keeps them there; an installed program, whose folder
// the user cannot write, keeps the INI file in $XDG_CONFIG_HOME/dosiran-redi
// (~/.config/dosiran-redi) and the library's files in
// $XDG_DATA_HOME/dosiran-redi (~/.local/share/dosiran-redi). The INI file is
// named like the program with the extension ".INI".
//
// The INI file holds one value, the user-interface language: section "Form",
// key "Sprache", 1 German, 2 English, 3 French. GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace dosiran {

struct ProgramFiles {
  std::string iniPath;
  std::string outputFolder;  // ends in '/'

  // The places for the program file at `programPath`; creates the XDG folders
  // when they are used.
  static ProgramFiles For(const std::string& programPath);

  // The stored language; 2 (English) when the file or key is missing or
  // holds anything but 1, 2 or 3.
  int32_t StoredLanguage() const;
  // False when the file cannot be written.
  bool StoreLanguage(int32_t language) const;
};

}  // namespace dosiran
