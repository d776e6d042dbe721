// PrivateCopyFolder: a folder of the program's own below the system's
// temporary folder (TMPDIR, else /tmp), named "dosiran-redi-XXXXXX", that
// holds a private copy of a file while the copy is in use.
//
// The object holds an exclusive lock (flock) on its folder from before
// anything is put into it until the folder is gone. A folder of that name
// that holds something while nobody holds its lock is therefore one whose
// maker ended without removing it (killed, or crashed), wherever that maker
// ran: another PID namespace or another host sharing the folder holds its
// lock all the same. Make() removes such leftovers before it makes its own
// folder, and nothing else: only folders of exactly that name, of the user
// the program runs as, reached without a link, whose lock it gets at once
// and that hold something (an empty one may be a folder whose maker is just
// about to take its lock). Everything is removed relative to the folder it
// locked, never by following a link.
//
// One thread at a time; the folder goes with the object.
#pragma once

#include <string>

namespace dosiran {

class PrivateCopyFolder {
 public:
  PrivateCopyFolder() = default;
  ~PrivateCopyFolder() { Remove(); }
  PrivateCopyFolder(const PrivateCopyFolder&) = delete;
  PrivateCopyFolder& operator=(const PrivateCopyFolder&) = delete;

  // Removes the leftovers in the temporary folder, then makes and locks a
  // new folder; false with the reason in Error().
  bool Make();
  // The folder's absolute path; empty while there is none.
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }
  // Removes the folder with everything in it, then lets go of its lock.
  void Remove();

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

}  // namespace dosiran
