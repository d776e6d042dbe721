#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/ReadableFile.h"

namespace quorvel {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

std::string HomeFolder() {
  if (auto home = ReadEnvironment("HOME")) {
    return *home;
  }
  // getpwuid_r with a buffer of the size the system suggests.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

std::optional<std::string> ReadEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !*value) {
    return std::nullopt;
  }
  return std::string(value);
}

std::string FolderFallback(std::string_view name) {
  if (name == "APPDATA") {
    // XDG: a relative $XDG_DATA_HOME is invalid and must be ignored.
    auto xdg = ReadEnvironment("XDG_DATA_HOME");
    if (xdg && xdg->front() == '/') {
      return *xdg;
    }
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
  }
  if (name == "PUBLIC" || name == "ALLUSERSPROFILE") {
    return "/var/tmp";
  }
  return {};
}

std::string EnvironmentFolder(std::string_view name) {
  if (auto value = ReadEnvironment(name)) {
    return *value;
  }
  return FolderFallback(name);
}

namespace {

// The sticky bit keeps users from removing or renaming each other's files in
// the shared folder. Set through a descriptor of the folder just made (not by
// path, which someone could have replaced by a link meanwhile), and only when
// it is still ours.
void ShareFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_uid == geteuid()) {
    fchmod(fd, 01777);  // past the umask; the folder exists either way
  }
  close(fd);
}

}  // namespace

bool CreateFolder(const std::string& path, FileSharing sharing) {
  if (path.empty()) {
    return false;
  }
  if (mkdir(path.c_str(), 0777) == 0) {
    if (sharing == FileSharing::kAllUsers) {
      ShareFolder(path);
    }
    return true;
  }
  return FolderExists(path);
}

namespace {

// `cut`: the bytes after the first `maxBytes` are ignored instead of refusing the file.
FileRead ReadFile(const std::string& path, size_t maxBytes, std::string& contents, bool followLinks, bool cut) {
  contents.clear();
  ReadableFile file(path, followLinks);
  if (!file.IsOpen()) {
    return file.Missing() ? FileRead::kMissing : FileRead::kFailed;
  }
  FileRead result = FileRead::kOk;
  if (!cut && file.Size() > maxBytes) {
    result = FileRead::kTooLarge;
  }
  // The size is checked again while reading: the file may grow meanwhile.
  char chunk[8192];
  while (result == FileRead::kOk) {
    const int64_t n = file.Read(chunk, sizeof chunk);
    if (n < 0) {
      result = FileRead::kFailed;
    } else if (n == 0) {
      break;
    } else if (contents.size() + static_cast<size_t>(n) > maxBytes) {
      if (cut) {
        contents.append(chunk, maxBytes - contents.size());
        break;
      }
      result = FileRead::kTooLarge;
    } else {
      contents.append(chunk, static_cast<size_t>(n));
    }
  }
  if (result != FileRead::kOk) {
    contents.clear();
  }
  return result;
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, size_t maxBytes, std::string& contents, bool followLinks) {
  return ReadFile(path, maxBytes, contents, followLinks, false);
}

FileRead ReadFileStart(const std::string& path, size_t maxBytes, std::string& contents) {
  return ReadFile(path, maxBytes, contents, true, true);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view extension) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() < extension.size() || !EqualsNoCase(name.substr(name.size() - extension.size()), extension)) {
      continue;
    }
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
      names.emplace_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPath(std::string_view base, std::string_view name) {
  std::string path(base);
  path += '/';
  path += name;
  return path;
}

std::string ToSlashPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

}  // namespace quorvel
