// SoftwareDownload: the base of every download job, a fixed list of numbered
// steps done one piece of work per worker cycle.
//
// A job's steps are one table, given by its constructor (SetSteps): row k is
// step k+1, with its text, its handler and the buffer whose percentage is the
// job's progress while the step runs. The row's index is everything else:
// the step's number ("03/12"), the entry its handler is called with and
// reports, and its bit in the step mask.
//
// The job's progress is a step mask in the word it is given, which the
// download machine shows as its status word between steps: bit i-1 is set
// once step i is done (1, 3, 7, ...). An accepted job starts
// at 1, since its constructor has done step 1 (the initialisation), which
// has no handler. Step acts only on the masks 2^k - 1 below the table's
// length and calls row k's handler with k. A handler completes its step with
// CompleteStep (its own bit is added), fails by clearing the word and
// returning the failure's code, and the last handler sets `result` and
// clears the word itself. The machine then deletes the job in its next
// cycle, and the destructor clears the word and then makes the final
// report: kind 4 "Software download was successful" (result 0) or "Software
// is up-to-date, no download required" (result 1), else kind 5. The word is
// clear first, so a callback may start a new job. Every report goes
// through the job's JobReports, which hands them to the client one at a
// time, in order, the final one last.
//
// A step that spans cycles keeps its place in `stepCounter_`: 0 not begun;
// the object that runs it (a block buffer, an acyclic job, a broadcast
// waiter) raises it to 1 when it starts and to 2 when it ends.
//
// Threads: the constructor runs on the export's thread (the creation
// reports are made there), Step on the slot's worker, Progress on
// any thread (it reads only atomics), the destructor where the machine
// deletes the job. The adapter object outlives the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_link/download/DownloadReporter.h"
#include "quorvel.h"

namespace quorvel {

class LoadBuffer;
class TlxDevice;

// One row of a job's step table: "CONST downloaded", the handler that does
// the step (called with the row's index), and the buffer (the job's own)
// whose percentage is the job's progress meanwhile, none when null.
struct JobStep {
  const char* text;
  std::function<EventCode(int32_t entry)> handler = {};
  const LoadBuffer* progress = nullptr;
};

// What a job is created with.
struct JobSetup {
  int32_t driverIndex = 0;
  TlxDevice* device = nullptr;
  std::atomic<int32_t>* status = nullptr;
  std::string targetName;
  std::string fileName;
  intptr_t context = 0;
  DownloadCallback callback = nullptr;
};

class SoftwareDownload {
 public:
  static constexpr const char* kSourceName = "Quorvel - StateMachine 'SoftwareDownload'";
  static constexpr int32_t kNotFinished = 2;

  virtual ~SoftwareDownload();
  SoftwareDownload(const SoftwareDownload&) = delete;
  SoftwareDownload& operator=(const SoftwareDownload&) = delete;

  // Performs the step the status word calls for; 0 unless it failed. A job
  // with a path outside its table (DownloadZR4Main's restore) overrides both.
  virtual EventCode Step();
  // Percent (0 to 100) of the running block transfer, 0 when none.
  virtual int32_t Progress() const;

  int32_t Result() const { return result_; }
  int32_t Status() const { return status_->load(); }
  const std::string& TargetName() const { return targetName_; }
  // The job's reports on their way to the client; they outlive the job
  // while they are delivered.
  const std::shared_ptr<JobReports>& Reports() const { return reporter_.reports; }

 protected:
  // Stores the setup, saves the adapter's token and next token, and sets the
  // status word to 1 when `accepted`, else to 0.
  SoftwareDownload(JobSetup setup, bool accepted);

  // The job's step table, row 0 the initialisation.
  void SetSteps(std::vector<JobStep> steps);
  // Calls the handler of row `entry` with it.
  EventCode RunStep(int32_t entry);
  // Kind 0 with every entry's number, a blank, its text and a comma.
  void ReportStepList() const;
  // Logs 400140 with the entry (or `overrideText`) and reports kind 1.
  void ReportStep(const std::string& overrideText, int32_t entry) const;
  // Reports the entry (in the log with `overrideText` when given) and adds
  // its bit, 1 << entry, to the status word.
  void CompleteStep(int32_t entry, const std::string& overrideText = {});
  // Works the transfer that `buffer` runs for the current step one block
  // further: nullopt while it runs (or has not begun), then its outcome, 0 or
  // the failed command's code (the buffer has then cleared the status word).
  std::optional<EventCode> StepTransfer(LoadBuffer& buffer);
  // Logs 400195 and sends the restart broadcast {7, 1, 0, 1} straight to the
  // bus; its result is ignored, the device restarts or it does not.
  void SendRestartBroadcast();
  // The creation reports: the request line, the step list, for a file job
  // the target line, step 1.
  void ReportCreation(EventCode requestCode, bool fileJob);

  TlxDevice& Device() const { return *device_; }
  const DownloadReporter& Reporter() const { return reporter_; }

  const int32_t driverIndex_;
  const int32_t savedToken_;
  const int32_t savedNextToken_;
  const std::string fileName_;
  const std::string targetName_;
  TlxDevice* const device_;
  std::atomic<int32_t>* const status_;
  int32_t result_ = kNotFinished;
  int32_t stepCounter_ = 0;

 private:
  // The row the status word calls for: k for 2^k - 1 (k steps done) when
  // the table has such a row; nullopt for any other word.
  std::optional<int32_t> NextEntry() const;
  // "03/12" for entry 2 of twelve steps.
  std::string Number(int32_t entry) const;

  std::vector<JobStep> steps_;
  DownloadReporter reporter_;
};

}  // namespace quorvel
