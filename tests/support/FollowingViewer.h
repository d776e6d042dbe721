// FollowingViewer: another program that follows a stream folder, as a viewer
// that watches the folder does: each new ".tts" file that appears there is
// opened and held in a read transaction at once, before the library can do
// anything more with it.
//
// While an instance lives it is SQLite's default VFS (passing every call to
// the unix VFS): each time the library opens a database, the viewer first
// looks into the folder and takes every new stream file there, which is as
// soon as the library could notice. Files in the folder when it starts are
// not new. It notes what each file held when it took it (the number of
// tables), and every name that appeared in the folder, whatever it ends in.
//
// One instance at a time; any thread (its own lock).
#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quorvel::testing {

class FollowingViewer {
 public:
  explicit FollowingViewer(std::string folder);
  ~FollowingViewer();
  FollowingViewer(const FollowingViewer&) = delete;
  FollowingViewer& operator=(const FollowingViewer&) = delete;

  // The stream files it holds (full paths) and the tables each had when it
  // was taken.
  std::map<std::string, int> Held();
  // Every name that appeared in the folder while it followed it.
  std::set<std::string> Seen();
  // Ends the read transactions; the viewer follows on.
  void LetGo();

 private:
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
  void Follow();

  std::string folder_;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* unix_ = nullptr;
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::set<std::string> before_;
  std::map<std::string, int> held_;
  std::vector<sqlite3*> readers_;
};

}  // namespace quorvel::testing
