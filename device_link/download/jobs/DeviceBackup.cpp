#include "device_link/download/jobs/DeviceBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/NewFile.h"

namespace quorvel {
namespace {

struct BackupFile {
  std::string suffix;  // the name after the stamp
  std::string bytes;
};

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", b);
    text += pair;
  }
  return text;
}

std::string Stamp(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// Writes one set of backup files into a folder, each file new: nothing that
// already has one of the names is opened, and a set with a taken name makes
// way for the next second's set. A file that could not be written wholly is
// removed again, with the files of the set not written yet.
class SetWriter {
 public:
  SetWriter(const std::string& folder, std::vector<BackupFile> files) : folder_(folder), files_(std::move(files)) {}
  ~SetWriter() {
    if (dir_ >= 0) close(dir_);
  }

  bool Write(std::string& problem) {
    if (!OpenFolder()) {
      problem = problem_;
      return false;
    }
    const NewFile made = WithNewStamp([this](const LocalTime& t) { return Create(Stamp(t)); });
    const bool ok = made == NewFile::kCreated && WriteAll();
    if (made == NewFile::kTaken) problem_ = "no names of their own in " + folder_;
    if (!ok) problem = problem_;
    return ok;
  }

 private:
  // The folder itself, not whatever a link in its place points to.
  bool OpenFolder() {
    const std::string path = folder_.substr(0, folder_.find_last_not_of('/') + 1);
    dir_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_ >= 0) return true;
    const int error = errno;
    struct stat info {};
    const bool link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    problem_ = path + ": " + (link ? "a symbolic link" : std::strerror(error));
    return false;
  }

  // All files of the set with `stamp`, or none.
  NewFile Create(const std::string& stamp) {
    stamp_ = stamp;
    fds_.clear();
    while (fds_.size() < files_.size()) {
      int fd = -1;
      const NewFile made = CreateNewFile(dir_, Name(fds_.size()), fd);
      if (made != NewFile::kCreated) {
        Fail(fds_.size(), errno);
        RemoveFrom(0);
        return made;
      }
      fds_.push_back(fd);
    }
    return NewFile::kCreated;
  }

  bool WriteAll() {
    for (size_t i = 0; i < files_.size(); ++i) {
      if (!WriteOne(i)) {
        RemoveFrom(i);
        return false;
      }
    }
    return true;
  }

  bool WriteOne(size_t i) {
    const std::string& bytes = files_[i].bytes;
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fds_[i], bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(i, errno);
      done += static_cast<size_t>(n);
    }
    const int fd = fds_[i];
    fds_[i] = -1;
    return close(fd) == 0 || Fail(i, errno);
  }

  // Closes and removes the files of the set from `first` on.
  void RemoveFrom(size_t first) {
    for (size_t i = first; i < fds_.size(); ++i) {
      if (fds_[i] >= 0) close(fds_[i]);
      unlinkat(dir_, Name(i).c_str(), 0);
    }
  }

  bool Fail(size_t i, int error) {
    problem_ = folder_ + Name(i) + ": " + std::strerror(error);
    return false;
  }

  std::string Name(size_t i) const { return stamp_ + files_[i].suffix; }

  const std::string folder_;
  const std::vector<BackupFile> files_;
  int dir_ = -1;
  std::string stamp_;
  std::vector<int> fds_;
  std::string problem_;
};

}  // namespace

const std::array<DeviceValue, DeviceBackup::kValueCount>& DeviceBackup::Values() {
  static const std::array<DeviceValue, kValueCount> values = {{
      {"Operating hours", "operating hours", 0x7E03, true},
      {"Counter 1", "counter 1", 0x2803, false},
      {"Counter 2", "counter 2", 0x2903, false},
      {"CG production", "CG production", 0x7F06, true},
      {"Elec. SN", "elec. SN", 0x7F04, true},
  }};
  return values;
}

bool DeviceBackup::WriteFiles(const std::string& folder, std::string& problem) const {
  std::vector<BackupFile> files;
  if (dataValid) {
    files.push_back({"_WORK-data.bin", AsText(work)});
    std::string lines;
    for (size_t i = 0; i < kValueCount; ++i) {
      if (values[i]) lines += std::string(Values()[i].name) + "=" + Hex(*values[i]) + "\n";
    }
    files.push_back({"_Device-data.txt", lines});
  }
  if (databaseValid) {
    char name[48];
    std::snprintf(name, sizeof name, "_Database-0x%08X.bin", static_cast<uint32_t>(databaseStart));
    files.push_back({name, AsText(database)});
  }
  return files.empty() || SetWriter(folder, std::move(files)).Write(problem);
}

}  // namespace quorvel
