// PlantedThing: what another program puts at a name beside a file the code
// under test writes, in a folder users share: a named pipe, a folder,
// another user's file, a link to nothing, or a file of ours with bytes.
// ExpectAsPlanted() checks that it is still there as it was put, and that
// nobody waited on a pipe. The object removes it when it goes.
//
// Made, checked and destroyed on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TheirFile.h"

namespace quorvel::testing {

enum class Planted { kPipe, kFolder, kTheirFile, kDanglingLink, kOurFile };

class PlantedThing {
 public:
  // Puts `kind` at `at`: another user's file is staged in `elsewhere`, and
  // a link points to a name there that nothing has; the files hold `bytes`.
  PlantedThing(Planted kind, std::string at, const TempFolder& elsewhere, std::string bytes)
      : kind_(kind), at_(std::move(at)), nothing_(elsewhere.File("nothing")), bytes_(std::move(bytes)) {
    namespace fs = std::filesystem;
    switch (kind_) {
      case Planted::kPipe:
        pipe_.emplace(at_, std::chrono::seconds(5));
        break;
      case Planted::kFolder:
        fs::create_directory(at_);
        break;
      case Planted::kTheirFile:
        theirs_.emplace(elsewhere.File("planted"), bytes_);
        theirs_->PutAt(at_);
        break;
      case Planted::kDanglingLink:
        fs::create_symlink(nothing_, at_);
        break;
      case Planted::kOurFile:
        WriteText(at_, bytes_);
        break;
    }
  }
  ~PlantedThing() {
    pipe_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(at_, ignored);
    std::filesystem::remove(nothing_, ignored);
  }
  PlantedThing(const PlantedThing&) = delete;
  PlantedThing& operator=(const PlantedThing&) = delete;

  void ExpectAsPlanted() const {
    namespace fs = std::filesystem;
    switch (kind_) {
      case Planted::kPipe:
        EXPECT_FALSE(pipe_->Released()) << "somebody waited on the pipe at " << at_;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at_))) << at_;
        break;
      case Planted::kFolder:
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(at_))) << at_;
        break;
      case Planted::kTheirFile:
        theirs_->ExpectUntouched();
        break;
      case Planted::kDanglingLink:
        EXPECT_TRUE(fs::is_symlink(at_)) << at_;
        EXPECT_FALSE(fs::exists(fs::symlink_status(nothing_))) << "something was made through the link at " << at_;
        break;
      case Planted::kOurFile:
        EXPECT_EQ(ReadText(at_), bytes_) << at_;
        break;
    }
  }

 private:
  Planted kind_;
  std::string at_;
  std::string nothing_;
  std::string bytes_;
  std::optional<PlantedPipe> pipe_;
  std::optional<TheirFile> theirs_;
};

}  // namespace quorvel::testing
