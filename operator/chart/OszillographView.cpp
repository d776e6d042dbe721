#include "operator/chart/OszillographView.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QList>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "operator/chart/ChartMouse.h"
#include "operator/dialogs/MessageBoxes.h"
#include "operator/library/QuorvelImports.h"
#include "operator/widgets/GeneralFormat.h"
#include "operator/widgets/NumEdit.h"
#include "platform/Clock.h"

namespace dosiran {

namespace {

constexpr int kSlot = 0;
constexpr int32_t kWindow = 1000;  // samples drawn at a time
constexpr int32_t kFlowNode = 21;
constexpr double kLitresPerCubicMetre = 1000;
constexpr double kEmptyHalfHeight = 0.002;  // l/s
// RecordingStatus of a monitoring that was asked for and not asked to stop.
constexpr int32_t kRecordingStarted =
    QVL_RECORDING_START_REQUESTED | QVL_RECORDING_WRITING_HEADER | QVL_RECORDING_MONITORING_ACTIVE;
// RecordingStatus while a monitoring runs, starts or stops: the library
// takes no new start then.
constexpr int32_t kMonitoringBusy = kRecordingStarted | QVL_RECORDING_STOP_REQUESTED;
// How long switching data logging waits for the library's worker: to
// complete a stop (a cycle or two), or to read a new file's header (five
// acyclic reads) before that recording can be stopped.
constexpr uint32_t kMonitoringWaitMs = 5000;
constexpr uint32_t kMonitoringPollMs = 5;
// Besides the clock's pause (which a test's fake clock only counts), so
// that the worker gets its processor between two polls.
constexpr std::chrono::microseconds kWorkerTurn{200};

bool MonitoringStarted(int32_t status) {
  return (status & kRecordingStarted) != 0 && (status & QVL_RECORDING_STOP_REQUESTED) == 0;
}

template <typename Widget>
Widget* Child(const QObject& window, const char* name) {
  return window.findChild<Widget*>(QString::fromLatin1(name));
}

// The smallest of 1, 2, 2.5 and 5 times a power of ten (at least 1) that
// divides `span` into at most five steps.
double TickStep(double span) {
  if (!(span > 5)) return 1;
  const double decade = std::pow(10.0, std::floor(std::log10(span / 5)));
  for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (factor * decade >= span / 5) return factor * decade;
  }
  return 10 * decade;
}

// The name part of a recording's path.
QString FileNamePart(const char* path) {
  if (path == nullptr) return QString();
  QString name = QFile::decodeName(path);
  return name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
}

}  // namespace

OszillographView::OszillographView(QWidget& window, QuorvelImports& quorvel, MessageBoxes& messages, Hooks hooks)
    : QObject(&window), window_(window), quorvel_(quorvel), messages_(messages), hooks_(std::move(hooks)) {
  rChart1_ = Child<QChartView>(window_, "RChart1");
  series_ = qobject_cast<QLineSeries*>(rChart1_->chart()->series().value(0));
  axisX_ = qobject_cast<QValueAxis*>(rChart1_->chart()->axes(Qt::Horizontal).value(0));
  axisY_ = qobject_cast<QValueAxis*>(rChart1_->chart()->axes(Qt::Vertical).value(0));
  // Sample indexes: ticks at round whole numbers, some five across whatever
  // span the window, a pan or a stretch gives. The step changes only with
  // the span, so that a draw of the usual window repaints once.
  axisX_->setLabelFormat(QStringLiteral("%.0f"));
  axisX_->setTickType(QValueAxis::TicksDynamic);
  axisX_->setTickAnchor(0);
  connect(axisX_, &QValueAxis::rangeChanged, this,
          [this](qreal min, qreal max) { axisX_->setTickInterval(TickStep(max - min)); });
  scrBarRChart_ = Child<QScrollBar>(window_, "ScrBarRChart");
  chartMouse_ = new ChartMouse(rChart1_, series_, axisX_, axisY_);
  connect(chartMouse_, &ChartMouse::MovedInChart, this, &OszillographView::RChart1MouseMoveInChart);
  connect(chartMouse_, &ChartMouse::Pressed, this, &OszillographView::RChart1MouseDown);
  connect(chartMouse_, &ChartMouse::Clicked, this, &OszillographView::RChart1Click);
  connect(scrBarRChart_, &QScrollBar::valueChanged, this, &OszillographView::ScrBarRChartChange);
  const std::pair<const char*, void (OszillographView::*)()> handlers[] = {
      {"BtnStart", &OszillographView::BtnStartClick}, {"BtnStop", &OszillographView::BtnStopClick},
      {"BtnErase", &OszillographView::BtnEraseClick}, {"RBPan", &OszillographView::RBPanClick},
      {"RBZoom", &OszillographView::RBZoomClick},     {"RBZoomPanOff", &OszillographView::RBZoomPanOffClick}};
  for (const auto& [name, handler] : handlers) {
    connect(Child<QAbstractButton>(window_, name), &QAbstractButton::clicked, this, handler);
  }
  connect(Child<NumEdit>(window_, "PBNumEdit1"), &QLineEdit::editingFinished, this, &OszillographView::PBNumEdit1Exit);
  connect(Child<NumEdit>(window_, "PBNumEdit2"), &QLineEdit::editingFinished, this, &OszillographView::PBNumEdit2Exit);
}

