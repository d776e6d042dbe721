// ReadableFile: a file named from outside (by a client, a user, a
// configuration) opened for reading the one way that can neither hang nor
// read what is no file.
//
// The open never waits: a FIFO planted in place of the file would otherwise
// wait in open() for a writer for ever. Only a regular file is kept open; a
// folder, a FIFO, a device or a socket is refused, and with `followLinks`
// false so is a symbolic link. Reads then block as usual (a regular file's
// reads never wait for a writer) and retry when interrupted.
//
// When the open or a read fails, Reason() says why in words fit for a log
// line ("No such file or directory", "not a regular file", "Input/output
// error"). The descriptor is closed with the object. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

class ReadableFile {
 public:
  explicit ReadableFile(const std::string& path, bool followLinks = true);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The open failed because there is no such file (or folder on the way).
  bool Missing() const { return missing_; }
  // Why the open or the last read failed; empty while neither did.
  const std::string& Reason() const { return reason_; }
  // The file's size when it was opened.
  uint64_t Size() const { return size_; }

  // Reads up to `size` bytes into `into`, fewer only at the file's end;
  // -1 after a read error.
  int64_t Read(void* into, size_t size);

 private:
  void Refuse(std::string reason);

  int fd_ = -1;
  bool missing_ = false;
  uint64_t size_ = 0;
  std::string reason_;
};

}  // namespace quorvel
