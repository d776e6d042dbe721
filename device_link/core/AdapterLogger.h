// AdapterLogger: the reporting target of one driver slot, and LogMessage, the
// one function through which the library reports every event.
//
// LogMessage gives the code its level, drops detail (CUSTOM) events unless
// the slot is verbose, stamps the local time, takes the code's table text when
// the reporter gives none, writes one line into the slot's log file (if one is
// open) and then calls the client's EventCallback on the reporting thread,
// after the file lock has been released. It may be called from client threads
// and from the slot's worker at the same time. A report made on a thread that
// is inside an EventCallback (of any slot) is written to the log only, not
// handed to the callback: a callback that calls a refusing export would
// otherwise receive the refusal inside itself, without end.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvel.h"

namespace quorvel {

// The per-adapter log file: "<base>/Driver%02d_Adapter-HEX%02d-USB%02d/Log/%Y-%m-%d.txt".
class AdapterLogFile {
 public:
  explicit AdapterLogFile(int32_t driverIndex) : driverIndex_(driverIndex) {}
  ~AdapterLogFile() { Close(); }
  AdapterLogFile(const AdapterLogFile&) = delete;
  AdapterLogFile& operator=(const AdapterLogFile&) = delete;

  // Closes an open file, builds the folder, removes old files and opens the
  // day's file for appending. Returns true when a file is open afterwards.
  bool Open(int32_t hexAddress, int32_t usbNumber);
  // Ends an open file with two newlines and closes it.
  void Close();
  void WriteLine(const EventRecord& record);
  bool IsOpen();
  // Path of the open file (empty when none); for tests and diagnostics.
  std::string Path();

  // Deletes all but the 10 newest "*.txt" files of `folder` (by name).
  static void RemoveOldFiles(const std::string& folder);
  // Formats one log line, newline included.
  static std::string FormatLine(const EventRecord& record);

 private:
  int32_t driverIndex_;
  std::mutex lock_;
  std::unique_ptr<std::ofstream> stream_;
  std::string path_;
};

struct AdapterLogger {
  AdapterLogger(int32_t driverIndex, bool logToFile, EventCallback callback, intptr_t context)
      : driverIndex(driverIndex),
        logToFile(logToFile),
        logFile(driverIndex),
        eventContext(context),
        eventCallback(callback) {}

  int32_t driverIndex;
  std::atomic<bool> verbose{false};
  bool logToFile;
  AdapterLogFile logFile;
  intptr_t eventContext;
  EventCallback eventCallback;
};

// Reports one event of a slot; returns the EventCallback's result (0 without
// callback, when the event is filtered, when it is made inside an
// EventCallback on this thread and so only logged, or while HeldEvents holds
// its delivery back).
int32_t LogMessage(AdapterLogger& logger, EventCode code, std::string_view text, std::string_view source);

// Holds back, on the constructing thread, the EventCallback of the reports
// made while it lives: each is written to the log at once and handed to its
// callback, in order, when the outermost hold on the thread ends. For code
// that must not run a client's callback where it stands (a slot's release
// waits for it, or a lock is held that another callback may wait for), yet
// reports. The logger of a held report must outlive the hold.
class HeldEvents {
 public:
  HeldEvents();
  ~HeldEvents();
  // True while a hold lives on this thread; then the library's other
  // reporters to a client (download reports) Defer their calls too, so that
  // every call held back comes in the order it was made.
  static bool Holding();
  static void Defer(std::function<void()> call);
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;
};

// "Value '<name>': <<value>> is out of range" for report code 100520.
std::string FormatOutOfRange(std::string_view name, int32_t value);
// The same with the value as text, e.g. as a configuration file writes it.
std::string FormatOutOfRange(std::string_view name, std::string_view value);

}  // namespace quorvel
