// TheirFile: a file of another user, to put where a file of ours is opened
// (an output folder that users share, as /var/tmp is).
//
// The file is made elsewhere with the given bytes, given to kOtherUser,
// writable by all, and kept open for reading by its owner, so that what
// anyone writes into it there can be seen; PutAt moves it to its place.
// The tests run as root, which may give a file away.
//
// Made and used on the test's thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/TempFolder.h"

namespace quorvel::testing {

// The user that another user's files belong to in these tests.
inline constexpr uid_t kOtherUser = 65534;

class TheirFile {
 public:
  TheirFile(const std::string& staged, const std::string& bytes) : staged_(staged), bytes_(bytes) {
    WriteText(staged_, bytes_);
    EXPECT_EQ(chown(staged_.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
    EXPECT_EQ(chmod(staged_.c_str(), 0666), 0);
    reader_ = open(staged_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
  }
  ~TheirFile() { close(reader_); }
  TheirFile(const TheirFile&) = delete;
  TheirFile& operator=(const TheirFile&) = delete;

  void PutAt(const std::string& path) {
    path_ = path;
    ASSERT_EQ(rename(staged_.c_str(), path.c_str()), 0) << std::strerror(errno);
  }
  // Still theirs under its name, as they made it, and nothing else read
  // through their descriptor either (a name taken from them keeps what was
  // written into it there).
  void ExpectUntouched() const {
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
      EXPECT_EQ(info.st_uid, kOtherUser);
      EXPECT_EQ(info.st_nlink, 1u);
      const std::string named = ReadText(path_);
      EXPECT_TRUE(named == bytes_) << "their file holds " << named.size() << " bytes of " << bytes_.size();
    } else {
      ADD_FAILURE() << "their file was removed";
    }
    std::string read;
    char buffer[4096];
    for (ssize_t n; (n = pread(reader_, buffer, sizeof buffer, static_cast<off_t>(read.size()))) > 0;) {
      read.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(read == bytes_) << "their descriptor reads " << read.size() << " bytes of " << bytes_.size();
  }

 private:
  std::string staged_;
  std::string bytes_;
  std::string path_;
  int reader_ = -1;
};

}  // namespace quorvel::testing
