// Where the program keeps its INI file and the library's output, and how
// the stored language is read and written.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>

#include "operator/windows/ProgramFiles.h"
#include "tests/support/TempFolder.h"

namespace dosiran {
namespace {

using quorvel::testing::TempFolder;
using quorvel::testing::WriteText;

// Sets environment variables for one test and puts them back.
class Environment {
 public:
  void Set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first, it->second->c_str(), 1);
      else
        unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The user's private group (named as the user, no other member), if any.
std::optional<gid_t> PrivateGroup() {
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr) return std::nullopt;
  const group* entry = getgrgid(user->pw_gid);
  if (entry == nullptr || std::string(entry->gr_name) != user->pw_name) return std::nullopt;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (std::string(*member) != user->pw_name) return std::nullopt;
  }
  return user->pw_gid;
}

// A group the folder can be given that is not the user's private group.
std::optional<gid_t> SharedGroup() {
  if (geteuid() == 0) return 65534;  // any number will do for root
  gid_t groups[64];
  int count = getgroups(64, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] != PrivateGroup()) return groups[i];
  }
  return std::nullopt;
}

// Each kind of program folder, and whether the program keeps its files
// beside it or in the user's XDG folders. Root runs these too: ownership
// and write access alone do not tell root's build tree from /usr/bin.
TEST(ProgramFiles, OnlyTheUsersOwnCopyKeepsItsFilesBesideIt) {
  TempFolder home;
  Environment environment;
  environment.Set("XDG_CONFIG_HOME", home.File("config"));
  environment.Set("XDG_DATA_HOME", home.File("data"));
  const std::string xdgIni = home.File("config/dosiran-redi/dosiran-redi.INI");
  const std::string xdgOutput = home.File("data/dosiran-redi/");
  TempFolder root;
  const std::string install = root.File("prefix/bin");  // a prefix the user owns, as with ~/.local
  std::filesystem::create_directories(install);

  // Makes root/<name> with the mode and group given; false when the user
  // cannot make such a folder.
  auto make = [&](const std::string& name, mode_t mode, std::optional<gid_t> group) {
    std::string folder = root.File(name);
    std::filesystem::create_directory(folder);
    if (group && chown(folder.c_str(), static_cast<uid_t>(-1), *group) != 0) return false;
    return chmod(folder.c_str(), mode) == 0;
  };
  const std::optional<gid_t> noGroup;
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> folder;  // nullopt: cannot be made by this user
    bool beside;
  };
  const Case cases[] = {
      {"own folder", [&] { return make("own", 0700, noGroup) ? root.File("own") : ""; }, true},
      {"own folder others can read", [&] { return make("readable", 0755, noGroup) ? root.File("readable") : ""; },
       true},
      {"own folder, the user's private group may write",
       [&]() -> std::optional<std::string> {
         if (!PrivateGroup()) return std::nullopt;
         return make("private-group", 0775, PrivateGroup()) ? root.File("private-group") : "";
       },
       true},
      {"a link to an own folder",
       [&] {
         make("target", 0755, noGroup);
         std::filesystem::create_directory_symlink(root.File("target"), root.File("link"));
         return root.File("link");
       },
       true},
      {"own folder, a shared group may write",
       [&]() -> std::optional<std::string> {
         if (!SharedGroup()) return std::nullopt;
         return make("shared-group", 0775, SharedGroup()) ? root.File("shared-group") : "";
       },
       false},
      {"own folder all may write", [&] { return make("world", 0777, noGroup) ? root.File("world") : ""; }, false},
      {"sticky folder all may write, as /tmp",
       [&] { return make("sticky", 01777, noGroup) ? root.File("sticky") : ""; }, false},
      {"own folder the user made read-only",
       [&] { return make("read-only", 0555, noGroup) ? root.File("read-only") : ""; }, false},
      {"another user's folder",
       [&]() -> std::optional<std::string> {
         if (geteuid() != 0) return std::string("/");  // root's
         make("other", 0755, noGroup);
         return chown(root.File("other").c_str(), 65534, 65534) == 0 ? root.File("other") : "";
       },
       false},
      {"the install prefix's program folder", [&] { return install; }, false},
      {"a link to the install prefix's program folder",
       [&] {
         std::filesystem::create_directory_symlink(install, root.File("prefix-link"));
         return root.File("prefix-link");
       },
       false},
      {"the system's program folder", [&] { return std::string("/usr/bin"); }, false},
      {"the local system's program folder", [&] { return std::string("/usr/local/bin"); }, false},
      {"a folder that does not exist", [&] { return root.File("missing"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> folder = c.folder();
    if (!folder) {
      std::cout << "not made by this user: " << c.name << "\n";
      continue;
    }
    ASSERT_FALSE(folder->empty());
    ProgramFiles files = ProgramFiles::For(*folder + "/dosiran-redi", install);
    EXPECT_EQ(files.iniPath, c.beside ? *folder + "/dosiran-redi.INI" : xdgIni);
    EXPECT_EQ(files.outputFolder, c.beside ? *folder + "/" : xdgOutput);
  }
}

// The program installed by the build, run from its configured prefix.
TEST(ProgramFiles, AnInstalledProgramNeverWritesIntoItsFolder) {
  TempFolder home;
  Environment environment;
  environment.Set("XDG_CONFIG_HOME", home.File("config"));
  environment.Set("XDG_DATA_HOME", home.File("data"));
  ProgramFiles files = ProgramFiles::For(ProgramFiles::InstallFolder() + "/dosiran-redi");
  EXPECT_EQ(files.iniPath, home.File("config/dosiran-redi/dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, home.File("data/dosiran-redi/"));
}

TEST(ProgramFiles, AProgramInAWritableFolderKeepsEverythingBesideIt) {
  TempFolder folder;
  ProgramFiles files = ProgramFiles::For(folder.File("dosiran-redi"));
  EXPECT_EQ(files.iniPath, folder.File("dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, folder.Path() + "/");
}

TEST(ProgramFiles, AnInstalledProgramUsesTheUsersXdgFolders) {
  TempFolder home;
  Environment environment;
  environment.Set("XDG_CONFIG_HOME", home.File("config"));
  environment.Set("XDG_DATA_HOME", home.File("data"));
  // A folder that cannot be written, whoever runs the test.
  ProgramFiles files = ProgramFiles::For("/nonexistent/bin/dosiran-redi");
  EXPECT_EQ(files.iniPath, home.File("config/dosiran-redi/dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, home.File("data/dosiran-redi/"));
  EXPECT_TRUE(std::filesystem::is_directory(home.File("config/dosiran-redi")));
  EXPECT_TRUE(std::filesystem::is_directory(home.File("data/dosiran-redi")));

  // Relative XDG values do not count; the home folder's defaults do.
  environment.Set("XDG_CONFIG_HOME", "relative");
  environment.Set("XDG_DATA_HOME", "");
  environment.Set("HOME", home.Path());
  files = ProgramFiles::For("/nonexistent/bin/dosiran-redi");
  EXPECT_EQ(files.iniPath, home.File(".config/dosiran-redi/dosiran-redi.INI"));
  EXPECT_EQ(files.outputFolder, home.File(".local/share/dosiran-redi/"));
}

TEST(ProgramFiles, TheStoredLanguageIsOneTwoOrThreeAndEnglishOtherwise) {
  const std::pair<const char*, int32_t> cases[] = {
      {"[Form]\nSprache=1\n", 1},
      {"[Form]\r\nSprache=3\r\n", 3},
      {"[form]\nsprache = 1 \n", 1},
      {"[Form]\nSprache=2\n", 2},
      {"[Form]\nSprache=0\n", 2},
      {"[Form]\nSprache=4\n", 2},
      {"[Form]\nSprache=-3\n", 2},
      {"[Form]\nSprache=\n", 2},
      {"[Form]\nSprache=abc\n", 2},
      {"[Other]\nSprache=1\n", 2},
      {"", 2},
  };
  TempFolder folder;
  ProgramFiles files = ProgramFiles::For(folder.File("dosiran-redi"));
  EXPECT_EQ(files.StoredLanguage(), 2) << "no file";
  for (const auto& [text, language] : cases) {
    WriteText(files.iniPath, text);
    EXPECT_EQ(files.StoredLanguage(), language) << text;
  }
}

TEST(ProgramFiles, StoringTheLanguageKeepsTheRestOfTheFile) {
  TempFolder folder;
  ProgramFiles files = ProgramFiles::For(folder.File("dosiran-redi"));
  ASSERT_TRUE(files.StoreLanguage(3));
  EXPECT_EQ(files.StoredLanguage(), 3);
  WriteText(files.iniPath, "; user notes\r\n[Form]\r\nSprache=3\r\nLeft=10\r\n");
  ASSERT_TRUE(files.StoreLanguage(1));
  std::ifstream file(files.iniPath);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "; user notes\r\n[Form]\r\nSprache=1\r\nLeft=10\r\n");
  ProgramFiles unwritable{"/nonexistent/dosiran-redi.INI", "/tmp/"};
  EXPECT_FALSE(unwritable.StoreLanguage(1));
}

}  // namespace
}  // namespace dosiran
