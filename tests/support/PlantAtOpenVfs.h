// PlantAtOpenVfs: another program that is quick about it, putting something
// at a name just before SQLite opens a file there.
//
// While an instance lives it is SQLite's default VFS: it passes every call on
// to the one before it (the unix VFS, or a test VFS such as FullDiskVfs), but
// runs `plant` once, on the opening thread, just before the open of `name`
// (the path as SQLite opens it), or of the first name a predicate picks (a
// name nobody can foresee). Planted() tells whether that open came.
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
  // Plants with `plant` (given the name) just before the open of the first
  // file that `at` picks by its name.
  PlantAtOpenVfs(std::function<bool(const std::string& name)> at, std::function<void(const std::string& name)> plant)
      : at_(std::move(at)), plant_(std::move(plant)) {
    instance = this;
    under_ = sqlite3_vfs_find(nullptr);
    vfs_ = *under_;
    vfs_.zName = "quorvel-plant-at-open";
    vfs_.pNext = nullptr;
    vfs_.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
      if (name && instance->plant_ && instance->at_(name)) std::exchange(instance->plant_, nullptr)(name);
      return instance->under_->xOpen(instance->under_, name, file, flags, outFlags);
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  PlantAtOpenVfs(const std::string& name, std::function<void()> plant)
      : PlantAtOpenVfs([name](const std::string& opened) { return opened == name; },
                       [plant = std::move(plant)](const std::string&) { plant(); }) {}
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
  std::function<bool(const std::string& name)> at_;
  std::function<void(const std::string& name)> plant_;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* under_ = nullptr;
};

}  // namespace quorvel::testing
