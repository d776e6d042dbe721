/*
 * Keeps an INI file as a list of parsed lines, each holding its original text and line ending, so
 * Text() gives back the loaded bytes apart from lines that were changed or added. Section and key
 * lookups ignore case and surrounding blanks and take the first match; Write edits or inserts
 * single lines, while the delete methods remove every match. Load reads through ReadWholeFile with
 * a size limit, and Save writes a temporary file and renames it over the target, rewriting in
 * place when a shared file may not be replaced. IniFile loads the file again on every call and
 * saves after each change, and its char-buffer methods fill NUL-separated lists.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvel {
namespace {

// '\n' is left out because Parse has already split lines on it.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Empty when the text is all blanks, otherwise the inner span: "  a b \t" gives "a b".
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string_view TrimRight(std::string_view text) {
  size_t last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// An empty view may carry a null pointer, which strncasecmp must not see.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

// Only a pair of the same quote sign is removed: 'x' gives x, while a lone quote or mixed quotes
// stay as they are.
std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Loops because write may store fewer bytes than asked; an interrupted call is retried, any other
// error gives false.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies at most size - 1 bytes and always terminates: "hello" into size 4 gives "hel" and returns
// 3.
uint32_t CopyText(std::string_view text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) {
    return 0;
  }
  size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Fills NUL-terminated texts followed by one extra NUL; when all fit, returns the bytes without
// that last NUL: {"abc","de"} into size 8 gives "abc\0de\0\0" and 7.
uint32_t CopyList(const std::vector<std::string>& list, char* buffer, uint32_t size) {
  if (!buffer || size == 0) {
    return 0;
  }
  // One byte has room only for a terminator, so the list is empty.
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  size_t total = 0;
  for (const auto& text : list) {
    total += text.size() + 1;
  }
  // An empty list still takes two NULs, one for the end of the texts and one for the end of the
  // list.
  if (list.empty()) {
    buffer[0] = buffer[1] = '\0';
    return 0;
  }
  if (total + 1 <= size) {
    char* out = buffer;
    for (const auto& text : list) {
      std::memcpy(out, text.data(), text.size());
      out += text.size();
      *out++ = '\0';
    }
    *out = '\0';
    return static_cast<uint32_t>(total);
  }
  // Cut: as much as fits, the last text cut short, then the list's end.
  size_t room = size - 2;
  size_t at = 0;
  for (const auto& text : list) {
    if (at >= room) {
      break;
    }
    size_t n = std::min(text.size(), room - at);
    std::memcpy(buffer + at, text.data(), n);
    at += n;
    if (at < room) {
      buffer[at++] = '\0';
    }
  }
  buffer[size - 2] = buffer[size - 1] = '\0';
  return size - 2;
}

}  // namespace

// --- IniDocument ------------------------------------------------------------

IniDocument::Line IniDocument::ParseLine(std::string text, std::string end) {
  // Classifies one line without its ending: after trimming, empty is blank, ';' starts a comment,
  // '[' a section, a line with '=' an entry, anything else kOther.
  Line line;
  std::string_view body = text;
  // The mark is skipped only to classify the line; line.text keeps it, so saving writes it back.
  if (body.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    body.remove_prefix(kUtf8Mark.size());
  }
  std::string_view trimmed = Trim(body);
  if (trimmed.empty()) {
    line.kind = Kind::kBlank;
  } else if (trimmed.front() == ';') {
    line.kind = Kind::kComment;
  } else if (trimmed.front() == '[') {
    line.kind = Kind::kSection;
    std::string_view inner = trimmed.substr(1);
    // Without ']' the rest of the line is the name ("[ab" gives "ab"); text after ']' is ignored.
    line.name = Trim(inner.substr(0, inner.find(']')));
  } else if (size_t equals = trimmed.find('='); equals != std::string_view::npos) {
    line.kind = Kind::kEntry;
    // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c".
    line.name = Trim(trimmed.substr(0, equals));
    line.value = Trim(trimmed.substr(equals + 1));
  } else {
    line.kind = Kind::kOther;
    line.name = trimmed;
  }
  line.text = std::move(text);
  line.end = std::move(end);
  return line;
}

// Splits on '\n'; a final piece without a newline gets an empty end, and an empty text gives no
// lines. The first ending seen becomes lineEnd_, used for inserted lines.
IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  bool endKnown = false;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view body = text.substr(0, newline);
    std::string end;
    if (newline == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(newline + 1);
      end = "\n";
      // A '\r' before the newline moves into the ending: "a\r\nb" gives line a ending "\r\n" and
      // line b ending "".
      if (!body.empty() && body.back() == '\r') {
        body.remove_suffix(1);
        end = "\r\n";
      }
      if (!endKnown) {
        doc.lineEnd_ = end;
        endKnown = true;
      }
    }
    doc.lines_.push_back(ParseLine(std::string(body), std::move(end)));
  }
  return doc;
}

std::optional<IniDocument> IniDocument::Load(const std::string& path, FileSharing sharing) {
  std::string text;
  // Symbolic links are followed only for files not shared with all users.
  switch (ReadWholeFile(path, kMaxFileBytes, text, sharing != FileSharing::kAllUsers)) {
    case FileRead::kOk:
      return Parse(text);
    case FileRead::kMissing:
      // A missing file loads as an empty document, so the first write creates it.
      return IniDocument();
    case FileRead::kTooLarge:
    case FileRead::kFailed:
      break;
  }
  return std::nullopt;
}

namespace {

// The system refuses to rename over another user's file in a sticky folder:
// a shared file last written by another user is rewritten in place (the
// caller holds the file's lock, which its readers take too). Only a regular
// file with no other name: a hard link planted there is left alone.
bool RewriteInPlace(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat info {};
  // st_nlink 1 refuses a file that has another name; truncation comes after the checks, so a
  // refused file keeps its contents.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && ftruncate(fd, 0) == 0 &&
            WriteAll(fd, text) && fsync(fd) == 0;
  // close runs even after a failure, and its result also decides success.
  ok = (close(fd) == 0) && ok;
  return ok;
}

}  // namespace

// Writes the whole text to a new temporary file beside the target and renames it over the target,
// so readers see either the old or the new contents.
bool IniDocument::Save(const std::string& path, FileSharing sharing) const {
  // With the process id, the counter keeps temporary names apart across threads and processes; up
  // to 100 names are tried while one already exists.
  static std::atomic<unsigned> counter{0};
  // lstat: a link in place of the file is replaced, never followed.
  struct stat existing {};
  // Only a regular file counts as replaced, and its mode then passes to the new file.
  bool replacing = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) {
    return false;
  }
  // The temporary file is our own, made just now: its mode may be set.
  bool ok = true;
  if (replacing) {
    // st_mode & 07777 keeps the permission, set-id and sticky bits and drops the file type.
    ok = fchmod(fd, existing.st_mode & 07777) == 0;
  } else if (sharing == FileSharing::kAllUsers) {
    ok = fchmod(fd, 0666) == 0;
  }
  const std::string text = Text();
  // fsync before the rename: after a crash the file is either old or new, never empty.
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  bool renamed = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!renamed) {
    // errno is saved before unlink can change it; the temporary is removed whenever the rename did
    // not happen.
    int renameError = errno;
    unlink(temp.c_str());
    // Falls back to rewriting only for a shared file whose temporary was written completely and
    // whose rename met a permission error.
    if (ok && sharing == FileSharing::kAllUsers && (renameError == EPERM || renameError == EACCES)) {
      return RewriteInPlace(path, text);
    }
  }
  return renamed;
}

std::string IniDocument::Text() const {
  std::string text;
  for (const auto& line : lines_) {
    text += line.text;
    text += line.end;
  }
  return text;
}

// Index of the first header whose trimmed name matches without case; npos when none does.
size_t IniDocument::FindSection(std::string_view section) const {
  section = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::kSection && EqualsNoCase(lines_[i].name, section)) {
      return i;
    }
  }
  return std::string::npos;
}

// Index of the next header, or lines_.size() for the last section.
size_t IniDocument::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) {
    ++i;
  }
  return i;
}

// Searches only the section's own lines, so a key of the same name in another section is never
// found.
size_t IniDocument::FindKey(size_t header, std::string_view key) const {
  key = Trim(key);
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    if (lines_[i].kind == Kind::kEntry && EqualsNoCase(lines_[i].name, key)) {
      return i;
    }
  }
  return std::string::npos;
}

std::optional<std::string> IniDocument::Value(std::string_view section, std::string_view key) const {
  size_t header = FindSection(section);
  if (header == std::string::npos) {
    return std::nullopt;
  }
  size_t line = FindKey(header, key);
  if (line == std::string::npos) {
    return std::nullopt;
  }
  return std::string(StripQuotes(lines_[line].value));
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
  auto value = Value(section, key);
  // Only the default is trimmed, and only on the right; a found value comes back as stored, minus
  // its quotes.
  return value ? *value : std::string(TrimRight(defaultValue));
}

int32_t IniDocument::ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const {
  auto value = Value(section, key);
  if (!value || value->empty()) {
    return defaultValue;
  }
  // An optional sign, then leading digits up to the first other character: "12ab" gives 12, while
  // "abc" gives 0, not the default.
  std::string_view digits = *value;
  bool negative = false;
  if (digits.front() == '-' || digits.front() == '+') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  uint32_t result = 0;  // wraps like the system's conversion
  for (char c : digits) {
    if (c < '0' || c > '9') {
      break;
    }
    result = result * 10u + static_cast<uint32_t>(c - '0');
  }
  if (negative) {
    // Negates in unsigned arithmetic: "-5" gives 2^32 - 5, which casts back to -5.
    result = 0u - result;
  }
  return static_cast<int32_t>(result);
}

bool IniDocument::HasSection(std::string_view section) const { return FindSection(section) != std::string::npos; }

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  for (const auto& line : lines_) {
    if (line.kind == Kind::kSection) {
      names.push_back(line.name);
    }
  }
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> keys;
  size_t header = FindSection(section);
  if (header == std::string::npos) {
    return keys;
  }
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    if (lines_[i].kind == Kind::kEntry) {
      keys.push_back(lines_[i].name);
    }
  }
  return keys;
}

std::vector<std::string> IniDocument::SectionLines(std::string_view section) const {
  std::vector<std::string> result;
  size_t header = FindSection(section);
  if (header == std::string::npos) {
    return result;
  }
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::kEntry) {
      // Entries are rebuilt from the trimmed name and value, so "a = b" comes back as "a=b",
      // quotes kept; blank and comment lines are skipped.
      result.push_back(line.name + "=" + line.value);
    } else if (line.kind == Kind::kOther) {
      result.push_back(line.name);
    }
  }
  return result;
}

const std::string& IniDocument::LineEnd() const { return lineEnd_; }

void IniDocument::Insert(size_t at, std::string text) {
  // A last line read without an ending gets one before a line follows it; otherwise the two would
  // join when saved.
  if (at > 0 && lines_[at - 1].end.empty()) {
    lines_[at - 1].end = LineEnd();
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), ParseLine(std::move(text), LineEnd()));
}

bool IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  // Refuses anything that would parse back differently: a line break, ']' in a section name, '='
  // in a key, or a key that starts like a section or a comment.
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos || HasLineBreak(key) ||
      key.find('=') != std::string_view::npos || (!key.empty() && (key[0] == '[' || key[0] == ';')) ||
      HasLineBreak(value)) {
    return false;
  }
  size_t header = FindSection(section);
  if (header == std::string::npos) {
    // A missing section is appended at the end of the document, together with its one entry.
    Insert(lines_.size(), "[" + std::string(section) + "]");
    Insert(lines_.size(), std::string(key) + "=" + std::string(value));
    return true;
  }
  size_t line = FindKey(header, key);
  if (line != std::string::npos) {
    // The entry keeps its stored name and line ending; only the value changes.
    std::string end = std::move(lines_[line].end);
    lines_[line] = ParseLine(lines_[line].name + "=" + std::string(value), std::move(end));
    return true;
  }
  // After the section's last non-blank line, so blank lines before the next
  // section stay where they are.
  size_t at = SectionEnd(header);
  while (at > header + 1 && lines_[at - 1].kind == Kind::kBlank) {
    --at;
  }
  Insert(at, std::string(key) + "=" + std::string(value));
  return true;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  size_t header = FindSection(section);
  if (header == std::string::npos) {
    return false;
  }
  bool removed = false;
  size_t line;
  // The search starts over after each erase, since erasing shifts the later lines; a key that
  // occurs twice is removed twice.
  while ((line = FindKey(header, key)) != std::string::npos) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
    removed = true;
  }
  return removed;
}

bool IniDocument::DeleteSection(std::string_view section) {
  bool removed = false;
  size_t header;
  // Each pass removes the first header of that name with its lines up to the next header, until
  // none is left.
  while ((header = FindSection(section)) != std::string::npos) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
    removed = true;
  }
  return removed;
}

// --- IniFile ------------------------------------------------------------------

IniFile::IniFile(std::string_view path) : path_(ToSlashPath(path)) {}

// A file that cannot be read or is too large reads as empty, like a missing one.
IniDocument IniFile::Read() const { return IniDocument::Load(path_).value_or(IniDocument()); }

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  return Read().ReadString(section, key, defaultValue);
}

// A null section lists the section names and a null key lists the section's keys, both as
// NUL-separated lists; otherwise the value or default is copied.
uint32_t IniFile::ReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                             uint32_t size) const {
  if (!section) {
    return ReadSectionNames(buffer, size);
  }
  if (!key) {
    return CopyList(KeyNames(section), buffer, size);
  }
  return CopyText(ReadString(section, key, defaultValue ? defaultValue : ""), buffer, size);
}

int32_t IniFile::ReadInt(std::string_view section, std::string_view key, int32_t defaultValue) const {
  return Read().ReadInt(section, key, defaultValue);
}

std::vector<std::string> IniFile::SectionNames() const { return Read().SectionNames(); }

std::vector<std::string> IniFile::KeyNames(std::string_view section) const { return Read().KeyNames(section); }

std::vector<std::string> IniFile::SectionLines(std::string_view section) const { return Read().SectionLines(section); }

uint32_t IniFile::ReadSectionNames(char* buffer, uint32_t size) const { return CopyList(SectionNames(), buffer, size); }

uint32_t IniFile::ReadSection(const char* section, char* buffer, uint32_t size) const {
  return CopyList(section ? SectionLines(section) : std::vector<std::string>(), buffer, size);
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  // Loads, changes and saves without taking the file's lock; a refused write leaves the file
  // unsaved.
  auto doc = IniDocument::Load(path_);
  return doc && doc->Write(section, key, value) && doc->Save(path_);
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  auto doc = IniDocument::Load(path_);
  // True also when nothing matched, and the file is then not saved.
  return doc && (!doc->DeleteKey(section, key) || doc->Save(path_));
}

bool IniFile::DeleteSection(std::string_view section) {
  auto doc = IniDocument::Load(path_);
  return doc && (!doc->DeleteSection(section) || doc->Save(path_));
}

// A null key deletes the section and a null value deletes the key; a null section changes nothing
// and gives false.
bool IniFile::WriteString(const char* section, const char* key, const char* value) {
  if (!section) {
    return false;
  }
  if (!key) {
    return DeleteSection(section);
  }
  if (!value) {
    return DeleteKey(section, key);
  }
  return Write(section, key, value);
}

}  // namespace quorvel
