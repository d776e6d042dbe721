#include "operator/windows/ProgramFiles.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "operator/texts/Languages.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace dosiran {

namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = "Form";
constexpr char kKey[] = "Sprache";
constexpr char kFolderName[] = "dosiran-redi";

// The system's folders of installed programs; with the configured one,
// the folders a program never writes into.
const char* const kSystemProgramFolders[] = {"/bin",      "/sbin",          "/usr/bin",
                                             "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"};

// $variable when it holds an absolute path, else ~/<fallback>. Without a
// home folder the path stays relative to the current folder, never a folder
// that every user can write into.
fs::path XdgFolder(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  return fs::path(quorvel::HomeFolder()) / fallback;
}

fs::path Resolved(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(folder, error);
  return error ? folder.lexically_normal() : resolved;
}

bool IsInstallFolder(const fs::path& folder, const std::string& installFolder) {
  if (folder == Resolved(installFolder)) return true;
  for (const char* system : kSystemProgramFolders) {
    if (folder == Resolved(system)) return true;
  }
  return false;
}

// A group of the user alone: the user's primary group, named as the user,
// with no other member listed (what a private-group umask of 002 gives
// every folder the user makes).
bool IsPrivateGroup(gid_t group, uid_t userId) {
  const passwd* user = getpwuid(userId);
  if (user == nullptr || user->pw_gid != group) return false;
  const std::string name = user->pw_name;
  const struct group* entry = getgrgid(group);
  if (entry == nullptr || name != entry->gr_name) return false;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
  }
  return true;
}

// The user's own copy of the program, which keeps its files beside it.
bool IsOwnFolder(const fs::path& folder, const std::string& installFolder) {
  if (folder.empty() || IsInstallFolder(folder, installFolder)) return false;
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  const uid_t user = geteuid();
  if (status.st_uid != user || (status.st_mode & S_IWUSR) == 0 || (status.st_mode & S_IWOTH) != 0) return false;
  return (status.st_mode & S_IWGRP) == 0 || IsPrivateGroup(status.st_gid, user);
}

fs::path MadeFolder(fs::path folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

}  // namespace

std::string ProgramFiles::InstallFolder() { return DOSIRAN_INSTALL_BINDIR; }

ProgramFiles ProgramFiles::For(const std::string& programPath) { return For(programPath, InstallFolder()); }

ProgramFiles ProgramFiles::For(const std::string& programPath, const std::string& installFolder) {
  fs::path program(programPath);
  fs::path folder = program.parent_path();
  std::string iniName = program.stem().string() + ".INI";
  ProgramFiles files;
  if (IsOwnFolder(Resolved(folder), installFolder)) {
    files.iniPath = (folder / iniName).string();
    files.outputFolder = folder.string() + "/";
    return files;
  }
  files.iniPath = (MadeFolder(XdgFolder("XDG_CONFIG_HOME", ".config") / kFolderName) / iniName).string();
  files.outputFolder = MadeFolder(XdgFolder("XDG_DATA_HOME", ".local/share") / kFolderName).string() + "/";
  return files;
}

int32_t ProgramFiles::StoredLanguage() const {
  return ValidLanguage(quorvel::IniFile(iniPath).ReadInt(kSection, kKey, kEnglish));
}

bool ProgramFiles::StoreLanguage(int32_t language) const {
  return quorvel::IniFile(iniPath).Write(kSection, kKey, std::to_string(language));
}

}  // namespace dosiran
