/*
 * Tests the profile-file code. IniDocument parses text into sections and keys, answers reads by
 * the lookup rules that kSample exercises, and edits the text while keeping every line it need not
 * touch. IniFile binds a document to a path on disk and adds C-buffer reads that cut values and
 * zero-separated lists to the caller's buffer. Reads of a missing or unreadable file give
 * defaults. Writes keep the file's mode and leave no temporary file behind. Load refuses files
 * over kMaxFileBytes and, for FileSharing::kAllUsers, symbolic links.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// Each line of kSample exercises one rule that the cases below rely on. The final [quorvel] header
// repeats the first section's name in another case, so keys under it are never found by
// ReadString.
constexpr const char* kSample =
    "; written by hand\n"
    "[Quorvel]\n"
    "LockedAdapters = EzUSB,01,02,0000000001; \n"
    "  Spaced Key\t=\t  padded value  \n"
    "Quoted=\"  inner  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Empty=\n"
    "NoEquals line\n"
    "; Commented=not a key\n"
    "Number=  42abc\n"
    "Negative=-17\n"
    "Hex=0x10\n"
    "Word=abc\n"
    "Wrap=4294967295\n"
    "Dup=first\n"
    "Dup=second\n"
    "[Other]\n"
    "Key=other\n"
    "[quorvel]\n"
    "Late=hidden\n";

struct ReadCase {
  const char* section;
  const char* key;
  const char* expected;
};

TEST(IniDocumentRead, ValuesFollowProfileRules) {
  // Names match only after trimming on both sides. A comment line and a line without '=' therefore
  // give no key, whatever name is asked for. A present but empty value wins over the default.
  const ReadCase cases[] = {
      {"Quorvel", "LockedAdapters", "EzUSB,01,02,0000000001;"},
      {"QUORVEL", "lockedadapters", "EzUSB,01,02,0000000001;"},  // names without case
      {"Quorvel", "Spaced Key", "padded value"},                 // blanks and tabs trimmed
      {" quorvel ", " spaced key ", "padded value"},             // the caller's names too
      {"Quorvel", "Quoted", "  inner  "},                        // a quote pair is removed
      {"Quorvel", "Single", "x"},
      {"Quorvel", "Half", "\"open"},  // a lone quote stays
      {"Quorvel", "Empty", ""},       // present but empty: not the default
      {"Quorvel", "NoEquals line", "<default>"},
      {"Quorvel", "; Commented", "<default>"},
      {"Quorvel", "Commented", "<default>"},
      {"Quorvel", "Missing", "<default>"},
      {"Missing", "Key", "<default>"},
      {"Quorvel", "Dup", "first"},       // first key of a name counts
      {"quorvel", "Late", "<default>"},  // first section of a name counts
      {"other", "KEY", "other"},
  };
  IniDocument doc = IniDocument::Parse(kSample);
  for (const auto& c : cases) {
    EXPECT_EQ(doc.ReadString(c.section, c.key, "<default>"), c.expected) << "[" << c.section << "] " << c.key;
  }
  EXPECT_EQ(doc.ReadString("Quorvel", "Missing", "TEST  \t"), "TEST");  // default loses trailing blanks
}

TEST(IniDocumentRead, IntegersTakeLeadingDigits) {
  const struct {
    const char* key;
    int32_t expected;
  } cases[] = {
      {"Number", 42}, {"Negative", -17}, {"Hex", 0}, {"Word", 0}, {"Wrap", -1}, {"Empty", -5}, {"Missing", -5},
  };
  // ReadInt takes an optional sign and the leading decimal digits, and stops at the first other
  // character. '42abc' gives 42, '0x10' stops after its 0, and 'abc' gives 0, not the default.
  // 4294967295 wraps to -1 in int32_t. Only an empty or missing value gives the default, -5.
  IniDocument doc = IniDocument::Parse(kSample);
  for (const auto& c : cases) {
    EXPECT_EQ(doc.ReadInt("QUORVEL", c.key, -5), c.expected) << c.key;
  }
}

TEST(IniDocumentRead, ListsSectionsKeysAndLines) {
  IniDocument doc = IniDocument::Parse(kSample);
  // Section names come in file order with repeated names kept. KeyNames also keeps the repeated
  // Dup, though ReadString finds only the first.
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"Quorvel", "Other", "quorvel"}));
  EXPECT_EQ(doc.KeyNames("OTHER"), (std::vector<std::string>{"Key"}));
  EXPECT_EQ(doc.KeyNames("Quorvel"),
            (std::vector<std::string>{"LockedAdapters", "Spaced Key", "Quoted", "Single", "Half", "Empty", "Number",
                                      "Negative", "Hex", "Word", "Wrap", "Dup", "Dup"}));
  std::vector<std::string> lines = doc.SectionLines("Quorvel");
  // The 14 lines are the 13 key lines plus 'NoEquals line'. A key line is given as trimmed
  // name=value with any quotes kept, as lines[2] shows, and comment lines are left out.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[1], "Spaced Key=padded value");
  EXPECT_EQ(lines[2], "Quoted=\"  inner  \"");
  EXPECT_EQ(lines[6], "NoEquals line");  // no '=': listed whole, comments left out
  EXPECT_EQ(lines[7], "Number=42abc");
  EXPECT_TRUE(doc.SectionLines("Missing").empty());
  EXPECT_TRUE(doc.KeyNames("Missing").empty());
  EXPECT_TRUE(doc.HasSection("OTHER"));
  // HasSection compares whole names without case and never matches a prefix.
  EXPECT_FALSE(doc.HasSection("Oth"));
}

TEST(IniDocumentRead, OddFilesStillParse) {
  // A byte-order mark, CRLF, a header without ']', keys before any section.
  IniDocument doc = IniDocument::Parse("\xEF\xBB\xBF[A]\r\nx=1\r\n[  B  \r\ny = 2");
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(doc.ReadString("a", "x", ""), "1");
  EXPECT_EQ(doc.ReadString("b", "y", ""), "2");
  IniDocument orphan = IniDocument::Parse("x=1\n[A]\n");
  // A key before the first header belongs to no section and is found under no name.
  EXPECT_EQ(orphan.ReadString("A", "x", "none"), "none");
  EXPECT_TRUE(IniDocument::Parse("").SectionNames().empty());
  // Blank section and key names are names like others (and no null pointer
  // reaches the comparison: UBSan checks it).
  IniDocument blank = IniDocument::Parse("[\n=1\n[ ]\nk=2\n");
  // '[' alone opens a section whose name is empty, and '=1' is a key with an empty name in it. '[
  // ]' trims to the same empty name, but the first section of a name wins, so its k is not found.
  EXPECT_EQ(blank.ReadString("", "", "none"), "1");
  EXPECT_EQ(blank.ReadString("", "k", "none"), "none");
}

enum class Op { kWrite, kDeleteKey, kDeleteSection };

// name labels the case, before is the text parsed, and after is the exact text expected. key and
// value are null where the operation does not use them.
struct EditCase {
  const char* name;
  const char* before;
  Op op;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(IniDocumentEdit, ChangesOnlyWhatItMust) {
  // Edits find sections and keys without case, as reads do. A replaced line keeps the key's
  // spelling but loses its indentation. A new key goes after the section's last key, before any
  // blank lines. New lines reuse the file's CRLF ending, and a missing final line end is added.
  // DeleteKey removes every matching key of that one section (x and X). DeleteSection removes
  // every section of the name in any case ([A] and [a]), with the comments and blank lines inside
  // them.
  const EditCase cases[] = {
      {"replace keeps the key's spelling and every other line", "; c\n[A]\nx=1\n\n; mid\n  y = 2\n[B]\nz=3\n",
       Op::kWrite, "a", "Y", "9", "; c\n[A]\nx=1\n\n; mid\ny=9\n[B]\nz=3\n"},
      {"new key goes after the section's last line", "[A]\nx=1\n\n[B]\n", Op::kWrite, "A", "new", "v",
       "[A]\nx=1\nnew=v\n\n[B]\n"},
      {"new key in an empty section", "[A]\n[B]\n", Op::kWrite, "A", "k", "v", "[A]\nk=v\n[B]\n"},
      {"new section at the end of a file without final newline", "[A]\nx=1", Op::kWrite, "B", "k", "v",
       "[A]\nx=1\n[B]\nk=v\n"},
      {"new file", "", Op::kWrite, "Quorvel", "LockedAdapters", "", "[Quorvel]\nLockedAdapters=\n"},
      {"CRLF kept when replacing", "[A]\r\nx=1\r\n", Op::kWrite, "A", "X", "5", "[A]\r\nx=5\r\n"},
      {"CRLF used for new lines", "[A]\r\nx=1\r\n", Op::kWrite, "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
      {"CRLF after a last line without end", "[A]\r\nx=1", Op::kWrite, "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"unknown lines kept", "junk before\n[A]\n  weird line  \nx=1\n", Op::kWrite, "A", "x", "2",
       "junk before\n[A]\n  weird line  \nx=2\n"},
      {"delete key removes it from that section only", "[A]\nx=1\ny=2\nX=dup\n[B]\nx=3\n", Op::kDeleteKey, "a", "x",
       nullptr, "[A]\ny=2\n[B]\nx=3\n"},
      {"delete missing key changes nothing", "[A]\nx=1\n", Op::kDeleteKey, "A", "nope", nullptr, "[A]\nx=1\n"},
      {"delete section takes its comments and blank lines", "; top\n[A]\nx=1\n; in A\n\n[B]\ny=2\n[a]\nz=1\n",
       Op::kDeleteSection, "A", nullptr, nullptr, "; top\n[B]\ny=2\n"},
  };
  for (const auto& c : cases) {
    IniDocument doc = IniDocument::Parse(c.before);
    switch (c.op) {
      case Op::kWrite:
        EXPECT_TRUE(doc.Write(c.section, c.key, c.value)) << c.name;
        // Each write must read back through the ordinary lookup rules.
        EXPECT_EQ(doc.ReadString(c.section, c.key, "<default>"), c.value) << c.name;
        break;
      case Op::kDeleteKey:
        doc.DeleteKey(c.section, c.key);
        EXPECT_EQ(doc.ReadString(c.section, c.key, "<default>"), "<default>") << c.name;
        break;
      case Op::kDeleteSection:
        doc.DeleteSection(c.section);
        EXPECT_FALSE(doc.HasSection(c.section)) << c.name;
        break;
    }
    EXPECT_EQ(doc.Text(), c.after) << c.name;
  }
}

TEST(IniDocumentEdit, RefusesTextThatWouldBreakTheFile) {
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "k", "two\nlines"}, {"A", "k", "cr\r"}, {"A", "k=v", "x"},  {"A", "[k", "x"},
      {"A", ";k", "x"},         {"A]", "k", "x"},   {"A\nB", "k", "x"}, {"A", "k\n", "x"},
  };
  const std::string before = "[A]\nk=1\n";
  for (const auto& c : cases) {
    IniDocument doc = IniDocument::Parse(before);
    // Write refuses a line end in any part; '=' or a leading '[' or ';' in a key; and ']' in a
    // section name. Each of these would parse back as different keys or sections. On refusal the
    // text stays byte for byte as it was.
    EXPECT_FALSE(doc.Write(c.section, c.key, c.value)) << c.section << "/" << c.key << "/" << c.value;
    EXPECT_EQ(doc.Text(), before);
  }
}

// The C-buffer forms, as the download configuration and the lock file read them.
TEST(IniFileBuffers, ValuesAreCutToTheBuffer) {
  TempFolder folder;
  WriteText(folder.File("t.ini"), kSample);
  IniFile ini(folder.File("t.ini"));
  const struct {
    uint32_t size;
    const char* expected;
    uint32_t result;
  } cases[] = {
      {50, "padded value", 12}, {13, "padded value", 12}, {12, "padded valu", 11}, {2, "p", 1}, {1, "", 0},
  };
  for (const auto& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ini.ReadString("quorvel", "spaced key", "dflt", buffer, c.size), c.result) << c.size;
    EXPECT_STREQ(buffer, c.expected) << c.size;
    // buffer[c.size] is the first byte past the allowed space; it must still hold the '#' fill.
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer, size " << c.size;
  }
  char untouched[4] = "abc";
  // Size 0 writes nothing at all, not even a terminator.
  EXPECT_EQ(ini.ReadString("Quorvel", "Number", "", untouched, 0), 0u);
  EXPECT_STREQ(untouched, "abc");
  char buffer[16];
  // A null default reads as an empty string and gives 0.
  EXPECT_EQ(ini.ReadString("Quorvel", "Missing", nullptr, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ini.ReadString("Quorvel", "Missing", "TEST", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "TEST");
}

TEST(IniFileBuffers, ListsAreZeroSeparatedAndReportACut) {
  TempFolder folder;
  WriteText(folder.File("t.ini"), "[D1]\nTargetA=ZR4Main\nTargetB = DB Generic\n[Downloads]\n[x]\n");
  IniFile ini(folder.File("t.ini"));
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  // Names are written zero-separated, with one more zero at the end. The count covers each name
  // and its zero but not that last zero: 'D1' 2+1, 'Downloads' 9+1 and 'x' 1+1 give 15.
  EXPECT_EQ(ini.ReadSectionNames(buffer, sizeof buffer), 15u);
  EXPECT_EQ(std::string(buffer, 16), std::string("D1\0Downloads\0x\0\0", 16));

  // Cut: the names that fit, the last one cut short, two zeros at the end,
  // and size - 2 reported; nothing written past the buffer.
  std::memset(buffer, '#', sizeof buffer);
  // With size 8, 'D1' and its zero take 3 bytes, 'Dow' and a zero fill to index 6, and the closing
  // zero sits at index 7. A cut list reports size - 2, here 6, and byte 8 keeps its '#'.
  EXPECT_EQ(ini.ReadSectionNames(buffer, 8), 6u);
  EXPECT_EQ(std::string(buffer, 9), std::string("D1\0Dow\0\0#", 9));

  std::memset(buffer, '#', sizeof buffer);
  // ReadSection lists trimmed key=value entries. 'TargetA=ZR4Main' is 15+1 bytes and 'TargetB=DB
  // Generic' is 18+1, which gives 35.
  EXPECT_EQ(ini.ReadSection("d1", buffer, sizeof buffer), 35u);
  EXPECT_EQ(std::string(buffer, 36), std::string("TargetA=ZR4Main\0TargetB=DB Generic\0\0", 36));

  EXPECT_EQ(ini.ReadSection("Downloads", buffer, sizeof buffer), 0u);  // empty section
  EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
  // A missing section gives 0, just as an empty one does.
  EXPECT_EQ(ini.ReadSection("missing", buffer, sizeof buffer), 0u);

  EXPECT_EQ(ini.ReadString("D1", nullptr, "", buffer, sizeof buffer), 16u);  // null key: key names
  EXPECT_EQ(std::string(buffer, 17), std::string("TargetA\0TargetB\0\0", 17));
  EXPECT_EQ(ini.ReadString(nullptr, nullptr, "", buffer, sizeof buffer), 15u);  // null section: sections
}

TEST(IniFileOnDisk, MissingFileReadsDefaultsAndIsCreatedByAWrite) {
  TempFolder folder;
  IniFile ini(folder.File("new.ini"));
  EXPECT_EQ(ini.ReadString("Quorvel", "LockedAdapters", "TEST"), "TEST");
  EXPECT_EQ(ini.ReadInt("S", "K", -1), -1);
  EXPECT_TRUE(ini.SectionNames().empty());
  char buffer[4] = "abc";
  EXPECT_EQ(ini.ReadSectionNames(buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(ini.DeleteKey("Quorvel", "LockedAdapters"));  // nothing to delete: no file made
  EXPECT_FALSE(std::filesystem::exists(ini.Path()));

  // The first write creates the file with only the new section and key. An empty value is written
  // as 'LockedAdapters=' and then reads back empty rather than as the default.
  ASSERT_TRUE(ini.Write("Quorvel", "LockedAdapters", ""));
  EXPECT_EQ(ReadText(ini.Path()), "[Quorvel]\nLockedAdapters=\n");
  EXPECT_EQ(ini.ReadString("Quorvel", "LockedAdapters", "TEST"), "");
  EXPECT_EQ(std::filesystem::directory_iterator(folder.Path())->path().filename(), "new.ini");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "temporary file left behind";
}

TEST(IniFileOnDisk, WritesKeepTheFileAndItsMode) {
  TempFolder folder;
  const std::string path = folder.File("Form.INI");
  WriteText(path, "; keep\r\n[Form]\r\nSprache=2\r\n\r\n[Other]\r\nx=1\r\n");
  // The mode is set before any write, so the check at the end shows that the writes kept it.
  chmod(path.c_str(), 0640);
  IniFile ini(path);
  // The key is found without case and keeps its spelling 'Sprache' in the file. The CRLF endings
  // and the blank line between the sections stay.
  ASSERT_TRUE(ini.Write("form", "sprache", "3"));
  ASSERT_TRUE(ini.WriteString("Other", "y", "2"));
  EXPECT_EQ(ReadText(path), "; keep\r\n[Form]\r\nSprache=3\r\n\r\n[Other]\r\nx=1\r\ny=2\r\n");
  ASSERT_TRUE(ini.WriteString("Other", "x", nullptr));     // null value: delete the key
  ASSERT_TRUE(ini.WriteString("Form", nullptr, nullptr));  // null key: delete the section
  // Deleting [Form] also takes the blank line inside it.
  EXPECT_EQ(ReadText(path), "; keep\r\n[Other]\r\ny=2\r\n");
  // A null section is refused.
  EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(IniFileOnDisk, PathsAndFailures) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("config"));
  // A Windows-style path names the same file.
  IniFile windowsStyle(folder.Path() + "\\config\\SoftwareDownload.ini");
  // Backslashes in the path are turned into slashes when it is stored.
  EXPECT_EQ(windowsStyle.Path(), folder.File("config/SoftwareDownload.ini"));
  ASSERT_TRUE(windowsStyle.Write("T", "DownloadType", "4"));
  EXPECT_EQ(IniFile(folder.File("config/SoftwareDownload.ini")).ReadInt("t", "downloadtype", -1), 4);

  // No folder: the write fails and creates nothing.
  EXPECT_FALSE(IniFile(folder.File("missing/x.ini")).Write("S", "K", "V"));
  // A folder where the file should be: reads give defaults, writes fail.
  IniFile notAFile(folder.File("config"));
  EXPECT_EQ(notAFile.ReadString("S", "K", "dflt"), "dflt");
  EXPECT_FALSE(notAFile.Write("S", "K", "V"));
  // Load gives an empty optional when the path is a folder.
  EXPECT_FALSE(IniDocument::Load(folder.File("config")).has_value());
}

// Files come from outside: one larger than any profile file is refused, not
// read whole, and a shared file is not read through a link.
TEST(IniFileOnDisk, OversizeFilesAndLinksInSharedFoldersAreRefused) {
  TempFolder folder;
  const std::string big = folder.File("big.ini");
  const std::string line = "[Quorvel]\nLockedAdapters=\n";
  // The file is exactly kMaxFileBytes long: the header lines, then a single line of ';', which
  // parses as a comment.
  WriteText(big, line + std::string(IniDocument::kMaxFileBytes - line.size(), ';'));
  EXPECT_TRUE(IniDocument::Load(big).has_value()) << "at the limit";
  // Appending one ';' puts the file one byte over the limit.
  std::ofstream(big, std::ios::app) << ';';
  EXPECT_FALSE(IniDocument::Load(big).has_value()) << "one byte over";
  EXPECT_FALSE(IniFile(big).Write("Quorvel", "LockedAdapters", "x")) << "and not overwritten";
  // The refused write left the file as it was, still one byte over the limit.
  EXPECT_EQ(std::filesystem::file_size(big), IniDocument::kMaxFileBytes + 1);

  const std::string link = folder.File("link.ini");
  WriteText(folder.File("target.ini"), "[A]\nk=v\n");
  ASSERT_EQ(symlink(folder.File("target.ini").c_str(), link.c_str()), 0);
  EXPECT_EQ(IniDocument::Load(link).value_or(IniDocument()).ReadString("A", "k", ""), "v");
  // The same link is refused when loaded for FileSharing::kAllUsers, although its target loads
  // through the link under the default sharing.
  EXPECT_FALSE(IniDocument::Load(link, FileSharing::kAllUsers).has_value());
}

}  // namespace
}  // namespace quorvel
