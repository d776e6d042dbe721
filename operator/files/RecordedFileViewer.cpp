#include "operator/files/RecordedFileViewer.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QScrollBar>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "operator/chart/ChartMouse.h"
#include "operator/chart/FlowSampleBuffer.h"
#include "operator/chart/OszillographView.h"
#include "operator/dialogs/FileDialogs.h"
#include "operator/dialogs/MessageBoxes.h"
#include "operator/dialogs/TFormBusy.h"
#include "operator/files/CsvExport.h"
#include "operator/files/FillGridThread.h"
#include "operator/files/LogFileNames.h"
#include "operator/files/TelegramStreamFile.h"
#include "operator/pages/ParameterTable.h"
#include "operator/pages/ResponseMapping.h"
#include "operator/widgets/NumEdit.h"
#include "operator/widgets/Windows1252.h"
#include "platform/JudgedOpen.h"
#include "platform/OutsideFile.h"
#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

constexpr int kStreamFilter = 1;
constexpr uint8_t kFlowNode = 21;
constexpr int32_t kExportRowLimit = 65000;
constexpr int32_t kExportProgressMaximum = 65535;
// In a log record the response's length byte follows the type/node byte.
constexpr size_t kLogResponseLengthOffset = 1;

const char* const kGridTitles[] = {"Block/Index", "Type", "Object", "Value", "Hex"};
// The log file's type-0 filter while the window is shown: node 21 alone.
constexpr uint32_t kFlowNodeMask = 1u << 21;

const QStringList kWorkingFileFilters = {QStringLiteral("SQLite Files (*.tts)"), QStringLiteral("DAT Files (*.dat)")};

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

int32_t ToInt32(uint64_t number) { return static_cast<int32_t>(std::min<uint64_t>(number, INT32_MAX)); }

// Sets the flag while a file command runs.
class FileCommand {
 public:
  explicit FileCommand(bool& running) : running_(running) { running_ = true; }
  ~FileCommand() { running_ = false; }
  FileCommand(const FileCommand&) = delete;
  FileCommand& operator=(const FileCommand&) = delete;

 private:
  bool& running_;
};

}  // namespace

RecordedFileViewer::RecordedFileViewer(QWidget& window, MessageBoxes& messages, ParameterTable& table,
                                       OszillographView& oszillograph, TFormBusy& busy, Hooks hooks)
    : QObject(&window),
      window_(window),
      messages_(messages),
      table_(table),
      oszillograph_(oszillograph),
      busy_(busy),
      hooks_(std::move(hooks)),
      ownFileDialogs_(std::make_unique<QtFileDialogs>()),
      fileDialogs_(ownFileDialogs_.get()) {
  stringGrid1_ = window_.findChild<QTableWidget*>(QStringLiteral("StringGrid1"));
  scrollBar1_ = window_.findChild<QScrollBar*>(QStringLiteral("ScrollBar1"));
  // It stays suspended until the first page, which the first resize asks for.
  gridThread_ = new FillGridThread(logFile_, stringGrid1_, this);
}

// The grid thread walks the log file until it has ended.
RecordedFileViewer::~RecordedFileViewer() { gridThread_->Terminate(); }

// ---- the main window's show, size and close ----

void RecordedFileViewer::FormShow() {
  for (int column = 0; column < 5; ++column) {
    stringGrid1_->setItem(0, column, new QTableWidgetItem(QString::fromLatin1(kGridTitles[column])));
  }
  RestGridThread();
  logFile_.Filter().classMasks[0] = kFlowNodeMask;
}

void RecordedFileViewer::FormResize() {
  const int rowHeight = stringGrid1_->verticalHeader()->defaultSectionSize();
  stringGrid1_->setRowCount(window_.frameGeometry().height() / (rowHeight + 2));
  int total = 0;
  for (int column = 0; column < stringGrid1_->columnCount(); ++column) total += stringGrid1_->columnWidth(column);
  stringGrid1_->setColumnWidth(4, std::max(0, stringGrid1_->width() - total + stringGrid1_->columnWidth(4) - 5));
  ShowWorkingFilePage(gridThread_->FirstRowSequence(), gridThread_->FirstRowItemIndex());
}

void RecordedFileViewer::WindowClosed() {
  closed_ = true;
  gridThread_->Terminate();
  logFile_.Close();
}

// ---- the log grid ----

