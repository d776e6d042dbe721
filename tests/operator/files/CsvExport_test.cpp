// The CSV export's file: value format with either decimal separator, the
// two kinds of rows, files that cannot be opened or written, what is at the
// export's name before (it stays as it was until the export is whole), and
// the file being written: nobody else's to open, under a name nobody can
// take before it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "operator/files/CsvExport.h"
#include "platform/OutsideFile.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace dosiran::testing {
namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(CsvValue, SixDecimalsAndASignedExponentOfAtLeastTwoDigits) {
  struct Case {
    float value;
    char separator;
    const char* text;
  };
  const Case cases[] = {
      {0.00123f, '.', "1.230000E-03"},
      {0.00123f, ',', "1,230000E-03"},
      {0.0f, '.', "0.000000E+00"},
      {-2.5e10f, '.', "-2.500000E+10"},
      {1.5f, ',', "1,500000E+00"},
      {FLT_MAX, '.', "3.402823E+38"},
      {1e-40f, '.', "9.999946E-41"},  // below the normal range
      {NAN, '.', "NAN"},
      {INFINITY, '.', "INF"},
      {-INFINITY, ',', "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvValue(c.value, c.separator), c.text) << c.value;
}

class CsvFile : public ::testing::Test {
 protected:
  std::string Path(const char* name = "export.csv") const { return folder_.File(name); }
  // A new folder for the next case of a table.
  std::string CaseFolder() {
    const std::string folder = folder_.File("case" + std::to_string(cases_++));
    EXPECT_TRUE(std::filesystem::create_directory(folder));
    return folder;
  }

  quorvel::testing::TempFolder folder_;
  int cases_ = 0;
};

TEST_F(CsvFile, WritesTheHeaderAndBothKindsOfRowsReplacingAnOldFile) {
  std::ofstream(Path()) << "an older export that is longer than the new one\n";
  CsvExport csv(',');
  ASSERT_TRUE(csv.Open(Path())) << csv.Error();
  csv.StreamRow(1, 0.00123f, 1000);
  const uint8_t record[10] = {0x15, 0x00, 0x00, 0x00, 0xC0, 0x3F, 0xE8, 0x03, 0x00, 0x00};
  csv.LogRow(5, 2, "Float+Time", 21, 1.5f, 1000, record, sizeof record);
  ASSERT_TRUE(csv.Close()) << csv.Error();
  EXPECT_EQ(Read(Path()),
            "Block;Index;Type;Object;Value;Value;Hex;\n"
            "0;1;Float+Time;21;1,230000E-03 ; 1000; ;\n"
            "5;2;Float+Time;21;1,500000E+00 ; 1000; 15 00 00 00 C0 3F E8 03 00 00 ;\n");
}

// A file that could not be written whole is not left behind.
TEST_F(CsvFile, AFileThatCannotBeOpenedOrWrittenSaysWhy) {
  CsvExport folder('.');
  EXPECT_FALSE(folder.Open(folder_.Path()));
  EXPECT_EQ(folder.Error(), EISDIR);
  CsvExport missing('.');
  EXPECT_FALSE(missing.Open(Path("no/such/folder.csv")));
  EXPECT_EQ(missing.Error(), ENOENT);
  EXPECT_EQ(folder.ErrorFolder(), "") << "the name's own error";
  EXPECT_EQ(missing.ErrorFolder(), Path("no/such")) << "the folder takes no new file";
  // A file that may not grow past 100 bytes: the rows beyond fail.
  quorvel::testing::FileSizeLimit limit;
  limit.Set(100);
  CsvExport full('.');
  const bool opened = full.Open(Path("full.csv"));  // the header waits in the buffer
  for (int32_t i = 1; i <= 1000; ++i) full.StreamRow(i, 1.0f, 0);
  const bool closed = full.Close();
  limit.Lift();
  EXPECT_TRUE(opened);
  EXPECT_FALSE(closed);
  EXPECT_EQ(full.Error(), EFBIG);
  EXPECT_EQ(full.ErrorFolder(), "");
  EXPECT_FALSE(std::filesystem::exists(Path("full.csv"))) << "a partial export was left";
}

// The export writes a regular file only, and never through a link: what a
// pipe, a device or a link stands for is left alone, and a pipe is refused
// at once instead of waiting for a reader.
TEST_F(CsvFile, WritesNothingButARegularFile) {
  quorvel::testing::PlantedPipe pipe(Path("pipe.csv"));
  quorvel::testing::WriteText(Path("kept.txt"), "kept");
  std::filesystem::create_symlink(Path("kept.txt"), Path("link.csv"));
  std::filesystem::create_symlink(Path("made.txt"), Path("dangling.csv"));
  for (const std::string& path : {pipe.Path(), std::string("/dev/null"), Path("link.csv"), Path("dangling.csv")}) {
    SCOPED_TRACE(path);
    CsvExport csv('.');
    EXPECT_FALSE(csv.Open(path));
    EXPECT_EQ(csv.Error(), quorvel::kNotARegularFile);
    csv.StreamRow(1, 1.0f, 0);
    EXPECT_FALSE(csv.Close());
  }
  EXPECT_FALSE(pipe.Released()) << "the open waited for the pipe's reader";
  EXPECT_EQ(Read(Path("kept.txt")), "kept");
  EXPECT_FALSE(std::filesystem::exists(Path("made.txt")));
}

// ---- what is at the export's name ----

constexpr uid_t kOtherUser = 65534;
// A user who is neither this process's nor the other user.
constexpr uid_t kAnotherExporter = 65533;
constexpr const char* kEarlier = "Block;Index;Type;Object;Value;Value;Hex;\n0;1;Float+Time;21;5.000000E+00 ; 7; ;\n";
// An export of one flow value, 1.0 at 0.
constexpr const char* kOneRow = "Block;Index;Type;Object;Value;Value;Hex;\n0;1;Float+Time;21;1.000000E+00 ; 0; ;\n";
// More rows than the file system takes at once, as a long export has.
constexpr int32_t kRows = 70001;

std::string NewExport() {
  std::string text = "Block;Index;Type;Object;Value;Value;Hex;\n";
  for (int32_t i = 1; i <= kRows; ++i) text += "0;" + std::to_string(i) + ";Float+Time;21;1.000000E+00 ; 0; ;\n";
  return text;
}

// How an export runs, in a process of its own: as which user, with which
// limit of a file's size (a disk that is full), and whether it is killed
// once it has written `killedAfter` rows.
struct Writer {
  uid_t user = 0;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  int32_t killedAfter = 0;
};
constexpr int kKilled = -1000;

// Runs the export of kRows rows into `target` as `writer` says; Close()'s
// error (0 when it was written whole), or kKilled.
int RunExport(const std::string& target, const Writer& writer) {
  int report[2];
  if (pipe(report) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (writer.user != 0 && (setgroups(0, nullptr) != 0 || setresgid(writer.user, writer.user, writer.user) != 0 ||
                             setresuid(writer.user, writer.user, writer.user) != 0)) {
      _exit(2);
    }
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{writer.fileSizeLimit, writer.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    CsvExport csv('.');
    csv.Open(target);
    for (int32_t i = 1; i <= kRows; ++i) {
      csv.StreamRow(i, 1.0f, 0);
      if (i == writer.killedAfter) {
        const int error = kKilled;
        if (write(report[1], &error, sizeof error) != sizeof error) _exit(4);
        for (;;) pause();
      }
    }
    const int error = csv.Close() ? 0 : csv.Error();
    _exit(write(report[1], &error, sizeof error) == sizeof error ? 0 : 4);
  }
  close(report[1]);
  int error = -1;
  if (read(report[0], &error, sizeof error) != sizeof error) ADD_FAILURE() << "the export reported nothing";
  close(report[0]);
  if (error == kKilled) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return error;
}

// A text as the checks show it: a long one by its size, its count of lines
// and its last line, which tell a torn one.
std::string Shown(const std::string& text) {
  if (text.size() <= 200) return text;
  const size_t lastLine = text.rfind('\n', text.size() - 2);
  return std::to_string(text.size()) + " bytes in " + std::to_string(std::count(text.begin(), text.end(), '\n')) +
         " lines ending in " + text.substr(lastLine + 1);
}

// A file as the export's checks see it: its text, owner and permissions.
using FileState = std::tuple<std::string, uid_t, mode_t>;
FileState StateOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {"(missing)", 0, 0};
  return {Shown(Read(path)), info.st_uid, info.st_mode & 07777};
}
// Every file in `folder` but `except`.
std::map<std::string, FileState> StatesIn(const std::string& folder, const std::string& except) {
  std::map<std::string, FileState> states;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != except) states[entry.path().filename()] = StateOf(entry.path());
  }
  return states;
}

