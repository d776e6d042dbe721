// IniDocument and IniFile: private-profile INI files with Windows semantics.
//
// `IniDocument` is the parsed contents of one file and keeps every line as it
// was read: writing a key changes only that key's line (or adds one), so
// comments, blank lines, order, unknown lines and each line's end ("\r\n" or
// "\n") survive; lines that are added take the file's line end (that of its
// first line; "\n" for a new file).
//
// Reading: section and key names match without case (ASCII); the first
// section of a name and its first key of a name count. Names and values are
// trimmed of blanks; a value enclosed in a pair of matching ' or " quotes
// loses them. A missing file, section or key gives the caller's default.
// Lines starting with ';' are comments; a line without '=' is listed by
// `SectionLines` but is no key. Lines before the first section are kept but
// not read.
//
// Writing refuses names and values that would change the file's structure
// (line breaks; '=' or a leading '[' or ';' in a key; ']' in a section name).
//
// `IniFile` is a file by path: every call reads the file anew, and every
// change replaces the file atomically (a temporary file in the same folder,
// renamed over it), so a reader never sees half a file. It does not lock
// between processes; see FileLock.h for read-modify-write under a lock.
// A file that is missing or cannot be read reads as empty. The C-buffer forms
// behave like the system's profile calls: a value is cut to size - 1
// characters and terminated, and a list that does not fit is reported as
// size - 2 characters (as there, a list of exactly that length looks the same).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Folders.h"

namespace quorvel {

class IniDocument {
 public:
  IniDocument() = default;
  static IniDocument Parse(std::string_view text);
  // No profile file comes near this size; a larger one is refused rather
  // than read whole.
  static constexpr size_t kMaxFileBytes = 1 << 20;

  // A missing file gives an empty document; nullopt when the file exists but
  // cannot be read, is no regular file or is larger than kMaxFileBytes.
  // kAllUsers (a file in a folder shared by all users): a symbolic link in
  // place of the file is not followed but refused.
  static std::optional<IniDocument> Load(const std::string& path, FileSharing sharing = FileSharing::kOwner);
  // Replaces the file atomically; false (and the file unchanged) on failure.
  // A new file gets mode 0666 less the umask (kAllUsers: 0666); a replaced
  // file keeps its mode; a symbolic link in place of the file is replaced by
  // the file, never followed. kAllUsers: another user's file in a sticky
  // folder cannot be replaced and is rewritten in place instead (the caller
  // holds the file's lock).
  bool Save(const std::string& path, FileSharing sharing = FileSharing::kOwner) const;
  std::string Text() const;

  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // The default loses its trailing blanks.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // Leading sign and decimal digits of the value ("12abc" is 12, "abc" is 0);
  // the default when the key is missing or its value empty.
  int32_t ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
  bool HasSection(std::string_view section) const;
  // Section names as written, in file order.
  std::vector<std::string> SectionNames() const;
  // The section's keys as written, in file order.
  std::vector<std::string> KeyNames(std::string_view section) const;
  // The section's lines without comments and blank lines: "key=value" with
  // trimmed parts, or the trimmed line when it has no '='.
  std::vector<std::string> SectionLines(std::string_view section) const;

  // Sets the key, adding the section (at the end) and the key (after the
  // section's last line) when missing. False for names or values that the
  // file cannot hold.
  bool Write(std::string_view section, std::string_view key, std::string_view value);
  // Remove the key's lines from the section, or every section of that name
  // with all its lines; true when anything was removed.
  bool DeleteKey(std::string_view section, std::string_view key);
  bool DeleteSection(std::string_view section);

 private:
  enum class Kind { kOther, kBlank, kComment, kSection, kEntry };
  struct Line {
    std::string text;  // as in the file, without its line end
    std::string end;   // "\r\n", "\n", or "" for a last line without one
    Kind kind = Kind::kOther;
    std::string name;   // section name or key, trimmed
    std::string value;  // entry value, trimmed
  };
  static Line ParseLine(std::string text, std::string end);
  // Index of the first section header with that name, or npos.
  size_t FindSection(std::string_view section) const;
  // One past the section's last line (the next header or the end).
  size_t SectionEnd(size_t header) const;
  size_t FindKey(size_t header, std::string_view key) const;
  const std::string& LineEnd() const;
  void Insert(size_t at, std::string text);

  std::vector<Line> lines_;
  std::string lineEnd_ = "\n";
};

class IniFile {
 public:
  // Backslashes in `path` become '/'.
  explicit IniFile(std::string_view path);
  const std::string& Path() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // Copies the value (or `defaultValue`, "" when null) into `buffer`; returns
  // the characters copied, size - 1 when cut. A null key lists the section's
  // keys, a null section the section names, as `ReadSectionNames` does.
  uint32_t ReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                      uint32_t size) const;
  int32_t ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const;

  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;
  std::vector<std::string> SectionLines(std::string_view section) const;
  // Lists as zero-terminated texts followed by one more zero. Return the
  // characters written before that last zero; size - 2 when cut.
  uint32_t ReadSectionNames(char* buffer, uint32_t size) const;
  uint32_t ReadSection(const char* section, char* buffer, uint32_t size) const;

  // False when the file cannot be written or the text cannot be stored.
  bool Write(std::string_view section, std::string_view key, std::string_view value);
  bool DeleteKey(std::string_view section, std::string_view key);
  bool DeleteSection(std::string_view section);
  // The profile call's form: a null value deletes the key, a null key the
  // section; a null section is refused.
  bool WriteString(const char* section, const char* key, const char* value);

 private:
  IniDocument Read() const;

  std::string path_;
};

}  // namespace quorvel
