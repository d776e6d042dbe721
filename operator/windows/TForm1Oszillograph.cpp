// The oscillograph page and data logging: the members of TForm1 that chart
// the device's flow value and switch recording to a telegram-stream file.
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
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "operator/chart/ChartMouse.h"
#include "operator/dialogs/MessageBoxes.h"
#include "operator/library/QuorvelImports.h"
#include "operator/widgets/GeneralFormat.h"
#include "operator/widgets/NumEdit.h"
#include "operator/windows/TForm1.h"

namespace dosiran {

namespace {

constexpr int kSlot = 0;
constexpr int32_t kWindow = 1000;  // samples drawn at a time
constexpr int32_t kFlowNode = 21;
constexpr double kLitresPerCubicMetre = 1000;
constexpr double kEmptyHalfHeight = 0.002;  // l/s
// Time for the library's worker to complete a stop before the next start.
constexpr std::chrono::milliseconds kStopSettle{100};
// RecordingStatus of a recording that was asked for and not asked to stop.
constexpr int32_t kRecordingStarted =
    QVL_RECORDING_START_REQUESTED | QVL_RECORDING_WRITING_HEADER | QVL_RECORDING_MONITORING_ACTIVE;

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

void TForm1::ConnectOszillograph() {
  rChart1_ = Child<QChartView>(*this, "RChart1");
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
  scrBarRChart_ = Child<QScrollBar>(*this, "ScrBarRChart");
  chartMouse_ = new ChartMouse(rChart1_, series_, axisX_, axisY_);
  connect(chartMouse_, &ChartMouse::MovedInChart, this, &TForm1::RChart1MouseMoveInChart);
  connect(chartMouse_, &ChartMouse::Pressed, this, &TForm1::RChart1MouseDown);
  connect(chartMouse_, &ChartMouse::Clicked, this, &TForm1::RChart1Click);
  connect(timerGrafikAndLogging_, &QTimer::timeout, this, &TForm1::TimerGrafikAndLoggingTimer);
  connect(scrBarRChart_, &QScrollBar::valueChanged, this, &TForm1::ScrBarRChartChange);
  const std::pair<const char*, void (TForm1::*)()> handlers[] = {
      {"BtnStart", &TForm1::BtnStartClick},         {"BtnStop", &TForm1::BtnStopClick},
      {"BtnErase", &TForm1::BtnEraseClick},         {"RBPan", &TForm1::RBPanClick},
      {"RBZoom", &TForm1::RBZoomClick},             {"RBZoomPanOff", &TForm1::RBZoomPanOffClick}};
  for (const auto& [name, handler] : handlers) {
    connect(Child<QAbstractButton>(*this, name), &QAbstractButton::clicked, this, handler);
  }
  const std::pair<const char*, void (TForm1::*)()> items[] = {
      {"verschieben1", &TForm1::verschieben1Click}, {"verzerren1", &TForm1::verzerren1Click},
      {"aus1", &TForm1::aus1Click},                 {"DataLoggingOn", &TForm1::DataLoggingOnClick},
      {"DataLoggingOff", &TForm1::DataLoggingOffClick}};
  for (const auto& [name, handler] : items) connect(Child<QAction>(*this, name), &QAction::triggered, this, handler);
  connect(Child<NumEdit>(*this, "PBNumEdit1"), &QLineEdit::editingFinished, this, &TForm1::PBNumEdit1Exit);
  connect(Child<NumEdit>(*this, "PBNumEdit2"), &QLineEdit::editingFinished, this, &TForm1::PBNumEdit2Exit);
}

// ---- monitoring and the chart timer ----

// The library's thread: copy and return, nothing else.
void TForm1::MonitoringDataCallback(intptr_t context, int32_t, int32_t count, const TelegramRecord* records) {
  reinterpret_cast<TForm1*>(context)->telegrams_.Append(count, records);
}

void TForm1::TimerGrafikAndLoggingTimer() {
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
void TForm1::SetChartRange(double loX, double hiX, double loY, double hiY) {
  axisX_->setRange(loX, hiX > loX ? hiX : loX + kWindow);
  axisY_->setRange(hiY > loY ? loY : loY - kEmptyHalfHeight, hiY > loY ? hiY : loY + kEmptyHalfHeight);
}

void TForm1::DrawChartWindow(int32_t first, int32_t last) {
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

void TForm1::UpdateChartRange(float value) {
  const uint8_t changed = AutoRangeStep(samples_, value, samples_.count == 0);
  if (changed & kMaximumChanged) Child<NumEdit>(*this, "PBNumEdit1")->SetValue(samples_.yMaximum);
  if (changed & kMinimumChanged) Child<NumEdit>(*this, "PBNumEdit2")->SetValue(samples_.yMinimum);
}

// ---- buttons and scroll bar ----

void TForm1::BtnStartClick() {
  scrBarRChart_->setRange(0, 0);
  scrBarRChart_->setValue(0);
  samples_.Restart();
  BtnEraseClick();
  Child<QPushButton>(*this, "BtnStart")->setEnabled(false);
  Child<QPushButton>(*this, "BtnStop")->setEnabled(true);
  chartMouse_->SetAction(ChartMouse::maNone);
  oscillographRunning_ = true;
  // A monitoring that already runs (data logging) feeds the chart as it is.
  if ((quorvel_.RecordingStatus(kSlot) & QVL_RECORDING_MONITORING_ACTIVE) == 0) {
    char* unused = nullptr;
    quorvel_.StartMonitoring(kSlot, &unused, 0, MonitoringDataCallback, reinterpret_cast<intptr_t>(this));
  }
}

void TForm1::BtnStopClick() {
  Child<QPushButton>(*this, "BtnStart")->setEnabled(true);
  Child<QPushButton>(*this, "BtnStop")->setEnabled(false);
  oscillographRunning_ = false;
  scrBarRChart_->setValue(scrBarRChart_->maximum());
}

void TForm1::BtnEraseClick() {
  samples_.count = 0;
  series_->clear();
  SetChartRange(0, kWindow, 0, 0);
  chartMouse_->SetAction(ChartMouse::maNone);
  Child<QRadioButton>(*this, "RBZoomPanOff")->setChecked(true);
}

void TForm1::ScrBarRChartChange() {
  const int32_t p = scrBarRChart_->value();
  DrawChartWindow(p, p + kWindow);
}

// ---- the mouse on the chart ----

void TForm1::RChart1MouseMoveInChart(bool inChart, double rMousePosX, double rMousePosY) {
  if (inChart) {
    numLab1Value_ = rMousePosX;
    numLab2Value_ = rMousePosY;
  }
  QLocale format;
  format.setNumberOptions(QLocale::OmitGroupSeparator);
  Child<QLabel>(*this, "NumLab1")->setText(inChart ? format.toString(numLab1Value_, 'f', 0) : QString());
  Child<QLabel>(*this, "NumLab2")
      ->setText(inChart ? format.toString(numLab2Value_, 'f', 6) + QStringLiteral(" l/s") : QString());
  const float volume = VolumeBetween(samples_, samples_.cursor, numLab1Value_);
  Child<QLabel>(*this, "Label2")->setText(GeneralFormat(volume, 4) + QStringLiteral(" Liter"));
}

void TForm1::RChart1Click() { samples_.cursor = CursorAt(samples_, numLab1Value_); }

void TForm1::RChart1MouseDown(Qt::MouseButton button, QPoint globalPosition) {
  if (button != Qt::RightButton || oscillographRunning_) return;
  Child<QMenu>(*this, "drawingMode")->popup(globalPosition);
}

void TForm1::RBPanClick() { chartMouse_->SetAction(ChartMouse::maPan); }
void TForm1::RBZoomClick() { chartMouse_->SetAction(ChartMouse::maZoomDrag); }
void TForm1::RBZoomPanOffClick() { chartMouse_->SetAction(ChartMouse::maNone); }
void TForm1::verschieben1Click() { chartMouse_->SetAction(ChartMouse::maPan); }
void TForm1::verzerren1Click() { chartMouse_->SetAction(ChartMouse::maZoomDrag); }
void TForm1::aus1Click() { chartMouse_->SetAction(ChartMouse::maNone); }

// A limit that is no f32 number (typed "inf", 1e39) is not taken.
void TForm1::PBNumEdit1Exit() {
  const float limit = static_cast<float>(Child<NumEdit>(*this, "PBNumEdit1")->Value());
  if (!std::isfinite(limit)) return;
  samples_.yMaximum = limit;
  SetChartRange(axisX_->min(), axisX_->max(), axisY_->min(), samples_.yMaximum * kLitresPerCubicMetre);
}

void TForm1::PBNumEdit2Exit() {
  const float limit = static_cast<float>(Child<NumEdit>(*this, "PBNumEdit2")->Value());
  if (!std::isfinite(limit)) return;
  samples_.yMinimum = limit;
  SetChartRange(axisX_->min(), axisX_->max(), samples_.yMinimum * kLitresPerCubicMetre, axisY_->max());
}

// ---- data logging ----

void TForm1::DataLoggingOnClick() {
  if (!LoggedIn()) {
    messages_.Show(this, Text("StrInformation"), Text("StringAdapterLoggedOff"));
    return;
  }
  if (dataLogging_) return;
  quorvel_.StopMonitoring(kSlot);
  std::this_thread::sleep_for(kStopSettle);
  recordingFileName_ = nullptr;
  const EventCode started = quorvel_.StartMonitoring(kSlot, &recordingFileName_, 1, MonitoringDataCallback,
                                                     reinterpret_cast<intptr_t>(this));
  const int32_t status = quorvel_.RecordingStatus(kSlot);
  // With a callback the library starts monitoring even when it could not
  // create the file; only a file and a running recording are logging.
  if (started != QVL_OK || recordingFileName_ == nullptr || (status & kRecordingStarted) == 0 ||
      (status & QVL_RECORDING_STOP_REQUESTED) != 0) {
    const EventCode code = started != QVL_OK                ? started
                           : recordingFileName_ == nullptr ? QVL_TTS_ERROR
                                                           : QVL_MONITORING_CANCELED_ON_ERROR;
    messages_.Show(this, Text("StrInformation"), Text("StrLoggingFailed") + QLatin1Char(' ') + QString::number(code));
    return;
  }
  SetPanel(4, Text("StrLoggingOn"));
  SetPanel(3, FileNamePart(recordingFileName_));
  dataLogging_ = true;
  Child<QAction>(*this, "DataLoggingOff")->setEnabled(true);
  Child<QAction>(*this, "DataLoggingOn")->setEnabled(false);
  QCoreApplication::processEvents();
}

void TForm1::DataLoggingOffClick() {
  quorvel_.StopMonitoring(kSlot);
  Child<QAction>(*this, "DataLoggingOn")->setEnabled(true);
  Child<QAction>(*this, "DataLoggingOff")->setEnabled(false);
  dataLogging_ = false;
  SetPanel(4, Text("StrLoggingOff"));
}

}  // namespace dosiran