void Own(const std::string& path, uid_t user, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), user, user), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The export is written beside the file at its name, which it replaces only
// once it is whole: until then, and when it fails, that file stays as it
// was, whatever it is (an earlier export, a second name of one, another
// user's file), and no other name of it ever receives the export. The file
// that takes the name is of the exporting user: with the permissions of
// the earlier export it replaces, when that was the user's own, else a new
// file's. What a killed export leaves is removed by the next one.
TEST_F(CsvFile, TheFileAtTheNameStaysAsItWasUntilTheExportIsWhole) {
  const mode_t umaskBefore = umask(022);
  // Other users reach the cases' folders.
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
  const std::string written = NewExport();
  struct Case {
    const char* what;
    std::function<void(const std::string& folder, const std::string& target)> place;
    Writer writer;
    int error;  // Close()'s
    bool replaced;
    uid_t owner;  // the target's afterwards
    mode_t mode;
  };
  const auto earlier = [](const std::string&, const std::string& target) {
    quorvel::testing::WriteText(target, kEarlier);
    Own(target, 0, 0644);
  };
  const Case cases[] = {
      {"killed in the middle", earlier, {.killedAfter = kRows / 2}, kKilled, false, 0, 0644},
      {"on a full disk", earlier, {.fileSizeLimit = 64 * 1024}, EFBIG, false, 0, 0644},
      {"a second name of the earlier export",
       [&](const std::string& folder, const std::string& target) {
         earlier(folder, target);
         std::filesystem::create_hard_link(target, folder + "/other.csv");
       },
       {},
       0,
       true,
       0,
       0644},
      {"an earlier export kept from other users",
       [&](const std::string& folder, const std::string& target) {
         earlier(folder, target);
         Own(target, 0, 0600);
       },
       {},
       0,
       true,
       0,
       0600},
      {"another user's file open to all, with a second name of theirs",
       [](const std::string& folder, const std::string& target) {
         quorvel::testing::WriteText(target, kEarlier);
         Own(target, kOtherUser, 0666);
         std::filesystem::create_hard_link(target, folder + "/theirs.csv");
       },
       {},
       0,
       true,
       0,
       0644},
      {"another user's file open to all in a shared folder",
       [](const std::string& folder, const std::string& target) {
         ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
         quorvel::testing::WriteText(target, kEarlier);
         Own(target, kOtherUser, 0666);
       },
       {.user = kAnotherExporter},
       EPERM,
       false,
       kOtherUser,
       0666},
      {"an export of the user's own that they may not write",
       [](const std::string& folder, const std::string& target) {
         ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
         quorvel::testing::WriteText(target, kEarlier);
         Own(target, kAnotherExporter, 0444);
       },
       {.user = kAnotherExporter},
       EACCES,
       false,
       kAnotherExporter,
       0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = CaseFolder();
    const std::string target = folder + "/export.csv";
    c.place(folder, target);
    const auto others = StatesIn(folder, "export.csv");

    EXPECT_EQ(RunExport(target, c.writer), c.error);
    EXPECT_EQ(StateOf(target), FileState(Shown(c.replaced ? written : kEarlier), c.owner, c.mode));
    // What a killed export left is a hidden file of its own beside it.
    std::set<std::string> left;
    for (const auto& [name, state] : StatesIn(folder, "export.csv")) {
      if (!others.contains(name)) left.insert(name);
    }
    EXPECT_EQ(left.size(), c.error == kKilled ? 1u : 0u);
    for (const std::string& name : left) EXPECT_EQ(name[0], '.') << name;

    CsvExport next('.');
    ASSERT_TRUE(next.Open(folder + "/next.csv")) << next.Error();
    EXPECT_TRUE(next.Close()) << next.Error();
    std::filesystem::remove(folder + "/next.csv");
    EXPECT_EQ(StatesIn(folder, "export.csv"), others) << "other files changed, or leftovers stayed";
  }
  umask(umaskBefore);
}

// ---- the file being written ----

// An entry of a POSIX access list as the kernel keeps it in a file's
// extended attributes: whose permissions (the tag), the permissions as three
// bits, and the user's or group's id for a named one.
struct AccessEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id = UINT32_MAX;
};
constexpr uint16_t kOwnerEntry = 0x01;
constexpr uint16_t kUserEntry = 0x02;
constexpr uint16_t kGroupOwnerEntry = 0x04;
constexpr uint16_t kGroupEntry = 0x08;
constexpr uint16_t kMaskEntry = 0x10;
constexpr uint16_t kOthersEntry = 0x20;
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultAccessList = "system.posix_acl_default";

