// PlantedFifo: a named pipe planted where the code under test expects a file,
// with a helper thread at its other end, so that code which opens it anyway
// (and would wait in open() for a partner for ever) finds one: the test then
// fails on what the code did instead of hanging.
//
// kReader: the code is expected to read the file; the helper opens the writing
// end and closes it at once, so a wrong reader sees an empty file.
// kWriter: the code is expected to write there; the helper opens the reading
// end and keeps what arrives, which Release() returns.
// Release() (or the destructor) ends the helper whether or not anybody opened
// the pipe. Needs mkfifo; Linux semantics of a FIFO opened O_RDWR.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

namespace quorvel::testing {

class PlantedFifo {
 public:
  enum class Expected { kReader, kWriter };

  PlantedFifo(std::string path, Expected expected) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path_;
      return;
    }
    helper_ = std::thread([this, expected] {
      const int fd = open(path_.c_str(), expected == Expected::kReader ? O_WRONLY : O_RDONLY);
      opened_.set_value();
      if (fd < 0) return;
      char chunk[4096];
      for (ssize_t n; expected == Expected::kWriter && (n = read(fd, chunk, sizeof chunk)) > 0;) {
        received_.append(chunk, static_cast<size_t>(n));
      }
      close(fd);
    });
  }
  ~PlantedFifo() { Release(); }
  PlantedFifo(const PlantedFifo&) = delete;
  PlantedFifo& operator=(const PlantedFifo&) = delete;

  const std::string& Path() const { return path_; }

  // Ends the helper: a FIFO opened for reading and writing at once never
  // waits and partners a helper still waiting in its open. What a wrong
  // writer put into the pipe.
  std::string Release() {
    if (helper_.joinable()) {
      const int partner = open(path_.c_str(), O_RDWR | O_NONBLOCK);
      opened_.get_future().wait();
      if (partner >= 0) close(partner);
      helper_.join();
    }
    return received_;
  }

 private:
  std::string path_;
  std::promise<void> opened_;
  std::thread helper_;
  std::string received_;
};

}  // namespace quorvel::testing
