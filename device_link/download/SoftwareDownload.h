// SoftwareDownload: the base of every download job, a fixed list of numbered
// steps done one piece of work per worker cycle.
//
// The job's progress is the download machine's status word, a step mask:
// bit i-1 is set once step i is done (1, 3, 7, ...). An accepted job starts
// at 1, since its constructor has done step 1 (the initialisation); Step
// acts only on the masks its step list provides and calls the handler of the
// next step. A handler completes its step with CompleteStep (the next bit is
// added), fails by clearing the word and returning the failure's code, and
// the last handler sets `result` and clears the word itself. The machine then
// deletes the job in its next cycle, and the destructor clears the word and
// then delivers the final report: kind 4 "Software download was successful"
// (result 0) or "Software is up-to-date, no download required" (result 1),
// else kind 5. The word is clear first, so a callback may start a new job.
//
// A step that spans cycles keeps its place in `stepCounter_`: 0 not begun;
// the object that runs it (a block buffer, an acyclic job, a broadcast
// waiter) raises it to 1 when it starts and to 2 when it ends.
//
// Threads: the constructor runs on the export's thread (the creation
// reports go to the client there), Step on the slot's worker, Progress on
// any thread (it reads only atomics), the destructor where the machine
// deletes the job. The adapter object outlives the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_link/download/DownloadReporter.h"
#include "quorvel.h"

namespace quorvel {

class LoadBuffer;
class TlxDevice;

// One element of a job's step list: "07/12" and "CONST downloaded".
struct StepEntry {
  std::string number;
  std::string text;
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

  // Performs the step the status word calls for; 0 unless it failed.
  virtual EventCode Step() = 0;
  // Percent (0 to 100) of the running block transfer, 0 when none.
  virtual int32_t Progress() const = 0;

  int32_t Result() const { return result_; }
  int32_t Status() const { return status_->load(); }
  const std::string& TargetName() const { return targetName_; }

 protected:
  // Stores the setup, saves the adapter's token and next token, and sets the
  // status word to 1 when `accepted`, else to 0.
  SoftwareDownload(JobSetup setup, bool accepted);

  virtual EventCode AnalyseFile(int32_t entry) = 0;
  virtual EventCode PrepareDownload(int32_t entry) = 0;
  virtual EventCode TransferData(int32_t entry) = 0;
  virtual EventCode Finish(int32_t entry) = 0;

  // "01/04", "02/04", ... for `texts` in order.
  void BuildSteps(const std::vector<const char*>& texts);
  // Kind 0 with every entry's number, a blank, its text and a comma.
  void ReportStepList() const;
  // Logs 400140 with the entry (or `overrideText`) and reports kind 1.
  void ReportStep(const std::string& overrideText, int32_t entry) const;
  // Reports the entry (in the log with `overrideText` when given) and adds
  // the next bit to the status word.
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
  std::vector<StepEntry> steps_;

 private:
  DownloadReporter reporter_;
};

}  // namespace quorvel
