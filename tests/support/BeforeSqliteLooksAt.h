// BeforeSqliteLooksAt: what another program that watches a folder does in
// the moment between a program's own look at a name and SQLite's: while the
// object lives, `plant` runs once, on the thread where SQLite's unix VFS is
// about to look at `path` (stat(), access(): whether a journal or log is
// there) or to open it (open()), just before it does. So a test puts a file of another user, a named pipe or a
// journal of its making at a name that the code under test has just judged
// free or harmless.
//
// It stands in front of the unix VFS's system calls "stat", "access" and
// "open":
// whatever replaced them before (the program's own VFSs) is called after
// it, and has them back when the object ends. `plant` runs inside SQLite's
// call, so it does plain file work only (renames, mkfifo, chown), no SQLite.
// One object at a time, made and ended while no other thread uses SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace quorvel::testing {

class BeforeSqliteLooksAt {
 public:
  BeforeSqliteLooksAt(std::string path, std::function<void()> plant)
      : path_(std::move(path)), plant_(std::move(plant)) {
    unix_ = sqlite3_vfs_find("unix");
    stat_ = reinterpret_cast<StatCall>(unix_->xGetSystemCall(unix_, "stat"));
    access_ = reinterpret_cast<AccessCall>(unix_->xGetSystemCall(unix_, "access"));
    open_ = reinterpret_cast<OpenCall>(unix_->xGetSystemCall(unix_, "open"));
    instance_ = this;
    const bool set = Replace("stat", &Stat) && Replace("access", &Access) && Replace("open", &Open);
    if (!set) ADD_FAILURE() << "SQLite's system calls could not be replaced";
  }
  ~BeforeSqliteLooksAt() {
    Replace("stat", stat_);
    Replace("access", access_);
    Replace("open", open_);
    instance_ = nullptr;
  }
  BeforeSqliteLooksAt(const BeforeSqliteLooksAt&) = delete;
  BeforeSqliteLooksAt& operator=(const BeforeSqliteLooksAt&) = delete;

  // Whether SQLite came to the name (and `plant` ran).
  bool Planted() const { return planted_; }

 private:
  using StatCall = int (*)(const char*, struct stat*);
  using AccessCall = int (*)(const char*, int);
  using OpenCall = int (*)(const char*, int, int);

  template <typename Call>
  bool Replace(const char* name, Call call) {
    return unix_->xSetSystemCall(unix_, name, reinterpret_cast<sqlite3_syscall_ptr>(call)) == SQLITE_OK;
  }
  static int Stat(const char* path, struct stat* info) {
    instance_->PlantAt(path);
    return instance_->stat_(path, info);
  }
  static int Access(const char* path, int mode) {
    instance_->PlantAt(path);
    return instance_->access_(path, mode);
  }
  static int Open(const char* path, int flags, int mode) {
    instance_->PlantAt(path);
    return instance_->open_(path, flags, mode);
  }
  void PlantAt(const char* path) {
    if (path == nullptr || path_ != path || planted_.exchange(true)) return;
    plant_();
  }

  static inline BeforeSqliteLooksAt* instance_ = nullptr;
  std::string path_;
  std::function<void()> plant_;
  sqlite3_vfs* unix_ = nullptr;
  StatCall stat_ = nullptr;
  AccessCall access_ = nullptr;
  OpenCall open_ = nullptr;
  std::atomic<bool> planted_{false};
};

}  // namespace quorvel::testing
