// Temporary files and their leftovers across processes: a file is removed
// only once no process may still be making it, wherever that process runs.
#include "platform/NewFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;
using testing::WriteText;

// A process id that no process has any more: a child's, once it has ended.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// A child process that makes a temporary file as a recording does and holds
// between making and moving it to its name until Go(). Its file carries the
// process id `shownPid` (one that means nothing here, as the id of a process
// in another PID namespace or on another host sharing the folder), with a
// journal beside it. Moved() tells whether the move worked.
class HeldMaker {
 public:
  HeldMaker(const std::string& folder, pid_t shownPid) {
    int made[2], go[2];
    if (pipe(made) != 0 || pipe(go) != 0) return;
    hidden_ = folder + "/.Stem-" + std::to_string(shownPid) + "-x9Tq3ZpL0aBc.new";
    pid_ = fork();
    if (pid_ == 0) {
      close(made[0]);
      close(go[1]);
      int fd = -1;
      const std::string own = CreateTemporaryFile(folder + "/", "Stem", fd);
      char byte = !own.empty() && rename(own.c_str(), hidden_.c_str()) == 0 ? 1 : 0;
      WriteText(hidden_ + "-journal", "the journal of the file being made");
      if (write(made[1], &byte, 1) != 1 || byte == 0) _exit(2);
      while (read(go[0], &byte, 1) > 0) {
      }
      _exit(MoveToNewName(hidden_, folder + "/made") == NewFile::kCreated ? 0 : 1);
    }
    close(made[1]);
    close(go[0]);
    go_ = go[1];
    char byte = 0;
    holding_ = pid_ > 0 && read(made[0], &byte, 1) == 1 && byte == 1;
    close(made[0]);
  }
  ~HeldMaker() { Go(); }

  bool Holding() const { return holding_; }
  const std::string& Hidden() const { return hidden_; }
  // Lets the maker move its file and waits for it: true when that worked.
  bool Go() {
    if (pid_ <= 0) return false;
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Ends the maker as a kill does, with its file not yet moved.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(go_);
    pid_ = 0;
  }

 private:
  std::string hidden_;
  pid_t pid_ = 0;
  int go_ = -1;
  bool holding_ = false;
};

// A temporary file's name has a part nobody can foresee: files at the names
// that a count from 0 would give keep no file from being made, and two files
// of one process differ in it. A file is made with the permissions asked,
// less the umask.
TEST(TemporaryFiles, NamesNobodyCanForesee) {
  TempFolder folder;
  const std::string own = ".Stem-" + std::to_string(getpid()) + "-";
  for (int n = 0; n < 100; ++n) WriteText(folder.File(own + std::to_string(n) + ".new"), "");
  const mode_t umaskBefore = umask(022);
  std::set<std::string> names;
  for (const mode_t mode : {0600, 0666}) {
    int fd = -1;
    const std::string made = CreateTemporaryFile(folder.Path() + "/", "Stem", fd, mode);
    ASSERT_NE(made, "") << std::strerror(errno);
    struct stat info {};
    EXPECT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode & ~022);
    close(fd);
    const std::string name = fs::path(made).filename();
    EXPECT_TRUE(std::regex_match(name, std::regex("\\" + own + "[A-Za-z0-9]{12}\\.new"))) << name;
    names.insert(name);
  }
  umask(umaskBefore);
  EXPECT_EQ(names.size(), 2u);
}

// A file whose process seems gone here but is still being made elsewhere
// stays, with its journal, and its maker moves it to its name; once its
// maker is gone for good (killed, or done), what it left is removed.
TEST(TemporaryFiles, AFileBeingMadeStaysWhereverItsMakerRuns) {
  TempFolder folder;
  const std::string stream = folder.Path() + "/";
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "its maker is killed" : "its maker goes on");
    fs::remove_all(folder.File("made"));
    HeldMaker maker(folder.Path(), GonePid());
    ASSERT_TRUE(maker.Holding());
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(stream, "Stem", {"-journal"}), 0);
    EXPECT_TRUE(fs::exists(maker.Hidden()));
    EXPECT_TRUE(fs::exists(maker.Hidden() + "-journal"));

    if (killed) {
      maker.Kill();
      EXPECT_EQ(RemoveLeftoverTemporaryFiles(stream, "Stem", {"-journal"}), 2);
      EXPECT_FALSE(fs::exists(maker.Hidden()));
    } else {
      EXPECT_TRUE(maker.Go()) << "its file was taken from under it";
      EXPECT_TRUE(fs::exists(folder.File("made")));
      // The journal of a file that has its name now is a leftover.
      EXPECT_EQ(RemoveLeftoverTemporaryFiles(stream, "Stem", {"-journal"}), 1);
    }
    EXPECT_FALSE(fs::exists(maker.Hidden() + "-journal"));
  }
}

}  // namespace
}  // namespace quorvel
