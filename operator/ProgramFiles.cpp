/*
 * Chooses where the INI file and the output files live from the program's own path, and reads or
 * stores the language through that INI file. For() tries the program's folder first; only when
 * that folder is empty or not writable does it fall back to the XDG folders, which it creates.
 */
#include "operator/ProgramFiles.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "operator/Languages.h"
#include "platform/IniFile.h"

namespace dosiran {

namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = "Form";
constexpr char kKey[] = "Sprache";
constexpr char kFolderName[] = "dosiran-redi";

// $variable when it holds an absolute path, else ~/<fallback>.
fs::path XdgFolder(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  // A relative or empty value is ignored, as XDG requires absolute paths.
  if (value != nullptr && value[0] == '/') return value;
  const char* home = getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / fallback;
}

fs::path MadeFolder(fs::path folder) {
  // Creation errors are ignored; the path is returned either way.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

}  // namespace

ProgramFiles ProgramFiles::For(const std::string& programPath) {
  fs::path program(programPath);
  fs::path folder = program.parent_path();
  // For "/opt/app/dosiran" the stem gives "dosiran.INI".
  std::string iniName = program.stem().string() + ".INI";
  ProgramFiles files;
  // A bare program name has an empty parent path and so goes to the XDG folders; access() checks
  // the real user's write permission.
  if (!folder.empty() && access(folder.c_str(), W_OK) == 0) {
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