// Gives `path` the access list `entries` (in the kernel's order: by tag,
// then id) as `attribute`, its own or, of a folder, the default one that
// files made there take instead of the umask.
void SetAccessList(const std::string& path, const char* attribute, const std::vector<AccessEntry>& entries) {
  std::string list(sizeof(uint32_t) + entries.size() * sizeof(AccessEntry), '\0');
  const uint32_t version = 2;
  std::memcpy(list.data(), &version, sizeof version);
  std::memcpy(list.data() + sizeof version, entries.data(), entries.size() * sizeof(AccessEntry));
  ASSERT_EQ(setxattr(path.c_str(), attribute, list.data(), list.size(), 0), 0) << std::strerror(errno);
}

// Who may open the file at `path`: its owner, group and permissions, then
// its access list as getfacl writes it, when it has one:
// "0:0 0644 user::rw-,user:65534:---,group::r--,mask::r--,other::r--".
std::string AccessOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "(missing)";
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", info.st_uid, info.st_gid, info.st_mode & 07777);
  std::string shown = text;
  char list[4096];
  const ssize_t size = lgetxattr(path.c_str(), kAccessList, list, sizeof list);
  if (size < 0) return errno == ENODATA ? shown : shown + " (" + std::strerror(errno) + ")";
  const std::map<uint16_t, std::string> names = {{kOwnerEntry, "user"},       {kUserEntry, "user"},
                                                 {kGroupOwnerEntry, "group"}, {kGroupEntry, "group"},
                                                 {kMaskEntry, "mask"},        {kOthersEntry, "other"}};
  for (size_t at = sizeof(uint32_t); at + sizeof(AccessEntry) <= static_cast<size_t>(size); at += sizeof(AccessEntry)) {
    AccessEntry entry{};
    std::memcpy(&entry, list + at, sizeof entry);
    shown += at == sizeof(uint32_t) ? " " : ",";
    shown += (names.contains(entry.tag) ? names.at(entry.tag) : "?") + ":";
    if (entry.tag == kUserEntry || entry.tag == kGroupEntry) shown += std::to_string(entry.id);
    shown += ":";
    shown += entry.permissions & 4 ? 'r' : '-';
    shown += entry.permissions & 2 ? 'w' : '-';
    shown += entry.permissions & 1 ? 'x' : '-';
  }
  return shown;
}

