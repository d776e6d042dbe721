// LoadBuffer, DownloadBuffer, UploadBuffer: a contiguous range of device
// memory moved through the adapter in blocks of at most 64 KiB.
//
// A transfer is one Start followed by one Step per worker cycle. A Step
// completes the block in flight (one poll of the adapter) and, once it is in
// the device (or read from it), hands the adapter the next block in the same
// call, so the worker never waits for a block. The adapter's telegram
// reception is stopped for the whole transfer and started again when it
// ends. The client sees kind 2 (the block name) at the start and kind 3 (the
// percentage, "%03d") with every poll and block command; a failure reports
// "100", logs the command's code and clears the owning job's status word.
//
// The owning job's step counter tells the job where the transfer is: Start
// raises it by one (transferring) and the end by one more (ended; then Ok()
// and LastError() are valid).
//
// Threads: Start and Step run on the slot's worker (Start also in tests),
// Percent may be read from any thread. The destructor runs where the job is
// deleted: a transfer cut off there gets its reception back and reports
// "100". The adapter object must outlive the buffer (the download machine
// deletes its job before the slot deletes the adapter).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device_link/download/DownloadReporter.h"
#include "quorvel.h"

namespace quorvel {

class TlxDevice;

class LoadBuffer {
 public:
  static constexpr int32_t kUpload = 0;
  static constexpr int32_t kDownload = 1;
  static constexpr int32_t kBlockSize = 65536;

  LoadBuffer(DownloadReporter reporter, int32_t direction, TlxDevice* device, int32_t* stepCounter,
             std::atomic<int32_t>* status);
  virtual ~LoadBuffer();
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;

  // Works the transfer one block further: 1 when a block was handed to the
  // adapter, else 0. The jobs watch the step counter instead.
  virtual int32_t Step() = 0;

  bool Ok() const { return ok_; }
  EventCode LastError() const { return lastError_; }
  int32_t Percent() const { return percent_.load(std::memory_order_relaxed); }
  // The bytes sent, or after an upload the bytes received.
  std::vector<uint8_t>& Data() { return data_; }

  // (position - start) x 100 / length, rounded half up, kept within 0..100.
  void UpdateProgress(int32_t position);

 protected:
  void Start(int32_t length, std::string blockName, int32_t startAddress);
  void Finish(bool ok);
  void RestartReception();
  // Completes the block in flight: 1 while the adapter still copies, 0 when
  // it is done (and the next may go), -1 when the transfer has failed.
  int32_t PollInFlight(bool upload);
  // Offset and size of the next block.
  uint32_t NextOffset() const { return static_cast<uint32_t>(blocksDone_) * kBlockSize; }
  int32_t NextSize() const { return blocksDone_ + 1 == blockCount_ ? lastBlockSize_ : kBlockSize; }
  // Records a block command's result; false when it failed (transfer ended).
  bool Issued(EventCode result, uint32_t offset);

  DownloadReporter reporter_;
  const int32_t direction_;
  TlxDevice* const device_;
  int32_t* const stepCounter_;
  std::atomic<int32_t>* const status_;
  bool ok_ = false;
  int32_t blocksDone_ = 0;
  int32_t blockCount_ = 0;
  int32_t lastBlockSize_ = kBlockSize;
  int32_t length_ = 0;
  int32_t startAddress_ = 0;
  EventCode lastError_ = 0;
  std::atomic<int32_t> percent_{0};
  std::vector<uint8_t> data_;
  bool inFlight_ = false;
  bool transferring_ = false;
  std::string blockName_;
};

// PC to device.
class DownloadBuffer final : public LoadBuffer {
 public:
  // Device memory is written in pages of this size.
  static constexpr size_t kPageSize = 256;

  // `size` rounded up to whole pages; the jobs fill the rest with 0xFF.
  static size_t PaddedSize(size_t size) { return (size + kPageSize - 1) / kPageSize * kPageSize; }

  DownloadBuffer(DownloadReporter reporter, TlxDevice* device, int32_t* stepCounter, std::atomic<int32_t>* status)
      : LoadBuffer(std::move(reporter), kDownload, device, stepCounter, status) {}

  // Begins sending `bytes` (at most 2^31 - 1) to the device from `startAddress`.
  void Start(std::vector<uint8_t> bytes, std::string blockName, int32_t startAddress);
  int32_t Step() override;

 private:
  std::vector<uint8_t> block_;  // the block of the command, reused
};

// Device to PC.
class UploadBuffer final : public LoadBuffer {
 public:
  UploadBuffer(DownloadReporter reporter, TlxDevice* device, int32_t* stepCounter, std::atomic<int32_t>* status)
      : LoadBuffer(std::move(reporter), kUpload, device, stepCounter, status) {}

  // Begins reading `length` bytes from `startAddress`; Data() is `length`
  // zero bytes until the blocks arrive.
  void Start(int32_t length, std::string blockName, int32_t startAddress);
  int32_t Step() override;
};

}  // namespace quorvel
