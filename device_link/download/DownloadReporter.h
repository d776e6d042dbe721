// DownloadReporter: where a download job and its block buffers report: the
// client's DownloadCallback (when set), through the job's JobReports, and the
// slot's log, through the adapter's logger under the job's source name.
//
// JobReports: the reports of one job on their way to the client's callback,
// shared by the job, its buffers and the download machine, and kept alive by
// whoever delivers them: delivering touches neither the job nor its slot.
// Every report is appended under a short lock in the order the job makes it,
// on whatever thread makes it (the export's caller for a job's creation, the
// worker for its steps, the tearing-down thread for a reset). The thread that
// appends while no thread delivers becomes the deliverer: it calls the
// callback for each report in turn, with no lock held, until none is left; a
// thread that appends while another delivers leaves its report to that one
// and goes on at once. So a job's callback runs on one thread at a time, in
// the order of the reports, also when a callback takes long. The final
// report (kind 4 or 5) closes the queue: reports made after it are dropped.
//
// A report made while HeldEvents holds the thread's events back (a job
// created, or an ended job deleted, as a slot's start) is not delivered where
// it stands: the thread claims the delivery, and when the hold ends it
// delivers each held report at its place among the held events, then gives
// the delivery up and returns. What others appended meanwhile is left to
// the worker, which delivers what waits in each cycle (DeliverPending), or
// to whoever reports next; so the job's later reports, its final one too,
// still come on the worker. When no worker will come (a teardown ended the
// job, Orphan) the thread delivers everything instead, and an export that
// ended the job takes over what is left once the thread is done (Finish).
// The callback's text is valid only during the call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "quorvel.h"

namespace quorvel {

class TlxDevice;

class JobReports : public std::enable_shared_from_this<JobReports> {
 public:
  // Without a callback, reports are dropped.
  JobReports(int32_t driverIndex, DownloadCallback callback, intptr_t context)
      : driverIndex_(driverIndex), callback_(callback), context_(context) {}
  JobReports(const JobReports&) = delete;
  JobReports& operator=(const JobReports&) = delete;

  // Appends a report (`final`: the last one) and delivers it, with those
  // before it, unless another thread delivers them or this thread's events
  // are held back.
  void Add(int32_t kind, std::string text, bool final);

  // Delivers what waits while no thread delivers: the worker's call once a
  // cycle, for the reports an export's thread left when it returned.
  void DeliverPending();
  // For a teardown that ended the job without waiting (on the worker, in a
  // callback, an unload): no worker delivers what waits any more, so the
  // thread that delivers now delivers all of it, or this one when none does.
  void Orphan();
  // For an export that ended the job: waits until no other thread delivers,
  // then delivers what is left on this thread, so that all of it has
  // reached the client when it returns. Not inside a client's callback.
  void Finish();

  // True when the next job's reports may begin: all of this job's have
  // reached the client (none waits, no thread delivers), or this thread is
  // inside the callback of the final report.
  bool AllowsNextJob() const;
  // Waits until all reports made so far have reached the client; at once on
  // the thread that delivers them. Not inside a client's callback.
  void AwaitDelivered() const;

 private:
  struct Report {
    int32_t kind;
    std::string text;
  };
  // Under `lock_` (released around each call), on the deliverer: delivers
  // the oldest report.
  void DeliverOne(std::unique_lock<std::mutex>& guard);
  // Delivers the reports until none is left, then gives up the delivery.
  void Drain(std::unique_lock<std::mutex>& guard);
  // Called once per held report when the hold of the claiming thread ends.
  void DeliverHeld();

  const int32_t driverIndex_;
  const DownloadCallback callback_;
  const intptr_t context_;
  mutable std::mutex lock_;
  mutable std::condition_variable idle_;
  std::deque<Report> pending_;
  bool closed_ = false;
  // The thread that delivers, or has claimed the delivery while its events
  // are held; none while idle.
  std::thread::id deliverer_;
  // The deliverer is inside a callback of these reports (further up its stack).
  bool delivering_ = false;
  // Held reports whose turn among the held events has not come yet.
  int32_t held_ = 0;
  // No worker delivers what waits (Orphan): a deliverer goes on to the end.
  bool orphaned_ = false;
};

struct DownloadReporter {
  int32_t driverIndex = 0;
  std::string sourceName;
  intptr_t context = 0;
  DownloadCallback callback = nullptr;
  // The job's queue; without one (a buffer on its own), reports go straight
  // to the callback.
  std::shared_ptr<JobReports> reports;

  void Client(int32_t kind, const std::string& text) const;
  // The job's last report; whatever comes after it is dropped.
  void Final(int32_t kind, const std::string& text) const;
  // "%03d" of the percentage, as kind 3 carries it.
  void ClientPercent(int32_t percent) const;
  // An empty text logs the code's table text.
  void Log(TlxDevice& device, EventCode code, std::string_view text = {}) const;
};

}  // namespace quorvel
