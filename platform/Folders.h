// Folders: the file-system services the library takes from its environment.
//
// The library finds its folders through the variables "APPDATA", "PUBLIC"
// and "ALLUSERSPROFILE". `ReadEnvironment` gives a variable's own value (an
// empty value counts as unset); `EnvironmentFolder` falls back to the Linux
// equivalent where the variable is unset: APPDATA is $XDG_DATA_HOME (when
// absolute) or ~/.local/share, PUBLIC and ALLUSERSPROFILE are /var/tmp.
//
// Paths are joined as text, so a base that already ends in '/' gives a doubled
// separator, which the system accepts. Paths written the Windows way become
// '/' paths through `ToSlashPath`. Folders are created one level at a time;
// creating one that already exists counts as success.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Who may change a file or folder that the library creates. Files shared by
// every user of the PC (the adapter lock file and its folders) use kAllUsers:
// folders that this process creates become sticky and writable for everyone
// (mode 01777, like /tmp: each user may add files but not remove or rename
// another user's), files that it creates writable for everyone (0666),
// regardless of the umask. The mode of a file or folder made by someone else
// is never changed, and in such a folder another user may plant a symbolic
// link: shared files are opened without following links.
enum class FileSharing { kOwner, kAllUsers };

// Outcome of reading a whole file.
enum class FileRead { kOk, kMissing, kTooLarge, kFailed };

// The variable's value; nullopt when it is unset or empty.
std::optional<std::string> ReadEnvironment(std::string_view name);

// The user's home folder: $HOME, else the password database's entry for
// the user; "" when neither names one.
std::string HomeFolder();

// The Linux stand-in for a folder variable ("" for names without one).
std::string FolderFallback(std::string_view name);

// The variable's value, else its fallback; "" when neither exists.
std::string EnvironmentFolder(std::string_view name);

// Creates the folder (its parent must exist). True when `path` is a folder
// afterwards, also when it existed before; then its mode is left alone.
// kAllUsers: a folder created here gets mode 01777.
bool CreateFolder(const std::string& path, FileSharing sharing = FileSharing::kOwner);

bool FolderExists(const std::string& path);

// Reads the regular file at `path` whole into `contents`: kMissing when there
// is no such file (or folder on the way), kTooLarge when it holds more than
// `maxBytes`, kFailed when it cannot be read or is no regular file (a folder,
// a FIFO; with `followLinks` false also a symbolic link). Never blocks on a
// FIFO and never reads more than `maxBytes` + 1 bytes.
FileRead ReadWholeFile(const std::string& path, size_t maxBytes, std::string& contents, bool followLinks = true);
// The same for the first `maxBytes` bytes of a file of any size (never kTooLarge).
FileRead ReadFileStart(const std::string& path, size_t maxBytes, std::string& contents);

// Names (without folder) of the regular files in `folder` whose names end in
// `extension` (".txt"), compared without case as the system does; in
// ascending byte order. Empty when the folder cannot be read.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view extension);

// base + "/" + name, as text.
std::string JoinPath(std::string_view base, std::string_view name);

// Every '\' becomes '/'.
std::string ToSlashPath(std::string_view path);

}  // namespace quorvel
