/*
 * Tests the folder helpers: which folder a variable name resolves to and its fallbacks, reading
 * raw variables, creating and checking folders, listing files by extension, and joining and
 * converting path text. The EnvironmentFolders fixture saves the five variables it touches when it
 * is built and puts them back when it is destroyed. Each case in between calls Apply to set
 * exactly the environment it needs, without leaking into other tests.
 */
#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testing::TempFolder;
using testing::WriteText;

// Sets the variables a case names and puts every one back afterwards.
class EnvironmentFolders : public ::testing::Test {
 protected:
  // Apply sets or unsets only these names. A variable outside this list keeps whatever value the
  // process already has, so no case may depend on one.
  static constexpr const char* kVariables[] = {"APPDATA", "PUBLIC", "ALLUSERSPROFILE", "XDG_DATA_HOME", "HOME"};

  EnvironmentFolders() {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // An unset variable is saved as nullopt, so the destructor unsets it again instead of
      // leaving it set to an empty string.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~EnvironmentFolders() override { Apply(saved_); }

  // Every variable not in `values` is unset.
  static void Apply(const std::map<std::string, std::optional<std::string>>& values) {
    for (const char* name : kVariables) {
      auto it = values.find(name);
      // A key that maps to nullopt unsets the variable, just as a missing key does.
      if (it != values.end() && it->second) {
        setenv(name, it->second->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The cases give the order for APPDATA: a non-empty APPDATA, then an absolute XDG_DATA_HOME, then
// HOME plus /.local/share. PUBLIC and ALLUSERSPROFILE fall back to /var/tmp, and PUBLIC never
// falls back to ALLUSERSPROFILE.
TEST_F(EnvironmentFolders, VariableElseLinuxFallback) {
  const struct {
    const char* folder;
    std::map<std::string, std::optional<std::string>> environment;
    const char* expected;
  } cases[] = {
      {"APPDATA", {{"APPDATA", "/data/app"}, {"XDG_DATA_HOME", "/xdg"}}, "/data/app"},
      {"APPDATA", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/op"}}, "/xdg"},
      {"APPDATA", {{"APPDATA", ""}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg"},  // empty counts as unset
      {"APPDATA", {{"XDG_DATA_HOME", "relative/xdg"}, {"HOME", "/home/op"}}, "/home/op/.local/share"},
      {"APPDATA", {{"HOME", "/home/op"}}, "/home/op/.local/share"},
      {"PUBLIC", {{"PUBLIC", "C:\\Users\\Public"}}, "C:\\Users\\Public"},
      {"PUBLIC", {{"ALLUSERSPROFILE", "/srv/all"}}, "/var/tmp"},
      {"PUBLIC", {{"PUBLIC", ""}}, "/var/tmp"},
      {"ALLUSERSPROFILE", {{"ALLUSERSPROFILE", "/srv/all"}}, "/srv/all"},
      {"ALLUSERSPROFILE", {}, "/var/tmp"},
      {"TEMP", {}, ""},  // no fallback for other names
  };
  // Each case starts with Apply, so whatever the previous case set is unset unless this case names
  // it. The failure message gives the case index (&c - cases).
  for (const auto& c : cases) {
    Apply(c.environment);
    EXPECT_EQ(EnvironmentFolder(c.folder), c.expected) << c.folder << " case " << (&c - cases);
  }
}

TEST_F(EnvironmentFolders, RawVariableAndHomeFromTheUserDatabase) {
  // Besides these two, APPDATA, XDG_DATA_HOME and HOME are unset, because Apply unsets every
  // listed name it is not given.
  Apply({{"PUBLIC", "/srv/public"}, {"ALLUSERSPROFILE", ""}});
  EXPECT_EQ(ReadEnvironment("PUBLIC"), "/srv/public");
  EXPECT_EQ(ReadEnvironment("ALLUSERSPROFILE"), std::nullopt);  // set but empty
  EXPECT_EQ(ReadEnvironment("APPDATA"), std::nullopt);

  // Without HOME the user database still knows the home folder.
  passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // With HOME unset, the fallback still ends in /.local/share, under the home folder that getpwuid
  // reports for the current user id.
  EXPECT_EQ(EnvironmentFolder("APPDATA"), std::string(user->pw_dir) + "/.local/share");
}

// The cases run in order and build on each other. The second repeats the first to check a folder
// that already exists, and the third makes Quorvel inside the HARVOLT made by the first.
TEST(Folders, CreateFolderReportsWhetherItExists) {
  TempFolder temp;
  WriteText(temp.File("file"), "x");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {temp.File("HARVOLT"), true},
      {temp.File("HARVOLT"), true},                                 // already there
      {JoinPath(temp.Path() + "/", "HARVOLT") + "/Quorvel", true},  // doubled separator
      {temp.File("missing/child"), false},                          // one level at a time
      {temp.File("file"), false},                                   // a file is no folder
      {"", false},
  };
  // CreateFolder returns true exactly when a folder stands at the path afterwards, whether it was
  // made now or earlier, so both calls must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(CreateFolder(c.path), c.exists) << c.path;
    EXPECT_EQ(FolderExists(c.path), c.exists) << c.path;
  }
  EXPECT_TRUE(FolderExists(temp.File("HARVOLT/Quorvel")));
}

TEST(Folders, ListFilesByExtension) {
  TempFolder temp;
  for (const char* name : {"2024-01-02.txt", "2024-01-01.txt", "UPPER.TXT", "a.txt.bak", "b.log", "txt"}) {
    WriteText(temp.File(name), "x");
  }
  ASSERT_TRUE(CreateFolder(temp.File("folder.txt")));
  // folder.txt is a folder and is left out although its name ends in .txt. The extension matches
  // without case (UPPER.TXT), but only at the very end (not a.txt.bak) and with its dot (not the
  // file named txt). The result is sorted by name.
  EXPECT_EQ(ListFiles(temp.Path(), ".txt"),
            (std::vector<std::string>{"2024-01-01.txt", "2024-01-02.txt", "UPPER.TXT"}));
  // A missing folder gives an empty list rather than a failure.
  EXPECT_TRUE(ListFiles(temp.File("missing"), ".txt").empty());
}

TEST(Folders, PathText) {
  EXPECT_EQ(JoinPath("/var/tmp", "HARVOLT"), "/var/tmp/HARVOLT");
  // JoinPath always inserts a slash, so a trailing slash on the first part gives a doubled one.
  // The CreateFolder cases show that such paths still work.
  EXPECT_EQ(JoinPath("/out/", "Driver00"), "/out//Driver00");
  EXPECT_EQ(ToSlashPath(".\\config\\SoftwareDownload.ini"), "./config/SoftwareDownload.ini");
  EXPECT_EQ(ToSlashPath("/already/fine"), "/already/fine");
}

}  // namespace
}  // namespace quorvel