// ---- monitoring and the chart timer ----

// The library's thread: copy and return, nothing else.
void OszillographView::MonitoringDataCallback(intptr_t context, int32_t, int32_t count, const TelegramRecord* records) {
  reinterpret_cast<OszillographView*>(context)->telegrams_.Append(count, records);
}

void OszillographView::TimerGrafikAndLoggingTimer() {
  if (!oscillographRunning_) return;
  telegrams_.Drain([this](const TelegramRecord& record) {
    if (record.type != QVL_TELEGRAM_FLOAT_TIMESTAMP || record.node != kFlowNode) return;
    samples_.Append({record.floatValue, record.deviceTimestamp});
    // A full buffer stores nothing, but its range still follows the values.
    AutoRangeStep(samples_, record.floatValue, samples_.count == 1);
  });
  const int32_t n = samples_.count;
  if (n <= kWindow) {
    DrawChartWindow(0, n);
  } else {
    scrBarRChart_->setMaximum(n - kWindow - 1);
    DrawChartWindow(n - kWindow, n);
  }
}

// The chart cannot show an axis without a span (it would keep drawing the
// old one): such a range is shown as the chart starts, 1000 samples wide or
// 0.004 l/s high about its value.
void OszillographView::SetChartRange(double loX, double hiX, double loY, double hiY) {
  axisX_->setRange(loX, hiX > loX ? hiX : loX + kWindow);
  axisY_->setRange(hiY > loY ? loY : loY - kEmptyHalfHeight, hiY > loY ? hiY : loY + kEmptyHalfHeight);
}

void OszillographView::DrawChartWindow(int32_t first, int32_t last) {
  SetChartRange(first, last, samples_.yMinimum * kLitresPerCubicMetre, samples_.yMaximum * kLitresPerCubicMetre);
  // Only stored samples are drawn, wherever the window lies.
  const int32_t from = std::clamp(first, 0, samples_.count);
  const int32_t to = std::clamp(last, from, samples_.count);
  QList<QPointF> points;
  points.reserve(to - from);
  for (int32_t i = from; i < to; ++i) {
    const double value = samples_.samples[i].value;
    if (std::isfinite(value)) points.append(QPointF(i, value * kLitresPerCubicMetre));
  }
  // One sample is no line; the series is replaced in one go, so the view
  // repaints once.
  if (points.size() < 2) points.clear();
  series_->replace(points);
}

void OszillographView::ShowFirstChartWindow() {
  const int32_t n = samples_.count;
  scrBarRChart_->setMinimum(0);
  scrBarRChart_->setMaximum(n > kWindow ? n - kWindow - 1 : 0);
  scrBarRChart_->setValue(0);
  DrawChartWindow(0, std::min(n, kWindow));
}

void OszillographView::UpdateChartRange(float value) {
  const uint8_t changed = AutoRangeStep(samples_, value, samples_.count == 0);
  if (changed & kMaximumChanged) Child<NumEdit>(window_, "PBNumEdit1")->SetValue(samples_.yMaximum);
  if (changed & kMinimumChanged) Child<NumEdit>(window_, "PBNumEdit2")->SetValue(samples_.yMinimum);
}

void OszillographView::TakeSamples(FlowSampleBuffer& samples) {
  std::swap(samples_, samples);
  Child<NumEdit>(window_, "PBNumEdit1")->SetValue(samples_.yMaximum);
  Child<NumEdit>(window_, "PBNumEdit2")->SetValue(samples_.yMinimum);
}

// ---- buttons and scroll bar ----

