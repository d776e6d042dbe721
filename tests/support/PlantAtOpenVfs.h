// PlantAtOpenVfs: another program that is quick about it, putting something
// at a name just before SQLite opens a file there.
//
// While an instance lives it is SQLite's default VFS: it passes every call on
// to the one before it (the unix VFS, or a test VFS such as FullDiskVfs), but
// runs `plant` once, on the opening thread, just before the open of `name`
// (the path as SQLite opens it). Planted() tells whether that open came.
//
// One instance at a time; made and destroyed on the test's thread.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>

namespace quorvel::testing {

class PlantAtOpenVfs {
 public:
  PlantAtOpenVfs(std::string name, std::function<void()> plant) : name_(std::move(name)), plant_(std::move(plant)) {
    instance = this;
    under_ = sqlite3_vfs_find(nullptr);
    vfs_ = *under_;
    vfs_.zName = "quorvel-plant-at-open";
    vfs_.pNext = nullptr;
    vfs_.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
      if (name && instance->plant_ && instance->name_ == name) std::exchange(instance->plant_, nullptr)();
      return instance->under_->xOpen(instance->under_, name, file, flags, outFlags);
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~PlantAtOpenVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(under_, 1);
    instance = nullptr;
  }
  PlantAtOpenVfs(const PlantAtOpenVfs&) = delete;
  PlantAtOpenVfs& operator=(const PlantAtOpenVfs&) = delete;

  bool Planted() const { return !plant_; }

 private:
  static inline PlantAtOpenVfs* instance = nullptr;
  std::string name_;
  std::function<void()> plant_;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* under_ = nullptr;
};

}  // namespace quorvel::testing
