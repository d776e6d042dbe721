// FillGridThread: the thread that fills the TLX log-file grid (StringGrid1),
// one page at a time.
//
// From the item that Restart names in the log file's loaded sector it walks
// the items and then the following sectors, skips what the log file's filter
// rejects, formats each passing item's five cells and has the GUI thread
// write them into the next row; a full page or the end of the file parks it
// until the next Restart. Row 1's item is remembered, so a resize can build
// the same page again.
//
// Threads: Restart, Stop, Rest and Terminate are called on the GUI thread,
// which owns the object; the walk runs on the thread itself ("FillMainGrid").
// Each row is a blocking call into the GUI thread: the thread waits until the
// GUI thread has written it, either from its event loop or from Rest, which
// serves those calls while it waits. The log file has no lock: while the
// thread is not at rest (parked) the GUI thread must not touch the log file
// or the grid's size, and Rest is how it waits for that. Terminate (also run
// by the destructor) wakes a parked thread and joins it; the log file and the
// grid must outlive it.
#pragma once

#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "operator/files/TLogFile.h"

class QTableWidget;

namespace dosiran {

// The five cells of an item: block and record number, type, node, value and
// the record in hexadecimal.
std::array<QString, 5> LogItemCells(const LogItem& item);

class FillGridThread : public QThread {
  Q_OBJECT

 public:
  static constexpr int32_t kFilling = 0;
  static constexpr int32_t kStopping = 1;  // page given up, or the file ended
  static constexpr int32_t kIdle = 2;      // parked

  FillGridThread(TLogFile& logFile, QTableWidget* grid, QObject* parent = nullptr);
  ~FillGridThread() override;

  // Empties rows 1 on and starts a page at item `itemIndex` of the loaded
  // sector, with as many rows as the grid has now.
  void Restart(int32_t itemIndex);
  // Gives up a page that is not full; the end row.
  int32_t Stop();
  // Waits until the thread is parked (or has never run, or has ended),
  // writing its rows meanwhile.
  void Rest();
  // Ends the thread for good.
  void Terminate();

  int32_t State() const { return state_; }
  int32_t Row() const { return row_; }
  int32_t EndRow() const { return endRow_; }
  uint32_t FirstRowSequence() const { return firstRowSequence_; }
  int32_t FirstRowItemIndex() const { return firstRowItemIndex_; }

 protected:
  void run() override;

 private:
  void Execute();
  void NameThreadForDebugger();
  void FillPage();
  bool TakeItem();
  void Park();
  void Synchronize();
  void ServeSynchronized();
  void SyncSetCells();

  TLogFile& logFile_;
  QTableWidget* grid_;
  std::atomic<int32_t> row_{0};
  std::atomic<int32_t> endRow_{0};
  std::atomic<int32_t> state_{kFilling};
  std::atomic<int32_t> itemIndex_{0};
  std::array<QString, 5> cells_;
  std::atomic<uint32_t> firstRowSequence_{0};
  std::atomic<int32_t> firstRowItemIndex_{0};

  // Guards the hand-overs below; `changed_` announces each of them.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;  // GUI thread only
  bool parked_ = false;
  bool resume_ = false;
  bool finished_ = false;
  bool syncPending_ = false;
  std::atomic<bool> terminated_{false};
};

}  // namespace dosiran