void OszillographView::BtnStartClick() {
  scrBarRChart_->setRange(0, 0);
  scrBarRChart_->setValue(0);
  samples_.Restart();
  BtnEraseClick();
  Child<QPushButton>(window_, "BtnStart")->setEnabled(false);
  Child<QPushButton>(window_, "BtnStop")->setEnabled(true);
  chartMouse_->SetAction(ChartMouse::maNone);
  oscillographRunning_ = true;
  // A monitoring that already runs (data logging) feeds the chart as it is.
  if ((quorvel_.RecordingStatus(kSlot) & QVL_RECORDING_MONITORING_ACTIVE) == 0) StartChartMonitoring();
}

void OszillographView::BtnStopClick() {
  Child<QPushButton>(window_, "BtnStart")->setEnabled(true);
  Child<QPushButton>(window_, "BtnStop")->setEnabled(false);
  oscillographRunning_ = false;
  scrBarRChart_->setValue(scrBarRChart_->maximum());
}

void OszillographView::BtnEraseClick() {
  samples_.count = 0;
  series_->clear();
  SetChartRange(0, kWindow, 0, 0);
  chartMouse_->SetAction(ChartMouse::maNone);
  Child<QRadioButton>(window_, "RBZoomPanOff")->setChecked(true);
}

void OszillographView::ScrBarRChartChange() {
  const int32_t p = scrBarRChart_->value();
  DrawChartWindow(p, p + kWindow);
}

// ---- the mouse on the chart ----

void OszillographView::RChart1MouseMoveInChart(bool inChart, double rMousePosX, double rMousePosY) {
  if (inChart) {
    numLab1Value_ = rMousePosX;
    numLab2Value_ = rMousePosY;
  }
  QLocale format;
  format.setNumberOptions(QLocale::OmitGroupSeparator);
  Child<QLabel>(window_, "NumLab1")->setText(inChart ? format.toString(numLab1Value_, 'f', 0) : QString());
  Child<QLabel>(window_, "NumLab2")
      ->setText(inChart ? format.toString(numLab2Value_, 'f', 6) + QStringLiteral(" l/s") : QString());
  const float volume = VolumeBetween(samples_, samples_.cursor, numLab1Value_);
  Child<QLabel>(window_, "Label2")->setText(GeneralFormat(volume, 4) + QStringLiteral(" Liter"));
}

void OszillographView::RChart1Click() { samples_.cursor = CursorAt(samples_, numLab1Value_); }

void OszillographView::RChart1MouseDown(Qt::MouseButton button, QPoint globalPosition) {
  if (button != Qt::RightButton || oscillographRunning_) return;
  Child<QMenu>(window_, "drawingMode")->popup(globalPosition);
}

void OszillographView::RBPanClick() { chartMouse_->SetAction(ChartMouse::maPan); }
void OszillographView::RBZoomClick() { chartMouse_->SetAction(ChartMouse::maZoomDrag); }
void OszillographView::RBZoomPanOffClick() { chartMouse_->SetAction(ChartMouse::maNone); }
void OszillographView::verschieben1Click() { chartMouse_->SetAction(ChartMouse::maPan); }
void OszillographView::verzerren1Click() { chartMouse_->SetAction(ChartMouse::maZoomDrag); }
void OszillographView::aus1Click() { chartMouse_->SetAction(ChartMouse::maNone); }

// A limit that is no f32 number (typed "inf", 1e39) is not taken.
void OszillographView::PBNumEdit1Exit() {
  const float limit = static_cast<float>(Child<NumEdit>(window_, "PBNumEdit1")->Value());
  if (!std::isfinite(limit)) return;
  samples_.yMaximum = limit;
  SetChartRange(axisX_->min(), axisX_->max(), axisY_->min(), samples_.yMaximum * kLitresPerCubicMetre);
}

void OszillographView::PBNumEdit2Exit() {
  const float limit = static_cast<float>(Child<NumEdit>(window_, "PBNumEdit2")->Value());
  if (!std::isfinite(limit)) return;
  samples_.yMinimum = limit;
  SetChartRange(axisX_->min(), axisX_->max(), samples_.yMinimum * kLitresPerCubicMetre, axisY_->max());
}

// ---- data logging ----

bool OszillographView::LoggedIn() { return (quorvel_.ConnectionStatus(kSlot) & QVL_CONNECTION_LOGGED_IN) != 0; }

