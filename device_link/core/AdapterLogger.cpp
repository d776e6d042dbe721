/*
 * Writes each slot's events as formatted lines into a per-day log file and hands them to the
 * client's EventCallback. LogMessage builds a zeroed EventRecord, writes it through AdapterLogFile
 * under that file's mutex, then delivers it after the lock is released. Thread-local state shapes
 * delivery: a thread inside an EventCallback only logs, and while a HeldEvents object lives on the
 * thread, deliveries are queued and run in order when the outermost hold ends.
 */
#include "device_link/core/AdapterLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "device_link/core/AdapterFolder.h"
#include "device_link/core/ClientCall.h"
#include "device_link/core/EventCodes.h"
#include "platform/Clock.h"
#include "platform/Folders.h"

namespace quorvel {
namespace {

// Counted by file name, and names are zero-padded dates, so the ten kept are the newest.
constexpr size_t kKeptLogFiles = 10;

// Set while this thread runs a client's EventCallback (of any slot). What the
// thread reports meanwhile, such as the refusal of an export the callback
// calls, goes into the log only: handed to the callback, it would arrive
// inside the callback itself, which may call the same export again, without
// end. Held back for later instead, each delivery could raise the next one
// just the same. Other threads' reports are delivered as ever.
thread_local bool t_inEventCallback = false;

// Marks the thread for the callback's duration, also when it throws.
struct EventCallbackScope {
  EventCallbackScope() { t_inEventCallback = true; }
  ~EventCallbackScope() { t_inEventCallback = false; }
  EventCallbackScope(const EventCallbackScope&) = delete;
  EventCallbackScope& operator=(const EventCallbackScope&) = delete;
};

// `size` must be at least 1; longer values are cut to size - 1 characters and always terminated.
void CopyField(char* field, size_t size, std::string_view value) {
  size_t n = std::min(value.size(), size - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

}  // namespace

bool AdapterLogFile::Open(int32_t hexAddress, int32_t usbNumber) {
  // Closing first lets a second Open switch to another adapter or day without leaking the old
  // stream.
  Close();

  std::string folder = MakeAdapterFolder(driverIndex_, hexAddress, usbNumber, "Log");
  if (folder.empty()) return false;

  // Pruning happens before today's file exists: with 12 files, the first 2 by name go, and a new
  // day's file makes 11 until the next Open.
  RemoveOldFiles(folder);

  LocalTime now = SystemClock().Now();
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d.txt", now.year, now.month, now.day);
  std::string path = folder + name;

  // The file is opened outside the lock so writers on other threads wait only for the pointer
  // swap.
  auto stream = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app);
  if (!stream->is_open()) return false;

  std::lock_guard<std::mutex> guard(lock_);
  stream_ = std::move(stream);
  path_ = path;
  return true;
}

void AdapterLogFile::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!stream_) return;
  *stream_ << "\n\n";
  stream_->close();
  stream_.reset();
  path_.clear();
}

bool AdapterLogFile::IsOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return stream_ != nullptr;
}

std::string AdapterLogFile::Path() {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

std::string AdapterLogFile::FormatLine(const EventRecord& record) {
  std::string quotedSource = "\"" + std::string(record.source) + "\"";
  const char* level = LevelName(static_cast<EventLevel>(record.level));
  // The first call only measures; the second writes into the sized string, whose terminator slot
  // takes the '\0'.
  int size = std::snprintf(nullptr, 0, "%s %-51s% 7d %-7s \"%s\"\n", record.time, quotedSource.c_str(), record.code,
                           level, record.text);
  std::string line(static_cast<size_t>(size), '\0');
  std::snprintf(line.data(), line.size() + 1, "%s %-51s% 7d %-7s \"%s\"\n", record.time, quotedSource.c_str(),
                record.code, level, record.text);
  return line;
}

void AdapterLogFile::WriteLine(const EventRecord& record) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!stream_) return;
  *stream_ << FormatLine(record);
  // Flushed per line so that a crash loses nothing already reported.
  stream_->flush();
}

void AdapterLogFile::RemoveOldFiles(const std::string& folder) {
  std::vector<std::string> names = ListFiles(folder, ".txt");  // ascending byte order
  if (names.size() <= kKeptLogFiles) return;
  for (size_t i = 0; i < names.size() - kKeptLogFiles; ++i) {
    std::error_code ec;
    // The error_code overload keeps a file that cannot be deleted from throwing; it is simply
    // left.
    std::filesystem::remove(JoinPath(folder, names[i]), ec);
  }
}

namespace {

thread_local int t_holdDepth = 0;
thread_local std::vector<std::function<void()>> t_held;

int32_t Deliver(AdapterLogger& logger, const EventRecord& record) {
  // Inside a callback on this thread the event stays in the log only, so a refusing export cannot
  // recurse into the callback.
  if (!logger.eventCallback || t_inEventCallback) return 0;
  EventCallbackScope scope;
  return ClientCall::Invoke(logger.eventCallback, logger.eventContext, &record);
}

}  // namespace

HeldEvents::HeldEvents() { ++t_holdDepth; }

HeldEvents::~HeldEvents() {
  // Only the outermost hold delivers. Swapping empties t_held first, so a hold opened by a
  // delivered callback starts its own queue.
  if (--t_holdDepth > 0) return;
  std::vector<std::function<void()>> held;
  held.swap(t_held);
  for (const auto& call : held) call();
}

bool HeldEvents::Holding() { return t_holdDepth > 0; }

void HeldEvents::Defer(std::function<void()> call) { t_held.push_back(std::move(call)); }

int32_t LogMessage(AdapterLogger& logger, EventCode code, std::string_view text, std::string_view source) {
  EventLevel level = LevelOf(code);
  // Filtered CUSTOM events reach neither the file nor the callback.
  if (level == EventLevel::Custom && !logger.verbose.load(std::memory_order_relaxed)) return 0;

  EventRecord record;
  // Zeroing leaves text empty when neither the reporter nor the table gives one.
  std::memset(&record, 0, sizeof record);
  record.driverIndex = logger.driverIndex;
  record.code = code;
  record.level = static_cast<int32_t>(level);
  LocalTime now = SystemClock().Now();
  // Masks and modulo keep each field within its digits so the text fits record.time, e.g.
  // millisecond 1000 gives 1000 & 0x3FF = 1000, % 1000 = 0.
  std::snprintf(record.time, sizeof record.time, "%02d:%02d:%02d.%03d", (now.hour & 0x1F) % 24,
                (now.minute & 0x3F) % 60, (now.second & 0x3F) % 61, (now.millisecond & 0x3FF) % 1000);
  CopyField(record.source, sizeof record.source, source);
  if (!text.empty()) {
    CopyField(record.text, sizeof record.text, text);
  } else if (const char* tableText = EventText(code)) {
    CopyField(record.text, sizeof record.text, tableText);
  }

  // WriteLine releases the file lock before returning, so the callback never runs under it.
  logger.logFile.WriteLine(record);
  if (t_holdDepth > 0) {
    // The record is copied, but the logger is captured by reference and must outlive the hold.
    t_held.push_back([&logger, record] { Deliver(logger, record); });
    return 0;
  }
  return Deliver(logger, record);
}

std::string FormatOutOfRange(std::string_view name, int32_t value) {
  return FormatOutOfRange(name, std::to_string(value));
}

std::string FormatOutOfRange(std::string_view name, std::string_view value) {
  return "Value '" + std::string(name) + "': <" + std::string(value) + "> is out of range";
}

}  // namespace quorvel
