// ProgramFiles: where the program keeps its INI file and where the library
// writes its log and telegram-stream files.
//
// Both belong beside the program file when the program's folder is the
// user's own copy (a build tree, an unpacked copy): the folder, with links
// resolved,
//   - is not a folder programs are installed in: neither the configured
//     install prefix's program folder (CMAKE_INSTALL_PREFIX/bin, compiled in)
//     nor one of the system's (/usr/bin, /usr/local/bin, /bin and their sbin
//     twins), so an installed program never writes there, not even as root;
//   - is owned by the running (effective) user, with the owner's write bit;
//   - cannot be written by others: not writable by all (a sticky /tmp-like
//     folder included), and writable by its group only when that group is
//     the user's private group (the user's primary group, named as the user,
//     with no other members).
// Any other program (or a folder that cannot be examined) keeps the INI file
// in $XDG_CONFIG_HOME/dosiran-redi (~/.config/dosiran-redi) and the library's
// files in $XDG_DATA_HOME/dosiran-redi (~/.local/share/dosiran-redi). The INI
// file is named like the program with the extension ".INI".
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
  // when they are used. `installFolder` is the install prefix's program
  // folder (tests name another).
  static ProgramFiles For(const std::string& programPath);
  static ProgramFiles For(const std::string& programPath, const std::string& installFolder);
  // The configured install prefix's program folder.
  static std::string InstallFolder();

  // The stored language; 2 (English) when the file or key is missing or
  // holds anything but 1, 2 or 3.
  int32_t StoredLanguage() const;
  // False when the file cannot be written.
  bool StoreLanguage(int32_t language) const;
};

}  // namespace dosiran