// Polls the status and never serves the message loop, as the acyclic
// transfers do: no other handler (a second switch, the close) can come in
// between. The bound is the system clock's, so that tests on the fake clock
// wait in simulated time.
int32_t OszillographView::EndMonitoring() {
  quorvel::Clock& clock = quorvel::SystemClock();
  const uint32_t begin = clock.TickMs();
  quorvel_.StopMonitoring(kSlot);
  for (;;) {
    int32_t status = quorvel_.RecordingStatus(kSlot);
    // The library drops a stop that comes while a start is still asked for
    // or reads its file's header; that start is stopped once it runs.
    if ((status & (QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_STOP_REQUESTED)) ==
        QVL_RECORDING_MONITORING_ACTIVE) {
      quorvel_.StopMonitoring(kSlot);
      status = quorvel_.RecordingStatus(kSlot);
    }
    if ((status & kMonitoringBusy) == 0 || clock.TickMs() - begin >= kMonitoringWaitMs) return status;
    clock.SleepMs(kMonitoringPollMs);
    std::this_thread::sleep_for(kWorkerTurn);
  }
}

void OszillographView::StartChartMonitoring() {
  char* unused = nullptr;
  quorvel_.StartMonitoring(kSlot, &unused, 0, MonitoringDataCallback, reinterpret_cast<intptr_t>(this));
}

EventCode OszillographView::StartRecording() {
  // A monitoring that runs now is the chart's (no file): a start that fails
  // leaves it running, and leaves none where none ran.
  const bool chartMonitoring = MonitoringStarted(quorvel_.RecordingStatus(kSlot));
  recordingFileName_ = nullptr;
  // The library refuses the start until its worker has completed the stop.
  if ((EndMonitoring() & kMonitoringBusy) != 0) return QVL_MONITORING_ALREADY_ENABLED;
  const EventCode started =
      quorvel_.StartMonitoring(kSlot, &recordingFileName_, 1, MonitoringDataCallback, reinterpret_cast<intptr_t>(this));
  const int32_t status = quorvel_.RecordingStatus(kSlot);
  // With a callback the library starts monitoring even when it could not
  // create the file; only a file and a running recording are logging.
  if (started == QVL_OK && recordingFileName_ != nullptr && MonitoringStarted(status)) return QVL_OK;
  const EventCode code = started != QVL_OK               ? started
                         : recordingFileName_ == nullptr ? QVL_TTS_ERROR
                                                         : QVL_MONITORING_CANCELED_ON_ERROR;
  // A start the library took without a file is what the chart had; anything
  // else it took is ended, and the chart's monitoring started again.
  if (!(started == QVL_OK && recordingFileName_ == nullptr && chartMonitoring)) {
    const bool ended = started != QVL_OK || (EndMonitoring() & kMonitoringBusy) == 0;
    if (ended && chartMonitoring) StartChartMonitoring();
  }
  recordingFileName_ = nullptr;
  return code;
}

void OszillographView::DataLoggingOnClick() {
  if (!LoggedIn()) {
    messages_.Show(&window_, hooks_.text("StrInformation"), hooks_.text("StringAdapterLoggedOff"));
    return;
  }
  if (dataLogging_) return;
  const EventCode code = StartRecording();
  if (code != QVL_OK) {
    messages_.Show(&window_, hooks_.text("StrInformation"),
                   hooks_.text("StrLoggingFailed") + QLatin1Char(' ') + QString::number(code));
    return;
  }
  hooks_.setPanel(3, FileNamePart(recordingFileName_));
  ShowDataLogging(true);
  QCoreApplication::processEvents();
}

void OszillographView::DataLoggingOffClick() {
  if (StopDataLogging()) return;
  messages_.Show(&window_, hooks_.text("StrInformation"), hooks_.text("StrLoggingNotStopped"));
}

bool OszillographView::StopDataLogging() {
  // A recording whose header the library still reads after the wait goes
  // on: logging stays on, as the library says.
  const bool stopped = !MonitoringStarted(EndMonitoring());
  ShowDataLogging(!stopped);
  return stopped;
}

void OszillographView::ShowDataLogging(bool on) {
  dataLogging_ = on;
  Child<QAction>(window_, "DataLoggingOn")->setEnabled(!on);
  Child<QAction>(window_, "DataLoggingOff")->setEnabled(on);
  hooks_.setPanel(4, hooks_.text(on ? "StrLoggingOn" : "StrLoggingOff"));
}

}  // namespace dosiran