void RecordedFileViewer::ShowWorkingFilePage(uint32_t sequence, int32_t itemIndex) {
  gridThread_->Stop();
  RestGridThread();
  logFile_.Load(sequence);
  gridThread_->Restart(itemIndex);
  scrollBar1_->setValue(static_cast<int>(sequence - logFile_.Oldest()));
}

void RecordedFileViewer::RestGridThread() { gridThread_->Rest(); }

// ---- the viewer ----

void RecordedFileViewer::OpenDialogWorkingFileTypeChange(int filterIndex) {
  openDialogFileName_ = filterIndex == kStreamFilter ? QStringLiteral("*.tts") : QStringLiteral("*.dat");
}

void RecordedFileViewer::WorkingFileClick() {
  if (fileCommandRunning_) return;
  FileCommand running(fileCommandRunning_);
  oszillograph_.RChart1Mouse().SetAction(ChartMouse::maNone);
  openDialogFileName_ = QStringLiteral("*.tts");
  QString chosen = openDialogFileName_;
  int filter = openDialogFilterIndex_;
  auto typeChange = [this](int index) {
    OpenDialogWorkingFileTypeChange(index);
    return openDialogFileName_;
  };
  if (!fileDialogs_->Open(&window_, kWorkingFileFilters, chosen, filter, typeChange)) return;
  openDialogFileName_ = chosen;
  openDialogFilterIndex_ = filter;
  bool shown = true;
  if (filter == kStreamFilter) {
    shown = LoadTelegramStreamFile(chosen);
  } else {
    LoadTlxLogFile(chosen);
  }
  // A chart started during the loading is the live one's; a file not shown
  // leaves the chart as it was, scrolled where it was.
  if (shown && !oszillograph_.OscillographRunning()) oszillograph_.ShowFirstChartWindow();
  busy_.hide();
}

// From here on the file is the one shown and the export's source, as the
// kind it was opened as: its name says nothing sure about its kind.
void RecordedFileViewer::BeginWorkingFile(const QString& path, WorkingFileKind kind) {
  // The chart's samples are the file's from now on; the live ones wait in
  // the telegram buffer for the next start.
  if (oszillograph_.OscillographRunning()) oszillograph_.BtnStopClick();
  if (kind != WorkingFileKind::kTlxLogFile) ShowNoLogFile();
  workingFile_ = path;
  workingFileKind_ = kind;
  ResetViewsForFile();
}

// No TLX log file stays open behind another working file, and its grid
// and scroll bar show nothing.
void RecordedFileViewer::ShowNoLogFile() {
  RestGridThread();
  logFile_.Close();
  scrollBar1_->setRange(0, 0);
  ShowWorkingFilePage(0, 0);
}

// The file is read whole, its flow values and responses into buffers of
// their own, before anything shown changes: a file that cannot be opened as
// a recording or read to its end, and a read or copy that is cancelled (or
// ended by the oscillograph's start), leave the shown file, the views and
// the export's source as they were. The read file's buffers then take the
// place of the chart's samples and go into the parameter table at once.
bool RecordedFileViewer::LoadTelegramStreamFile(const QString& path) {
  const bool runningBefore = oszillograph_.OscillographRunning();
  TelegramStreamFile file;
  FollowStreamCopy(file, true);
  if (!file.Open(LocalPath(path))) {
    if (!file.Cancelled()) ReportFile("StrFileNotRead", path, StreamFileErrorText(file));
    return false;
  }
  // Each of the two queries passes over the file once.
  busy_.Start(hooks_.text("Str1Reading"), 0, ToInt32(2 * static_cast<uint64_t>(file.PageCount())));
  FollowStreamRead(file, true, runningBefore);
  // Allocated untouched, as the chart's: it costs the pages the file fills.
  FlowSampleBuffer samples;
  bool read = file.ReadFlowSamples([&samples](float value, uint32_t deviceTimestamp) {
    if (samples.count >= FlowSampleBuffer::kCapacity) return false;
    AutoRangeStep(samples, value, samples.count == 0);
    samples.Append({value, deviceTimestamp});
    return true;
  });
  const bool rowsLeft = file.RowsLeft();
  const QByteArray notSupported = ToWindows1252(hooks_.text("StrNotSupported"));
  ParameterTable staged = table_;
  std::vector<bool> reached;
  read = read && file.ReadResponses([&](const AcyclicResponseFields& response) {
    StageResponse(staged, reached, response, notSupported);
  });
  // Cancelled: nothing to report, nothing taken. A read too short for a
  // progress report may have let the oscillograph start all the same.
  if (file.Cancelled() || (!runningBefore && oszillograph_.OscillographRunning())) return false;
  if (!read) {
    ReportFile("StrFileNotRead", path, QString::fromStdString(file.Error()));
    return false;
  }
  file.Close();
  hooks_.setPanel(3, QFileInfo(path).fileName());
  BeginWorkingFile(path, WorkingFileKind::kTelegramStreamFile);
  oszillograph_.TakeSamples(samples);
  samples.samples.reset();  // the chart's old ones
  TakeStagedResponses(table_, staged, reached);
  runningItemCount_ += oszillograph_.Samples().count;
  QStringList notes;
  if (file.SkippedRows() > 0) {
    notes << QString::number(file.SkippedRows()) + QLatin1Char(' ') + hooks_.text("StrRowsSkipped") + QLatin1Char(' ') +
                 path;
  }
  if (rowsLeft) {
    notes << QString::number(oszillograph_.Samples().count) + QLatin1Char(' ') + hooks_.text("StrRowsLeft") +
                 QLatin1Char(' ') + path;
  }
  if (!notes.isEmpty()) messages_.Show(&window_, hooks_.text("StrInformation"), notes.join(QLatin1Char('\n')));
  return true;
}

