/*
 * Builds a memory image from a HEX file. LineReader splits the file into lines, HexLine parses
 * each one, and Take routes each record to an address update, data placement or the final check.
 * Data goes into a 0xFF-filled buffer at offsets from the first data address, which must be the
 * lowest. The end-of-file record then reads a trailer (build number, software type, CRC) from the
 * end of the image and checks the CRC. Load resets first, refilling only the part the previous
 * load wrote.
 */
#include "device_link/download/files/HexImage.h"
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "device_link/download/files/HexLine.h"
#include "platform/ReadableFile.h"
#include "telegram/Checksum.h"
#include "telegram/LittleEndian.h"

namespace quorvel {
namespace {

// Addresses must fit in the int32_t fields baseAddress_ and maxAddress_.
constexpr int64_t kHighestAddress = 0x7FFFFFFF;

// Reads lines through a block buffer, so that a line longer than a record can
// be is refused as soon as it is seen, whatever follows.
class LineReader {
 public:
  enum class Result { kLine, kEnd, kTooLong, kReadError };

  explicit LineReader(ReadableFile& file) : file_(file), buffer_(new char[kBufferSize]) {}

  // The next line without its "\n" or "\r\n".
  Result Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      // A failed read is an error even after part of a line was read. Otherwise, text after the
      // last newline is still returned as a line.
      if (pos_ == end_ && !Refill()) return ReadFailed() ? Result::kReadError : EndOfInput(line, any);
      any = true;
      const char* start = buffer_.get() + pos_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
      const size_t n = newline ? static_cast<size_t>(newline - start) : end_ - pos_;
      line.append(start, n);
      pos_ += n + (newline ? 1 : 0);
      // The length is checked after each chunk, so an endless line stops growing early. The + 1
      // leaves room for a '\r' that Finished drops.
      if (line.size() > static_cast<size_t>(HexLine::kMaxLength) + 1) return Result::kTooLong;
      if (newline) return Finished(line);
    }
  }

 private:
  bool Refill() {
    pos_ = 0;
    const int64_t n = file_.Read(buffer_.get(), kBufferSize);
    failed_ = n < 0;
    end_ = failed_ ? 0 : static_cast<size_t>(n);
    return end_ > 0;
  }
  bool ReadFailed() const { return failed_; }
  static Result EndOfInput(std::string& line, bool any) { return any ? Finished(line) : Result::kEnd; }
  static Result Finished(std::string& line) {
    // Only one trailing '\r' is dropped, so "\r\n" and "\n" endings give the same line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() > static_cast<size_t>(HexLine::kMaxLength) ? Result::kTooLong : Result::kLine;
  }

  static constexpr size_t kBufferSize = 64 * 1024;

  ReadableFile& file_;
  std::unique_ptr<char[]> buffer_;  // not cleared: only bytes read are used
  size_t pos_ = 0;
  size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace

HexImage::HexImage(std::string fileName) : image_(kCapacity, 0xFF), fileName_(std::move(fileName)) {}

void HexImage::Reset() {
  // Only what the last load wrote needs the fill value again.
  std::memset(image_.data(), 0xFF, written_);
  written_ = 0;
  buildNumber_.clear();
  // -1 marks that no data has arrived yet; Place then takes the first data address as the base.
  baseAddress_ = maxAddress_ = -1;
  length_ = 0;
  softwareType_ = crc_ = 0;
  failureText_.clear();
}

EventCode HexImage::Load() {
  Reset();
  ReadableFile file(fileName_);
  // A read error also returns kHexFileDenied, so it gets the same failure text as a failed open.
  const EventCode result = file.IsOpen() ? Read(file) : kHexFileDenied;
  if (result == kHexFileDenied) {
    failureText_ = std::string(EventText(kHexFileDenied)) + ": \"" + fileName_ + "\" (" + file.Reason() + ")";
  }
  if (result != QVL_OK) {
    // A failed load exposes no length or build number, though the image bytes stay as written.
    length_ = 0;
    buildNumber_.clear();
  }
  return result;
}

EventCode HexImage::Read(ReadableFile& file) {
  LineReader reader(file);
  HexLine line;
  int64_t offset = 0;
  for (bool done = false; !done;) {
    switch (reader.Next(line.text)) {
      case LineReader::Result::kLine:
        break;
      case LineReader::Result::kReadError:
        return kHexFileDenied;
      // End of input before an end-of-file record, or a line that is too long, is reported as a
      // line error.
      default:
        return kHexLineError;
    }
    line.Parse();
    if (const EventCode code = Take(line, offset, done); code != QVL_OK) return code;
  }
  return QVL_OK;
}

EventCode HexImage::Take(const HexLine& line, int64_t& offset, bool& done) {
  switch (line.kind) {
    case HexLineKind::kInvalid:
      return kHexIncompatibleLine;
    case HexLineKind::kChecksumError:
      return kHexLineChecksum;
    case HexLineKind::kUnsupportedRecord:
      return kHexUnsupportedRecord;
    case HexLineKind::kExtendedSegmentAddress:
    case HexLineKind::kExtendedLinearAddress:
      // line.address becomes the offset added to every following data record until the next
      // address record.
      offset = line.address;
      return offset > kHighestAddress ? kHexAddressOutOfRange : QVL_OK;
    case HexLineKind::kData:
      return Place(line, offset);
    case HexLineKind::kEndOfFile:
      done = true;
      return Finish();
  }
  return kHexIncompatibleLine;
}

EventCode HexImage::Place(const HexLine& line, int64_t offset) {
  const int64_t n = line.dataCount;
  // A record without data changes neither the base nor the extent.
  if (n == 0) return QVL_OK;
  const int64_t first = offset + line.address;
  const int64_t last = offset + line.endAddress;
  if (last > kHighestAddress) return kHexAddressOutOfRange;
  // The first data record fixes the base; a later record below it is refused instead of shifting
  // the image.
  if (baseAddress_ < 0) baseAddress_ = static_cast<int32_t>(first);
  if (first < baseAddress_) return kHexFirstAddressNotSmallest;
  // For example, a record of 8 bytes starting 4 bytes before base + kCapacity overruns by 4 and is
  // refused.
  if (first - baseAddress_ + n > kCapacity) return kHexDataDoesNotFit;
  maxAddress_ = std::max(maxAddress_, static_cast<int32_t>(last));
  std::memcpy(image_.data() + (first - baseAddress_), line.data.data(), static_cast<size_t>(n));
  // written_ only grows, so Reset refills exactly the region that was touched.
  written_ = std::max(written_, static_cast<size_t>(first - baseAddress_ + n));
  return QVL_OK;
}

EventCode HexImage::Finish() {
  // With no data, or fewer bytes than the trailer needs, there is no CRC to read.
  if (baseAddress_ < 0 || maxAddress_ - baseAddress_ + 1 < kTrailerSize) return kHexInvalidCrc;
  // The length spans any gaps between records, which keep their 0xFF fill.
  length_ = maxAddress_ - baseAddress_ + 1;
  const uint8_t* trailer = image_.data() + length_ - kTrailerSize;
  buildNumber_.assign(reinterpret_cast<const char*>(trailer), 8);
  softwareType_ = ReadLe16(trailer + 8);
  crc_ = ReadLe16(trailer + 10);
  // The CRC over all but the last two bytes of the image must equal the value at trailer offset
  // 10.
  return Crc16Xmodem(static_cast<size_t>(length_ - 2), image_.data()) == crc_ ? QVL_OK : kHexInvalidCrc;
}

}  // namespace quorvel
