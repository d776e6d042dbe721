/*
 * Moves one contiguous range of device memory through the adapter, one block per worker cycle. The
 * base class splits the length into blocks, stops the adapter's reception in Start and restarts it
 * in Finish or the destructor, and turns adapter positions into a percentage. DownloadBuffer
 * copies each block out of its bytes and sends it; UploadBuffer requests each block and copies
 * what arrives into its data. Each Step first confirms the block in flight, then issues the next
 * one. The step counter is raised once by Start and once by Finish.
 */
#include "device_link/download/LoadBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device_link/adapters/TlxDevice.h"
#include "device_link/core/EventCodes.h"

namespace quorvel {

LoadBuffer::LoadBuffer(DownloadReporter reporter, int32_t direction, TlxDevice* device, int32_t* stepCounter,
                       std::atomic<int32_t>* status)
    : reporter_(std::move(reporter)),
      direction_(direction),
      device_(device),
      stepCounter_(stepCounter),
      status_(status) {}

LoadBuffer::~LoadBuffer() {
  // Only a transfer that never reached Finish needs this cleanup; one that ended normally has
  // already restarted reception and reported.
  if (!transferring_) return;
  // Cut off before its end (the job was deleted by a teardown): the adapter
  // must not stay deaf to the bus.
  if (device_->receptionStopped) RestartReception();
  reporter_.ClientPercent(100);
}

void LoadBuffer::RestartReception() {
  // A zero result means the adapter took the command, so the flag is left as the adapter set it.
  if (device_->StartCircularBuffer() == 0) return;
  // An adapter that does not take the command has most likely gone from the
  // USB. The worker reads no status while reception is stopped, so a flag
  // left set would keep it from ever noticing; cleared, its status reads find
  // out and release the adapter.
  device_->receptionStopped = 0;
}

void LoadBuffer::Start(int32_t length, std::string blockName, int32_t startAddress) {
  startAddress_ = startAddress;
  length_ = length;
  blocksDone_ = 0;
  percent_ = 0;
  ok_ = false;
  lastError_ = 0;
  inFlight_ = false;
  blockName_ = std::move(blockName);
  // Example: length 150000 gives 2 full blocks and a rest of 18928, so 3 blocks with a last block
  // of 18928; length 65536 gives 1 block of 65536. Length 0 gives no blocks, so the first Step
  // finishes at once.
  blockCount_ = length / kBlockSize;
  lastBlockSize_ = length % kBlockSize;
  if (lastBlockSize_ == 0) {
    lastBlockSize_ = kBlockSize;
  } else {
    ++blockCount_;
  }
  // Reception stays stopped until Finish or the destructor restarts it, which is why
  // `transferring_` is set together with the stop.
  device_->StopCircularBuffer();
  transferring_ = true;
  reporter_.Client(QVL_DOWNLOAD_BLOCK_STARTED, blockName_);
  ++*stepCounter_;
  bool download = direction_ == kDownload;
  reporter_.Log(*device_, download ? kBlockDownloadStarted : kBlockUploadStarted,
                blockName_ + (download ? ": Starting download..." : ": Starting upload..."));
}

void LoadBuffer::Finish(bool ok) {
  RestartReception();
  transferring_ = false;
  ok_ = ok;
  bool download = direction_ == kDownload;
  if (ok) {
    reporter_.Log(*device_, download ? kBlockDownloadFinished : kBlockUploadFinished,
                  blockName_ + (download ? ": Download successful" : ": Upload successful"));
  } else {
    // A failed transfer shows as complete: position start + length maps to 100 percent.
    UpdateProgress(static_cast<int32_t>(static_cast<uint32_t>(startAddress_) + static_cast<uint32_t>(length_)));
    reporter_.ClientPercent(Percent());
    if (lastError_ != 0) {
      reporter_.Log(*device_, lastError_, blockName_ + ": " + (download ? "Download" : "Upload") + " failed");
    }
    // Clearing the owning job's status word ends the job; the machine deletes it in its next
    // cycle.
    status_->store(0);
  }
  ++*stepCounter_;
}

void LoadBuffer::UpdateProgress(int32_t position) {
  if (length_ <= 0) {
    percent_ = 100;
    return;
  }
  // Addresses are unsigned on the wire; the reported position may be anything.
  int64_t done = int64_t{static_cast<uint32_t>(position)} - int64_t{static_cast<uint32_t>(startAddress_)};
  // Example: start 0x1000, position 0x9000, length 65536 gives 32768 x 100 / 65536 = 50; floor(x +
  // 0.5) rounds 49.5 up to 50, and the clamp catches positions before the start or past the end.
  double exact = static_cast<double>(done) * 100.0 / length_;
  percent_ = static_cast<int32_t>(std::clamp(std::floor(exact + 0.5), 0.0, 100.0));
}

int32_t LoadBuffer::PollInFlight(bool upload) {
  // Seeded with the start address, which maps to 0 percent.
  int32_t position = startAddress_;
  EventCode result = upload ? device_->PollUploadBlock(position) : device_->PollDownloadBlock(position);
  UpdateProgress(position);
  reporter_.ClientPercent(Percent());
  // Still copying: the block stays in flight and `lastError_` is left as it was.
  if (result == 1) return 1;
  lastError_ = result;
  if (result != 0) {
    Finish(false);
    return -1;
  }
  inFlight_ = false;
  return 0;
}

bool LoadBuffer::Issued(EventCode result, uint32_t offset) {
  lastError_ = result;
  // Progress counts only the bytes before the block just issued. `blocksDone_` counts issued
  // blocks, so NextOffset and NextSize then point at the following one.
  UpdateProgress(static_cast<int32_t>(static_cast<uint32_t>(startAddress_) + offset));
  reporter_.ClientPercent(Percent());
  if (result != 0) {
    Finish(false);
    return false;
  }
  ++blocksDone_;
  inFlight_ = true;
  return true;
}

// ---- DownloadBuffer ----------------------------------------------------------

void DownloadBuffer::Start(std::vector<uint8_t> bytes, std::string blockName, int32_t startAddress) {
  data_ = std::move(bytes);
  LoadBuffer::Start(static_cast<int32_t>(data_.size()), std::move(blockName), startAddress);
}

int32_t DownloadBuffer::Step() {
  if (!transferring_) return 0;
  // Returns while the adapter still copies, and also after a failure, which has already cleared
  // `transferring_`.
  if (inFlight_ && PollInFlight(false) != 0) return 0;
  // Reached only once the last issued block is confirmed, so success is never reported with a
  // block still in flight.
  if (blocksDone_ == blockCount_) {
    Finish(true);
    return 0;
  }
  uint32_t offset = NextOffset();
  auto first = data_.begin() + offset;
  block_.assign(first, first + NextSize());
  EventCode result = device_->DownloadBlock(static_cast<uint32_t>(startAddress_) + offset, block_);
  return Issued(result, offset) ? 1 : 0;
}

// ---- UploadBuffer ------------------------------------------------------------

void UploadBuffer::Start(int32_t length, std::string blockName, int32_t startAddress) {
  LoadBuffer::Start(length, std::move(blockName), startAddress);
  data_.assign(static_cast<size_t>(std::max(length, 0)), 0);
}

int32_t UploadBuffer::Step() {
  if (!transferring_) return 0;
  if (inFlight_) {
    if (PollInFlight(true) != 0) return 0;
    // Issued already counted the block in flight, so its offset is one block back. The min keeps a
    // reply longer than the remaining space from writing past the end of `data_`.
    size_t offset = static_cast<size_t>(blocksDone_ - 1) * kBlockSize;
    const std::vector<uint8_t>& received = device_->uploadedBytes;
    size_t count = std::min(received.size(), data_.size() - offset);
    std::memcpy(data_.data() + offset, received.data(), count);
  }
  if (blocksDone_ == blockCount_) {
    Finish(true);
    return 0;
  }
  uint32_t offset = NextOffset();
  EventCode result = device_->RequestUploadBlock(static_cast<uint32_t>(startAddress_) + offset, NextSize());
  return Issued(result, offset) ? 1 : 0;
}

}  // namespace quorvel