// The stream file's reads report to the busy window, the pages read while
// `loading` the file into the views, and between any two reports (also
// while a query passes over rows it does not return) it serves the cancel
// button. The oscillograph started meanwhile ends a loading: the chart's
// samples are then the live ones. One that already ran (`runningBefore`)
// runs on until the file has been read.
void RecordedFileViewer::FollowStreamRead(TelegramStreamFile& file, bool loading, bool runningBefore) {
  file.SetProgress([this, loading, runningBefore](int64_t pagesRead) {
    if (loading) busy_.SetProgress(ToInt32(static_cast<uint64_t>(pagesRead)));
    busy_.Serve();
    const bool started = loading && !runningBefore && oszillograph_.OscillographRunning();
    return busy_.CancelFlag() == 0 && !closed_ && !started;
  });
}

// The copy of a file left inside a transaction (TelegramStreamFile.h) is
// made under the busy window, which serves its cancel button: a loading
// shows the window once a copy begins and its bar follows the copy; an
// export's window shows already.
void RecordedFileViewer::FollowStreamCopy(TelegramStreamFile& file, bool loading) {
  file.SetCopyProgress([this, loading, shown = false](int64_t copied, int64_t total) mutable {
    if (loading) {
      // In MiB: the number shown counts them.
      constexpr int64_t kMiB = 1 << 20;
      if (!shown) busy_.Start(hooks_.text("Str1Reading"), 0, ToInt32(static_cast<uint64_t>((total + kMiB - 1) / kMiB)));
      shown = true;
      busy_.SetProgress(ToInt32(static_cast<uint64_t>(copied / kMiB)));
    }
    busy_.Serve();
    return busy_.CancelFlag() == 0 && !closed_;
  });
}

int RecordedFileViewer::OpenTlxLogFile(const QString& name) {
  RestGridThread();
  if (logFile_.Open(LocalPath(name)) == 0) return 1;
  busy_.Start(hooks_.text("Str1Searching"), 0, ToInt32(logFile_.Header().dataCount));
  // The start's report may have let a resize restart the grid.
  RestGridThread();
  logFile_.ScanRing();
  busy_.hide();
  scrollBar1_->setMinimum(0);
  scrollBar1_->setMaximum(ToInt32(logFile_.Newest() - logFile_.Oldest()));
  scrollBar1_->setValue(0);
  ShowWorkingFilePage(logFile_.Oldest(), 0);
  return 0;
}