// Who may open a file that this process makes new in `folder` (under the
// umask in force, or the folder's default access list): of one made so.
std::string AccessOfANewFile(const std::string& folder) {
  const std::string probe = folder + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  close(fd);
  const std::string access = AccessOf(probe);
  unlink(probe.c_str());
  return access;
}

// Another user who opens the export's file the moment it appears reads what
// is written into it through that descriptor, whatever permissions it is
// given later. So the file has none for others from its first moment, its
// creation, and has those it keeps before any line is in it: who may open
// the earlier export, when that was this user's (its group and access list
// too: nobody it kept out comes in), else who may open a new file there,
// which the umask, or a default access list of the folder, decides. Where
// the earlier export's group is not this user's to give, the file's group
// gets no more than the earlier export gave every group and others.
TEST_F(CsvFile, TheFileBeingWrittenIsThisUsersAloneFromItsFirstMoment) {
  // Other users reach the cases' folders.
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
  static constexpr const char* kANewFiles = "a new file's";
  static constexpr const char* kTheEarlierExports = "the earlier export's";
  struct Case {
    const char* what;
    mode_t umask;
    std::function<void(const std::string& folder, const std::string& target)> place;
    // The file's afterwards, and while it is written: kANewFiles,
    // kTheEarlierExports, or as AccessOf shows it.
    const char* access;
    uid_t user = 0;  // who exports
  };
  const auto earlier = [](uid_t user, gid_t group, mode_t mode) {
    return [=](const std::string&, const std::string& target) {
      quorvel::testing::WriteText(target, kEarlier);
      ASSERT_EQ(chown(target.c_str(), user, group), 0);
      ASSERT_EQ(chmod(target.c_str(), mode), 0);
    };
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  // An earlier export of the user kAnotherExporter, of a group the user is
  // not in, in a folder of theirs.
  const auto notTheirGroup = [](mode_t mode, std::vector<AccessEntry> list) {
    return [=](const std::string& folder, const std::string& target) {
      ASSERT_EQ(chown(folder.c_str(), kAnotherExporter, kAnotherExporter), 0);
      quorvel::testing::WriteText(target, kEarlier);
      ASSERT_EQ(chown(target.c_str(), kAnotherExporter, kOtherUser), 0);
      ASSERT_EQ(chmod(target.c_str(), mode), 0);
      if (!list.empty()) SetAccessList(target, kAccessList, list);
    };
  };
  const Case cases[] = {
      {"nothing at the name", 022, nothing, kANewFiles},
      {"nothing at the name, a umask that keeps others out", 077, nothing, kANewFiles},
      {"an earlier export kept from other users", 022, earlier(0, 0, 0600), kTheEarlierExports},
      {"an earlier export the group may read", 022, earlier(0, 0, 0640), kTheEarlierExports},
      {"an earlier export open to all", 077, earlier(0, 0, 0644), kTheEarlierExports},
      {"another user's file", 022, earlier(kOtherUser, kOtherUser, 0666), kANewFiles},
      {"nothing at the name, in a folder whose default access list keeps others out", 022,
       [](const std::string& folder, const std::string&) {
         SetAccessList(folder, kDefaultAccessList, {{kOwnerEntry, 7}, {kGroupOwnerEntry, 7}, {kOthersEntry, 0}});
       },
       kANewFiles},
      {"an earlier export open to all but one user, whom its access list keeps out", 022,
       [&](const std::string& folder, const std::string& target) {
         earlier(0, 0, 0644)(folder, target);
         SetAccessList(target, kAccessList,
                       {{kOwnerEntry, 6},
                        {kUserEntry, 0, kOtherUser},
                        {kGroupOwnerEntry, 4},
                        {kMaskEntry, 4},
                        {kOthersEntry, 4}});
       },
       kTheEarlierExports},
      {"an earlier export its group may read, in a folder that gives new files another group", 022,
       [&](const std::string& folder, const std::string& target) {
         ASSERT_EQ(chown(folder.c_str(), 0, kOtherUser), 0);
         ASSERT_EQ(chmod(folder.c_str(), 02755), 0);
         earlier(0, 0, 0640)(folder, target);
       },
       kTheEarlierExports},
      {"an earlier export without an access list, in a folder whose default access list lets one user in", 022,
       [&](const std::string& folder, const std::string& target) {
         earlier(0, 0, 0640)(folder, target);
         SetAccessList(folder, kDefaultAccessList,
                       {{kOwnerEntry, 7},
                        {kUserEntry, 6, kOtherUser},
                        {kGroupOwnerEntry, 5},
                        {kMaskEntry, 7},
                        {kOthersEntry, 5}});
       },
       kTheEarlierExports},
      {"an earlier export that a group not the user's may read", 022, notTheirGroup(0640, {}), "65533:65533 0600",
       kAnotherExporter},
      {"an earlier export open to all but the members of one group, of a group not the user's", 022,
       notTheirGroup(0644, {{kOwnerEntry, 6},
                            {kGroupOwnerEntry, 4},
                            {kGroupEntry, 0, kAnotherExporter - 1},
                            {kMaskEntry, 4},
                            {kOthersEntry, 4}}),
       "65533:65533 0644 user::rw-,group::---,group:65532:---,mask::r--,other::r--", kAnotherExporter},
  };
  const std::string written = Shown(NewExport());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = CaseFolder();
    const std::string target = folder + "/export.csv";
    c.place(folder, target);
    const mode_t umaskBefore = umask(c.umask);
    const std::string expected = c.access == kANewFiles           ? AccessOfANewFile(folder)
                                 : c.access == kTheEarlierExports ? AccessOf(target)
                                                                  : c.access;
    std::vector<quorvel::testing::OpenWatch::Open> opened;
    std::string whileWritten;
    int error = -1;
    {
      quorvel::testing::OpenWatch watch(folder);
      if (!watch.Unavailable().empty()) {
        umask(umaskBefore);
        GTEST_SKIP() << "the kernel shows no opens here: " << watch.Unavailable();
      }
      // An export killed while it writes leaves its file as it was then
      // (removed here, so that the next export does not look at it).
      EXPECT_EQ(RunExport(target, {.user = c.user, .killedAfter = kRows / 2}), kKilled);
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".dosiran-redi-export-")) {
          whileWritten = AccessOf(entry.path());
          std::filesystem::remove(entry.path());
        }
      }
      error = RunExport(target, {.user = c.user});
      opened = watch.Opened();
    }
    umask(umaskBefore);
    EXPECT_EQ(error, 0);
    // Opened by its maker only, as it was made; a file without a name (one
    // the export may learn a new file's permissions from) is nobody's to open.
    std::vector<std::string> named;
    for (const auto& open : opened) {
      std::ostringstream seen;
      seen << open.path.substr(open.path.rfind('/') + 1, 21) << "... 0" << std::oct << open.mode;
      if (open.links > 0) named.push_back(seen.str());
    }
    EXPECT_EQ(named, std::vector<std::string>(2, ".dosiran-redi-export-... 0600"));
    EXPECT_EQ(whileWritten, expected);
    EXPECT_EQ(AccessOf(target), expected);
    EXPECT_EQ(Shown(Read(target)), written);
  }
}

// The names an export's file could take are not to be foreseen: another
// user who puts files at the names that this process would have taken,
// counted from its id, in a shared folder keeps no export out, and their
// files stay as they were.
TEST_F(CsvFile, FilesPlantedAtForeseeableNamesKeepNoExportOut) {
  ASSERT_EQ(chmod(folder_.Path().c_str(), 01777), 0);
  for (int n = 0; n < 100; ++n) {
    const std::string planted =
        Path((".dosiran-redi-export-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".new").c_str());
    quorvel::testing::WriteText(planted, "");
    Own(planted, kOtherUser, 0644);
  }
  const auto planted = StatesIn(folder_.Path(), "export.csv");
  CsvExport csv('.');
  ASSERT_TRUE(csv.Open(Path())) << std::strerror(csv.Error());
  csv.StreamRow(1, 1.0f, 0);
  ASSERT_TRUE(csv.Close()) << std::strerror(csv.Error());
  EXPECT_EQ(Read(Path()), kOneRow);
  EXPECT_EQ(StatesIn(folder_.Path(), "export.csv"), planted);
}

}  // namespace
}  // namespace dosiran::testing
