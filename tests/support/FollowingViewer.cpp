/*
 * Stands in as SQLite's default VFS. It copies the unix VFS and replaces only xOpen, so each
 * database open first runs Follow. Follow lists the folder and takes each new ".tts" file: it
 * opens the file read-only and leaves a read transaction open on it, noting how many tables it
 * had. LetGo ends those transactions. Seen() and Held() copy their maps under the same mutex.
 */
#include "tests/support/FollowingViewer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The static xOpen callback has no object, so it reaches the live viewer through this pointer.
FollowingViewer* instance = nullptr;

// This is the error_code form, so a missing or unreadable folder gives an empty set instead of
// throwing.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// A file named only ".tts" is not a stream file; "a.tts" is.
bool IsStreamFile(const std::string& name) { return name.size() > 4 && name.ends_with(".tts"); }

}  // namespace

FollowingViewer::FollowingViewer(std::string folder) : folder_(std::move(folder)) {
  if (!folder_.ends_with('/')) folder_ += '/';
  before_ = NamesIn(folder_);
  instance = this;
  unix_ = sqlite3_vfs_find(nullptr);
  // All methods except xOpen stay the unix VFS's own. Registering with 1 makes this VFS the
  // default.
  vfs_ = *unix_;
  vfs_.zName = "quorvel-following-viewer";
  vfs_.pNext = nullptr;
  vfs_.xOpen = &FollowingViewer::Open;
  sqlite3_vfs_register(&vfs_, 1);
}

FollowingViewer::~FollowingViewer() {
  sqlite3_vfs_unregister(&vfs_);
  // Putting the unix VFS back as the default undoes the constructor's change.
  sqlite3_vfs_register(unix_, 1);
  instance = nullptr;
  LetGo();
}

int FollowingViewer::Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  instance->Follow();
  return instance->unix_->xOpen(instance->unix_, name, file, flags, outFlags);
}

void FollowingViewer::Follow() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const std::string& name : NamesIn(folder_)) {
    // Names that were there at the start never enter seen_. seen_ takes each new name before the
    // suffix check, so names with other endings are recorded too, and no file is taken twice.
    if (before_.count(name) || !seen_.insert(name).second || !IsStreamFile(name)) continue;
    const std::string path = folder_ + name;
    sqlite3* reader = nullptr;
    // Its own connection through the unix VFS, as another program has.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, unix_->zName), SQLITE_OK) << path;
    readers_.push_back(reader);
    int tables = -1;
    // The SELECT reads the schema, which starts the read transaction that BEGIN left open. tables
    // stays -1 if no row comes back.
    sqlite3_exec(
        reader, "BEGIN; SELECT count(*) FROM sqlite_master WHERE type = 'table';",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::stoi(values[0]);
          return 0;
        },
        &tables, nullptr);
    held_[path] = tables;
  }
}

std::map<std::string, int> FollowingViewer::Held() {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_;
}

std::set<std::string> FollowingViewer::Seen() {
  std::lock_guard<std::mutex> guard(mutex_);
  return seen_;
}

void FollowingViewer::LetGo() {
  std::lock_guard<std::mutex> guard(mutex_);
  for (sqlite3* reader : readers_) {
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
  }
  // held_ and seen_ are kept, so files taken earlier are not taken again.
  readers_.clear();
}

}  // namespace quorvel::testing
