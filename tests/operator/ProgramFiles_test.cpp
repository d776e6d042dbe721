// Where the program keeps its INI file and the library's output, and how
// the stored language is read and written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "operator/ProgramFiles.h"
#include "tests/support/TempFolder.h"

namespace dosiran {
namespace {

using quorvel::testing::TempFolder;
using quorvel::testing::WriteText;

// Sets environment variables for one test and puts them back.
class Environment {
 public:
  // Saves the earlier value before overwriting it, so the destructor can put it back. Calling Set
  // twice for one name saves both states.
  void Set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    // Restores in the reverse order of the Set calls, so a name set twice ends with the value it
    // had before the first Set.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      // A variable that was absent before is removed rather than left as an empty string.
      if (it->second) setenv(it->first, it->second->c_str(), 1);
      else unsetenv(it->first);
    }
  }

 private:
  // The names are held as the caller's pointers, so they must outlive this object; the string
  // literals used here do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(ProgramFiles, AProgramInAWritableFolderKeepsEverythingBesideIt) {
  TempFolder folder;
  // For() takes the executable's path; in a writable folder such as the temp folder, the INI file
  // and the output sit beside the program.
  ProgramFiles files = ProgramFiles::For(folder.File("dosiran-redi"));
  EXPECT_EQ(files.iniPath, folder.File("dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, folder.Path() + "/");
}

TEST(ProgramFiles, AnInstalledProgramUsesTheUsersXdgFolders) {
  TempFolder home;
  Environment environment;
  // Both XDG folders point into a temp folder, so the test never touches the real user's
  // configuration.
  environment.Set("XDG_CONFIG_HOME", home.File("config"));
  environment.Set("XDG_DATA_HOME", home.File("data"));
  // A folder that cannot be written, whoever runs the test.
  ProgramFiles files = ProgramFiles::For("/nonexistent/bin/dosiran-redi");
  EXPECT_EQ(files.iniPath, home.File("config/dosiran-redi/dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, home.File("data/dosiran-redi/"));
  // For() creates both folders as well as computing their paths.
  EXPECT_TRUE(std::filesystem::is_directory(home.File("config/dosiran-redi")));
  EXPECT_TRUE(std::filesystem::is_directory(home.File("data/dosiran-redi")));

  // Relative XDG values do not count; the home folder's defaults do.
  environment.Set("XDG_CONFIG_HOME", "relative");
  // An empty XDG value falls back to the home defaults just as a relative one does.
  environment.Set("XDG_DATA_HOME", "");
  environment.Set("HOME", home.Path());
  files = ProgramFiles::For("/nonexistent/bin/dosiran-redi");
  EXPECT_EQ(files.iniPath, home.File(".config/dosiran-redi/dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, home.File(".local/share/dosiran-redi/"));
}

TEST(ProgramFiles, TheStoredLanguageIsOneTwoOrThreeAndEnglishOtherwise) {
  const std::pair<const char*, int32_t> cases[] = {
      {"[Form]\nSprache=1\n", 1},      {"[Form]\r\nSprache=3\r\n", 3}, {"[form]\nsprache = 1 \n", 1},
      {"[Form]\nSprache=2\n", 2},      {"[Form]\nSprache=0\n", 2},     {"[Form]\nSprache=4\n", 2},
      {"[Form]\nSprache=-3\n", 2},     {"[Form]\nSprache=\n", 2},      {"[Form]\nSprache=abc\n", 2},
      {"[Other]\nSprache=1\n", 2},     {"", 2},
  };
  TempFolder folder;
  ProgramFiles files = ProgramFiles::For(folder.File("dosiran-redi"));
  // A missing file reads as 2, the same as a value outside 1 to 3, a non-number or a missing
  // [Form] section.
  EXPECT_EQ(files.StoredLanguage(), 2) << "no file";
  for (const auto& [text, language] : cases) {
    // Each case overwrites the whole file, so an earlier case cannot affect the next.
    WriteText(files.iniPath, text);
    EXPECT_EQ(files.StoredLanguage(), language) << text;
  }
}

TEST(ProgramFiles, StoringTheLanguageKeepsTheRestOfTheFile) {
  TempFolder folder;
  ProgramFiles files = ProgramFiles::For(folder.File("dosiran-redi"));
  // Storing into a missing file creates it, and the value reads back.
  ASSERT_TRUE(files.StoreLanguage(3));
  EXPECT_EQ(files.StoredLanguage(), 3);
  WriteText(files.iniPath, "; user notes\r\n[Form]\r\nSprache=3\r\nLeft=10\r\n");
  ASSERT_TRUE(files.StoreLanguage(1));
  std::ifstream file(files.iniPath);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Only the Sprache value changes; the comment line, the CRLF line ends and the other keys are
  // written back as they were.
  EXPECT_EQ(text, "; user notes\r\n[Form]\r\nSprache=1\r\nLeft=10\r\n");
  // This object is built directly rather than through For(), so no folder is created and the write
  // has to fail.
  ProgramFiles unwritable{"/nonexistent/dosiran-redi.INI", "/tmp/"};
  EXPECT_FALSE(unwritable.StoreLanguage(1));
}

}  // namespace
}  // namespace dosiran
