// PlantedPipe: a named pipe planted where the code under test expects a file,
// for tests that the code refuses it instead of waiting in open() for the
// pipe's other end.
//
// So that such a test fails instead of hanging when the code does wait, a
// watch thread opens the other end itself each time `patience` has passed:
// for a waiting reader it opens the pipe for writing and closes it again
// (the reader sees an empty file); for a waiting writer it opens it for
// reading and drains it until the writer closes. Released() then tells the
// test that somebody waited. The watch ends with the object, which removes
// the pipe.
//
// Made and destroyed on the test's thread; Released() from any thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::testing {

class PlantedPipe {
 public:
  explicit PlantedPipe(std::string path, std::chrono::milliseconds patience = std::chrono::seconds(20))
      : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0666) != 0) ADD_FAILURE() << "mkfifo " << path_ << ": " << std::strerror(errno);
    watch_ = std::thread([this, patience] { Watch(patience); });
  }
  ~PlantedPipe() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    wake_.notify_all();
    watch_.join();
    unlink(path_.c_str());
  }
  PlantedPipe(const PlantedPipe&) = delete;
  PlantedPipe& operator=(const PlantedPipe&) = delete;

  const std::string& Path() const { return path_; }
  // True when the code under test waited on the pipe and was let go.
  bool Released() const { return released_; }

 private:
  // Each time `patience` has passed, lets go whoever waits on the pipe.
  void Watch(std::chrono::milliseconds patience) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, patience, [this] { return ended_; })) return;
      }
      Release();
    }
  }

  void Release() {
    // Opening the write end without waiting works only when a reader is there.
    int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      released_ = true;
      close(fd);
      return;
    }
    fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0) break;  // no writer (left)
      if (n > 0 || errno == EAGAIN) released_ = true;
      if (n < 0 && errno == EAGAIN) {
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 100);
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) break;
    }
    close(fd);
  }

  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;
  std::atomic<bool> released_{false};
  std::thread watch_;
};

}  // namespace quorvel::testing
