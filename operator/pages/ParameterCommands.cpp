/*
 * Carries out the operator's parameter commands: reading all parameters, writing all or changed
 * ones, and the calibration run. Transfers go one record at a time through `transfer_`, and
 * counters in `table_.counters` keep the running flag, read and write counts and errors. The
 * progress window shows while a transfer runs. `closed_`, set by `WindowClosed`, is checked after
 * every call that can return after the window has gone, so nothing touches closed controls. A
 * calibration countdown set during reading is counted down by `PollingTimerTimer`, which also
 * refreshes the shown values and counters.
 */
#include "operator/pages/ParameterCommands.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

#include "operator/dialogs/MessageBoxes.h"
#include "operator/library/QuorvelImports.h"
#include "operator/pages/PageTree.h"
#include "operator/pages/ParameterPages.h"
#include "operator/pages/TFormProgress.h"
#include "operator/widgets/ConfirmColour.h"

namespace dosiran {

namespace {

constexpr int kSlot = 0;

}  // namespace

ParameterCommands::ParameterCommands(QWidget& window, QuorvelImports& quorvel, MessageBoxes& messages,
                                     ParameterTable& table, ParameterPages& pages, PageTree& tree,
                                     TFormProgress& progress, Hooks hooks)
    : QObject(&window),
      window_(window),
      quorvel_(quorvel),
      messages_(messages),
      table_(table),
      pages_(pages),
      tree_(tree),
      progress_(progress),
      hooks_(std::move(hooks)),
      transfer_(quorvel, table.responseBuffer) {
  // "ButtonKalibrieren" must already exist under `window_`, so the pages have to be built before
  // this object.
  connect(window_.findChild<QPushButton*>(QStringLiteral("ButtonKalibrieren")), &QPushButton::clicked, this,
          &ParameterCommands::ButtonKalibrierenClick);
}

void ParameterCommands::WindowClosed() {
  closed_ = true;
  progress_.Timer1()->stop();
  progress_.hide();
}

bool ParameterCommands::LoggedIn() { return (quorvel_.ConnectionStatus(kSlot) & QVL_CONNECTION_LOGGED_IN) != 0; }

// ---- reading ----

void ParameterCommands::ClearReadCounters() {
  table_.counters.readsDone = 0;
  table_.counters.valuesShown = 0;
  table_.counters.errors = 0;
}

bool ParameterCommands::ReadyForTransfer(const char* titleId) {
  tree_.setFocus();
  // Focus moves to the tree and pending events run before the login state is checked. When the
  // adapter is logged off, a message titled by `titleId` shows and nothing is transferred.
  QCoreApplication::processEvents();
  if (LoggedIn()) return true;
  messages_.Show(&window_, hooks_.text(titleId), hooks_.text("StringAdapterLoggedOff"));
  return false;
}

void ParameterCommands::ParameterLesenClick() {
  ClearReadCounters();
  if (!ReadyForTransfer("StrInformation")) return;
  // The bar's maximum is the number of records, one step per record read.
  StartProgress(ParameterTable::kRecords, &TransferCounters::reading);
  // Every parameter is marked for reading and its controls shown as unconfirmed before the first
  // request.
  table_.MarkAllParametersForRead(window_, true);
  table_.MarkParameterControlsUnconfirmed(window_);
  QCoreApplication::processEvents();
  ReadPendingParameters();
  EndProgress(&TransferCounters::reading);
  ReportErrors("StrLesefehler");
}

void ParameterCommands::StartProgress(int maximum, uint8_t TransferCounters::*running) {
  // `running` selects the reading or the writing flag, which stays 1 until `EndProgress`. A
  // negative `maximum` keeps the bar's old maximum, so the caller can set it once the count is
  // known.
  table_.counters.*running = 1;
  if (maximum >= 0) progress_.ProgressBar1()->setMaximum(maximum);
  progress_.ProgressBar1()->setValue(0);
  progress_.Timer1()->start();
  progress_.show();
}

void ParameterCommands::EndProgress(uint8_t TransferCounters::*running) {
  progress_.Timer1()->stop();
  progress_.hide();
  table_.counters.*running = 0;
}

void ParameterCommands::ReportErrors(const char* id) {
  if (closed_) return;
  QString text = table_.counters.errors > 0
                     ? QString::number(table_.counters.errors) + QLatin1Char(' ') + hooks_.text(id)
                     : QStringLiteral("OK");
  messages_.Show(&window_, QString(), text);
}

void ParameterCommands::ReadPendingParameters() {
  // Record 42202/33 is read first and the others follow in table order. The check on `front` keeps
  // it from being read twice.
  std::vector<ParameterRecord*> order{table_.Find(42202, 33)};
  for (ParameterRecord& record : table_.Records()) {
    if (&record != order.front()) order.push_back(&record);
  }
  for (ParameterRecord* record : order) {
    if (closed_) return;
    // A run nested between two requests may have read it already.
    if (!record->Has(record->ReadPendingBit())) continue;
    // The pending bit is cleared before the request, so a nested run started during the transfer
    // does not read the same record again.
    record->SetBit(record->ReadPendingBit(), false);
    if (record->kind == ParameterKind::kCommand) {
      // Command records are not read as values: the device answers with a waiting time for the
      // calibration run.
      ReadCalibrationCommand(*record);
    } else {
      ReadRecord(*record);
    }
  }
}

void ParameterCommands::ReadRecord(ParameterRecord& record) {
  const bool calibrationResult = record.objectNo == 1080 && record.subNo == 13;
  const bool lowFlowDelay = record.objectNo == 10047 && record.subNo == 33;
  const int32_t count = record.DataCount();
  bool read = transfer_.AcyclicRead(record.objectNo, record.subNo, count) == AcyclicTransfer::kDone;
  if (closed_) return;
  // The calibration result's own read does not count towards the reads shown.
  if (!calibrationResult) ++table_.counters.readsDone;
  if (lowFlowDelay) {
    // The low-flow delay box is shown only when the device answered, and the window property tells
    // other code whether the device has it.
    window_.findChild<QWidget*>(QStringLiteral("GroupBox_obj10047_ind33"))->setVisible(read);
    window_.setProperty("LowFlowDelaySupported", read ? 1 : 0);
  }
  if (!read) {
    // Its controls stay red, also when an earlier value still waited to be shown.
    record.SetBit(record.ShowBit(), false);
    // A device without the low-flow delay is not an error.
    if (!lowFlowDelay) ++table_.counters.errors;
    return;
  }
  // Copies `count` elements of the answer into the record; text records are then ended with a zero
  // at `textLength`.
  std::copy_n(table_.responseBuffer.begin(), count, record.value.begin());
  if (record.kind == ParameterKind::kText) record.value[record.textLength] = 0;
  record.status = ParameterRecord::kAnswered;
  record.fromFile = false;
  // Marks the value for display; `ShowParameterValues` puts it into the controls on a later timer
  // tick.
  record.SetBit(record.ShowBit(), true);
}

void ParameterCommands::ReadCalibrationCommand(ParameterRecord& record) {
  int32_t delay = transfer_.AcyclicReadDelay(record.objectNo, record.subNo);
  if (closed_) return;
  // No positive waiting time counts as an error, and the calibration button stays usable.
  if (delay <= 0) {
    ++table_.counters.errors;
    return;
  }
  window_.findChild<QPushButton*>(QStringLiteral("ButtonKalibrieren"))->setEnabled(false);
  // Whole seconds of the waiting time, e.g. 4500 gives a countdown of 4.
  calibrationCountdown_ = delay / 1000;
  ShowCountdown();
}

void ParameterCommands::ShowCountdown() {
  window_.findChild<QPushButton*>(QStringLiteral("ButtonKalibrieren"))
      ->setText(hooks_.text("StrWarte") + QLatin1Char(' ') + QString::number(calibrationCountdown_) + QLatin1Char('s'));
}

void ParameterCommands::ButtonKalibrierenClick() {
  ClearReadCounters();
  if (!ReadyForTransfer("StringInformation")) return;
  // Reads 33131/33 and then 1102/13, each in its own run, stopping if the window closed in
  // between.
  for (const auto& [objectNo, subNo] : {std::pair<uint16_t, uint8_t>{33131, 33}, {1102, 13}}) {
    ParameterRecord* record = table_.Find(objectNo, subNo);
    record->SetBit(record->ReadPendingBit(), true);
    ReadPendingParameters();
    if (closed_) return;
  }
  for (const char* name : {"GroupBox_obj33131_ind33", "PBNumEdit_obj33131_ind33"}) {
    SetConfirmed(window_.findChild<QWidget*>(QString::fromLatin1(name)), false);
  }
  // Runs the same handler as a click on radio group 42202 after the reads.
  pages_.RadioGroup_obj42202_ind33Click();
}

void ParameterCommands::PollingTimerTimer() {
  // With a countdown of 2, the next ticks show 1 and then 0. The tick after that restores the
  // button and sets -1, so the restore and the result read happen only once.
  if (calibrationCountdown_ > 0) {
    --calibrationCountdown_;
    ShowCountdown();
  } else if (calibrationCountdown_ == 0) {
    auto* button = window_.findChild<QPushButton*>(QStringLiteral("ButtonKalibrieren"));
    button->setText(hooks_.text("StrKalibrieren"));
    button->setEnabled(true);
    calibrationCountdown_ = -1;
    // The device's result settles for a second after the countdown; the
    // window stays responsive meanwhile.
    QTimer::singleShot(1000, this, &ParameterCommands::ReadCalibrationResult);
  }
  ShowParameterValues();
  // Shows the read, shown and written counts in the calibration page's hidden labels Label5,
  // Label9 and Label11.
  const std::pair<const char*, uint16_t> counters[] = {{"Label5", table_.counters.readsDone},
                                                       {"Label9", table_.counters.valuesShown},
                                                       {"Label11", table_.counters.writesDone}};
  for (const auto& [name, value] : counters) window_.findChild<QLabel*>(QString::fromLatin1(name))->setNum(value);
}

void ParameterCommands::ReadCalibrationResult() {
  if (closed_) return;
  ParameterRecord* result = table_.Find(1080, 13);
  // Reads only the calibration result record, 1080/13, which `ReadRecord` leaves out of the read
  // count.
  result->SetBit(result->ReadPendingBit(), true);
  ReadPendingParameters();
}

void ParameterCommands::ShowParameterValues() { pages_.ShowParameterValues(); }

// ---- writing ----

void ParameterCommands::alleWerte1Click() { RunWrite(false); }

void ParameterCommands::nurgenderteWerte1Click() { RunWrite(true); }

void ParameterCommands::RunWrite(bool changedOnly) {
  const bool ready = ReadyForTransfer("StringInformation");
  // Errors are reset even when the adapter is logged off, but the write count only when writing
  // starts.
  table_.counters.errors = 0;
  if (!ready) return;
  table_.counters.writesDone = 0;
  // A full write has a fixed maximum of 38. For changed values only, the maximum is set after
  // marking, from `changedCount`.
  StartProgress(changedOnly ? -1 : 38, &TransferCounters::writing);
  QCoreApplication::processEvents();
  if (changedOnly) {
    table_.MarkChangedParametersForWrite();
    progress_.ProgressBar1()->setMaximum(table_.counters.changedCount);
  } else {
    table_.MarkAllParametersForWrite(window_);
  }
  WritePendingParameters();
  // A warm start is sent after the writes, also when some of them failed, unless the window
  // closed.
  if (!closed_) transfer_.SendWarmStart();
  EndProgress(&TransferCounters::writing);
  ReportErrors("StrSchreibfehler");
}

void ParameterCommands::WritePendingParameters() {
  for (uint16_t objectNo : ParameterTable::WriteOrder()) {
    if (closed_) return;
    // Records are written in the fixed `WriteOrder`, always with sub number 33.
    ParameterRecord& record = *table_.Find(objectNo, 33);
    if (!record.Has(ParameterRecord::kSettingWritePending)) continue;
    record.SetBit(ParameterRecord::kSettingWritePending, false);
    WriteRecord(record);
    // Counts every write tried, including failed ones; failures are also added to `errors`.
    ++table_.counters.writesDone;
  }
}

void ParameterCommands::WriteRecord(ParameterRecord& record) {
  // A value the controls cannot give (a free-unit factor of 0, a number
  // beyond the record's range) is never sent.
  bool written = pages_.TakeFromControls(record) &&
                 transfer_.AcyclicWrite(record.objectNo, record.subNo, record.DataCount(), record.value.data()) ==
                     AcyclicTransfer::kDone;
  if (closed_) return;
  if (!written) ++table_.counters.errors;
  // Only a successful write is passed on to the pages.
  if (written) pages_.Written(record);
  if (record.objectNo == 42192) return;  // its group box is hidden: no colour
  // Controls that could not show the value written still do not show it.
  const bool confirmed = written && record.unshown == 0;
  for (const std::string& name : record.controls) {
    // Controls the window no longer has are skipped.
    if (auto* control = window_.findChild<QWidget*>(QString::fromStdString(name))) SetConfirmed(control, confirmed);
  }
}

}  // namespace dosiran