void RecordedFileViewer::LoadTlxLogFile(const QString& path) {
  if (OpenTlxLogFile(path) != 0) {
    const bool notALogFile = (logFile_.Flags() & TLogFile::kNotALogFile) != 0;
    ReportFile("StrFileNotRead", path,
               notALogFile ? hooks_.text("StrNoTlxLogFile") : FileErrorText(logFile_.OpenError()));
    // The log file shown before was closed by the attempt.
    ShowNoLogFile();
  }
  hooks_.setPanel(3, hooks_.text("StrWorkingFile") + path);
  BeginWorkingFile(path, WorkingFileKind::kTlxLogFile);
  const QByteArray notSupported = ToWindows1252(hooks_.text("StrNotSupported"));
  RestGridThread();
  for (uint32_t sequence = logFile_.First(); sequence != 0; sequence = NextLogSector(sequence)) {
    TakeLogItems(notSupported);
    busy_.SetProgress(ToInt32(static_cast<uint64_t>(runningItemCount_)));
    RestGridThread();
    if (busy_.CancelFlag() != 0 || closed_ || oszillograph_.OscillographRunning()) break;
  }
}

void RecordedFileViewer::TakeLogItems(const QByteArray& notSupported) {
  for (int32_t i = 0; i < logFile_.ItemCount(); ++i) {
    if (!TakenFromLog(i)) continue;
    const LogItem& item = logFile_.Item(i);
    if (item.Type() == QVL_TELEGRAM_FLOAT_TIMESTAMP) {
      const float value = quorvel::ReadLeFloat(item.bytes + 2);
      // The range follows the values also when the buffer is full.
      oszillograph_.UpdateChartRange(value);
      oszillograph_.Samples().Append({value, quorvel::ReadLe32(item.bytes + 6)});
    } else if (item.Type() == QVL_TELEGRAM_ACYCLIC_RESPONSE) {
      AcyclicResponseFields response;
      if (ResponseFieldsAt(item.bytes, item.length, kLogResponseLengthOffset, response)) {
        ApplyResponse(table_, response, notSupported);
      }
    }
    ++runningItemCount_;
  }
}

// The chart and the export show node 21's flow values, whichever nodes the
// file's filter lets pass (the grid shows those); other items pass by the
// filter.
bool RecordedFileViewer::TakenFromLog(int32_t i) const {
  const LogItem& item = logFile_.Item(i);
  if (item.Type() == QVL_TELEGRAM_FLOAT_TIMESTAMP) return item.Node() == kFlowNode;
  return logFile_.ItemPasses(i) != 0;
}

// The sector after `sequence`, found by its number: the grid thread may
// have loaded another one meanwhile.
uint32_t RecordedFileViewer::NextLogSector(uint32_t sequence) {
  return sequence < logFile_.Newest() ? logFile_.Load(sequence + 1) : 0;
}

void RecordedFileViewer::ResetViewsForFile() {
  table_.MarkParameterControlsUnconfirmed(window_);
  oszillograph_.BtnEraseClick();
  oszillograph_.Samples().Restart();
  for (const char* name : {"PBNumEdit1", "PBNumEdit2"}) {
    window_.findChild<NumEdit*>(QString::fromLatin1(name))->SetValue(0);
  }
}

// ---- the CSV export ----

void RecordedFileViewer::ExportTocCvFileClick() {
  if (fileCommandRunning_) return;
  FileCommand running(fileCommandRunning_);
  if (saveDialogFileName_.isEmpty()) saveDialogFileName_ = QStringLiteral("noname.csv");
  QString chosen = saveDialogFileName_;
  if (!fileDialogs_->Save(&window_, chosen)) return;
  saveDialogFileName_ = chosen;
  if (IsViewedFile(chosen)) {
    messages_.Show(&window_, hooks_.text("StrInformation"),
                   hooks_.text("StrExportOverWorkingFile") + QLatin1Char(' ') + chosen);
    return;
  }
  // Taken before the busy window processes events, which may move it.
  const int32_t cursor = std::max(0, oszillograph_.Samples().cursor);
  busy_.Start(hooks_.text("Str1Exporting"), 0, kExportProgressMaximum);
  CsvExport csv(QLocale().decimalPoint() == QStringLiteral(",") ? ',' : '.');
  if (workingFileKind_ == WorkingFileKind::kTelegramStreamFile) {
    ExportStreamSamples(csv, chosen, cursor);
    return;
  }
  // Without a working file there is nothing to write but the header.
  if (csv.Open(LocalPath(chosen)) && workingFileKind_ == WorkingFileKind::kTlxLogFile) ExportLogItems(csv, cursor);
  FinishExport(csv, chosen);
}

