// OpenWatch: while it lives, every open of a file in one folder, by any
// process, waits until the watch has noted what the file was at that moment
// (fanotify's permission events): its path, permissions and number of
// names. A file made new is noted at the open that creates it, before its
// maker holds a descriptor of it, so the permissions noted are the ones it
// was made with, whatever its maker does next: what another user who opens
// it at once would meet. Opens of the folder itself are not noted.
//
// The kernel gives such events to a process with CAP_SYS_ADMIN only (the
// tests run as root); Unavailable() says why when it does not.
//
// A thread of the watch's own answers the opens; Opened() may be called
// from any thread. Code that the watch holds at an open waits until the
// watch answers, so the watch's thread opens nothing in the folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::testing {

class OpenWatch {
 public:
  struct Open {
    std::string path;
    mode_t mode;  // the permission bits
    nlink_t links;
  };

  explicit OpenWatch(const std::string& folder) {
    group_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (group_ < 0 ||
        fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
      unavailable_ = std::strerror(errno);
      if (group_ >= 0) close(group_);
      group_ = -1;
      return;
    }
    if (pipe2(stop_, O_CLOEXEC) != 0) {
      unavailable_ = std::strerror(errno);
      close(std::exchange(group_, -1));
      return;
    }
    thread_ = std::thread([this] { Answer(); });
  }
  ~OpenWatch() {
    if (thread_.joinable()) {
      close(stop_[1]);
      thread_.join();
      close(stop_[0]);
    }
    if (group_ >= 0) close(group_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Why the kernel gives no such events here; "" while the watch works.
  const std::string& Unavailable() const { return unavailable_; }
  std::vector<Open> Opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }

 private:
  void Answer() {
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd waits[2] = {{group_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0 && errno == EINTR) continue;
      if (waits[1].revents != 0) return;
      const ssize_t length = read(group_, buffer, sizeof buffer);
      if (length <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        Note(event->fd);
        const fanotify_response allow{event->fd, FAN_ALLOW};
        if (write(group_, &allow, sizeof allow) != sizeof allow) ADD_FAILURE() << "an open was not answered";
        close(event->fd);
      }
    }
  }

  void Note(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return;
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), path, sizeof path - 1) < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back({path, static_cast<mode_t>(info.st_mode & 07777), info.st_nlink});
  }

  int group_ = -1;
  int stop_[2] = {-1, -1};
  std::string unavailable_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Open> opened_;
};

}  // namespace quorvel::testing
