#include "operator/files/FillGridThread.h"

#include <QMetaObject>
#include <QTableWidget>

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "operator/files/LogFileNames.h"
#include "operator/widgets/GeneralFormat.h"
#include "operator/widgets/Windows1252.h"
#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

using quorvel::ReadLe16;
using quorvel::ReadLe32;
using quorvel::ReadLeDouble;
using quorvel::ReadLeFloat;

constexpr int kColumns = 5;
// The value columns show what the VCL's general format showed.
constexpr int kValueDigits = 15;
constexpr uint8_t kBroadcastText = 0;
constexpr uint8_t kBroadcastControlTo = 8;
// Type/node, length, sub number, object number and control byte come before
// a broadcast's data.
constexpr int kAcyclicHeader = 6;

int Length(const LogItem& item) { return std::min<int>(item.length, kLogItemBytes); }

QString BroadcastText(const LogItem& item) {
  const uint8_t* r = item.bytes;
  const uint8_t code = r[5];
  if (code == kBroadcastText) {
    const int count = std::max(0, Length(item) - kAcyclicHeader);
    // The text ends at its first zero byte, as a grid cell shows it.
    QByteArray text(reinterpret_cast<const char*>(r + kAcyclicHeader), count);
    return FromWindows1252(text.constData());
  }
  const QString name = QString::fromLatin1(BroadcastCodeNames[code & 0x0F]);
  if (code == kBroadcastControlTo) return name + QLatin1Char(' ') + QString::number(ReadLe16(r + 3));
  return name;
}

QString ValueText(const LogItem& item) {
  const uint8_t* r = item.bytes;
  switch (item.Type()) {
    case 0:
      return GeneralFormat(ReadLeFloat(r + 2), kValueDigits) + QStringLiteral(" ; ") + QString::number(ReadLe32(r + 6));
    case 1:
      return GeneralFormat(ReadLeFloat(r + 2), kValueDigits);
    case 2:
      return GeneralFormat(ReadLeDouble(r + 2), kValueDigits);
    case 5:
    case 6:
      return QString::number(ReadLe16(r + 3)) + QLatin1Char('.') + QString::number(r[2]);
    case 7:
      return BroadcastText(item);
    default:
      return QString();
  }
}

QString HexText(const LogItem& item) {
  QString text;
  text.reserve(Length(item) * 3);
  for (int i = 0; i < Length(item); ++i) {
    text += QStringLiteral("%1 ").arg(item.bytes[i], 2, 16, QLatin1Char('0')).toUpper();
  }
  return text;
}

void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
  if (QTableWidgetItem* cell = grid->item(row, column)) {
    cell->setText(text);
  } else if (!text.isEmpty()) {
    grid->setItem(row, column, new QTableWidgetItem(text));
  }
}

}  // namespace

std::array<QString, 5> LogItemCells(const LogItem& item) {
  return {QString::number(item.sequence) + QStringLiteral(" / ") + QString::number(item.recordNo),
          QString::fromLatin1(TelegramTypeNames[item.Type()]), QString::number(item.Node()), ValueText(item),
          HexText(item)};
}

FillGridThread::FillGridThread(TLogFile& logFile, QTableWidget* grid, QObject* parent)
    : QThread(parent), logFile_(logFile), grid_(grid) {
  setObjectName(QStringLiteral("FillMainGrid"));
}

FillGridThread::~FillGridThread() { Terminate(); }

// The last touch of the hand-over state is inside the lock, so that the GUI
// thread, which waits for `finished_` before it joins, may destroy it then.
void FillGridThread::run() {
  Execute();
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void FillGridThread::NameThreadForDebugger() { pthread_setname_np(pthread_self(), "FillMainGrid"); }

void FillGridThread::Execute() {
  NameThreadForDebugger();
  while (!terminated_) {
    FillPage();
    if (!terminated_ && state_ != kIdle) Park();
  }
}

void FillGridThread::FillPage() {
  try {
    while (!terminated_ && state_ == kFilling && row_ < endRow_) {
      if (!TakeItem()) state_ = kStopping;
    }
  } catch (...) {
    // Formatting ran out of memory: the page ends here.
    state_ = kStopping;
  }
}

// Looks at the next item, moving to the next sector when the loaded one is
// done; false at the end of the file.
bool FillGridThread::TakeItem() {
  if (itemIndex_ >= logFile_.ItemCount()) {
    itemIndex_ = 0;
    if (logFile_.Next() == 0) return false;
  }
  const LogItem& item = logFile_.Item(itemIndex_);
  if (logFile_.FilterPasses(&item)) {
    if (row_ == 1) {
      firstRowSequence_ = item.sequence;
      firstRowItemIndex_ = itemIndex_.load();
    }
    cells_ = LogItemCells(item);
    Synchronize();
    ++row_;
  }
  ++itemIndex_;
  return true;
}

void FillGridThread::Park() {
  std::unique_lock lock(mutex_);
  state_ = kIdle;
  parked_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return resume_ || terminated_; });
  resume_ = false;
}

// The row goes to the GUI thread's event loop; Rest serves it as well if the
// GUI thread is waiting there, whichever comes first.
void FillGridThread::Synchronize() {
  {
    std::lock_guard lock(mutex_);
    syncPending_ = true;
  }
  changed_.notify_all();
  QMetaObject::invokeMethod(
      this, [this] { ServeSynchronized(); }, Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !syncPending_ || terminated_; });
}

void FillGridThread::ServeSynchronized() {
  {
    std::lock_guard lock(mutex_);
    if (!syncPending_) return;
  }
  SyncSetCells();
  {
    std::lock_guard lock(mutex_);
    syncPending_ = false;
  }
  changed_.notify_all();
}

void FillGridThread::SyncSetCells() {
  if (row_ >= endRow_ || row_ >= grid_->rowCount()) return;
  for (int column = 0; column < kColumns; ++column) SetCell(grid_, row_, column, cells_[size_t(column)]);
}

void FillGridThread::Restart(int32_t itemIndex) {
  Stop();
  Rest();
  if (terminated_) return;
  endRow_ = grid_->rowCount();
  for (int row = 1; row < endRow_; ++row) {
    for (int column = 0; column < kColumns; ++column) SetCell(grid_, row, column, QString());
  }
  row_ = 1;
  itemIndex_ = std::max(0, itemIndex);
  state_ = kFilling;
  if (!started_) {
    started_ = true;
    start();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    parked_ = false;
    resume_ = true;
  }
  changed_.notify_all();
}

int32_t FillGridThread::Stop() {
  if (row_ != endRow_) state_ = kStopping;
  return endRow_;
}

void FillGridThread::Rest() {
  std::unique_lock lock(mutex_);
  while (started_ && !finished_ && !parked_) {
    if (syncPending_) {
      lock.unlock();
      ServeSynchronized();
      lock.lock();
      continue;
    }
    changed_.wait(lock);
  }
}

// A row the thread still waits to have written is dropped.
void FillGridThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    syncPending_ = false;
  }
  changed_.notify_all();
  if (!started_) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return finished_; });
  }
  wait();
}

}  // namespace dosiran