// The file's samples go into a buffer of the export's own: the chart's
// takes live samples whenever the busy window lets the chart timer run, and
// keeps what it shows. They are read before the CSV file is made, so that
// a working file that cannot be read (or whose read is cancelled) leaves
// no CSV file behind.
void RecordedFileViewer::ExportStreamSamples(CsvExport& csv, const QString& target, int32_t cursor) {
  FlowSampleBuffer samples;
  TelegramStreamFile file;
  FollowStreamCopy(file, false);
  bool read = file.Open(LocalPath(workingFile_));
  if (read) {
    FollowStreamRead(file, false, false);
    read = file.ReadFlowSamples([&samples](float value, uint32_t deviceTimestamp) {
      return samples.Append({value, deviceTimestamp});
    });
  }
  if (file.Cancelled() || !read) {
    if (!file.Cancelled()) ReportFile("StrFileNotRead", workingFile_, StreamFileErrorText(file));
    busy_.hide();
    return;
  }
  file.Close();
  if (csv.Open(LocalPath(target))) {
    int32_t rows = 0;
    for (int32_t k = cursor; k < samples.count; ++k) {
      const FlowSample& sample = samples.samples[k];
      csv.StreamRow(k + 1, sample.value, sample.deviceTimestamp);
      busy_.SetProgress(++rows);
      if (busy_.CancelFlag() != 0 || closed_ || rows > kExportRowLimit) break;
    }
  }
  FinishExport(csv, target);
}

// A CSV file that could not be written whole never takes the target's name,
// which keeps what it had (CsvExport.h). A folder that took no new file is
// named as the cause, not the target.
void RecordedFileViewer::FinishExport(CsvExport& csv, const QString& target) {
  const bool written = csv.Close();
  busy_.hide();
  if (written) return;
  QString reason = FileErrorText(csv.Error());
  if (!csv.ErrorFolder().empty()) {
    reason = hooks_.text("StrNoNewFileIn") + QLatin1Char(' ') + QFile::decodeName(csv.ErrorFolder().c_str()) +
             QStringLiteral(": ") + reason;
  }
  ReportFile("StrFileNotWritten", target, reason);
}

void RecordedFileViewer::ExportLogItems(CsvExport& csv, int32_t cursor) {
  RestGridThread();
  int32_t rows = 0;
  int64_t counted = 0;
  for (uint32_t sequence = logFile_.First(); sequence != 0; sequence = NextLogSector(sequence)) {
    for (int32_t i = 0; i < logFile_.ItemCount(); ++i) {
      const LogItem& item = logFile_.Item(i);
      if (item.Type() != QVL_TELEGRAM_FLOAT_TIMESTAMP || !TakenFromLog(i)) continue;
      if (counted++ < cursor) continue;
      csv.LogRow(item.sequence, item.recordNo, TelegramTypeNames[QVL_TELEGRAM_FLOAT_TIMESTAMP], item.Node(),
                 quorvel::ReadLeFloat(item.bytes + 2), quorvel::ReadLe32(item.bytes + 6), item.bytes, item.length);
      ++rows;
    }
    busy_.SetProgress(rows);
    RestGridThread();
    if (busy_.CancelFlag() != 0 || closed_ || rows > kExportRowLimit) break;
  }
}

// The working file and the TLX log file open in the reader are never
// written over: the viewer still reads them.
bool RecordedFileViewer::IsViewedFile(const QString& path) const {
  const std::filesystem::path target = LocalPath(path);
  for (const std::string& viewed : {LocalPath(workingFile_), logFile_.Name()}) {
    std::error_code error;
    if (!viewed.empty() && std::filesystem::equivalent(target, viewed, error)) return true;
  }
  return false;
}

QString RecordedFileViewer::FileErrorText(int error) const {
  if (error == quorvel::kNotARegularFile) return hooks_.text("StrNoRegularFile");
  if (error == quorvel::kNotJudged) return hooks_.text("StrNotJudged");
  return QString::fromLocal8Bit(std::strerror(error));
}

// A file refused before SQLite saw it gives the program's reason, else SQLite's.
QString RecordedFileViewer::StreamFileErrorText(const TelegramStreamFile& file) const {
  return file.FileError() != 0 ? FileErrorText(file.FileError()) : QString::fromStdString(file.Error());
}

// The busy window, always on top, would hide the message.
void RecordedFileViewer::ReportFile(const char* id, const QString& path, const QString& reason) {
  busy_.hide();
  messages_.Show(&window_, hooks_.text("StrInformation"),
                 hooks_.text(id) + QLatin1Char(' ') + path + QLatin1Char('\n') + reason);
}

}  // namespace dosiran
