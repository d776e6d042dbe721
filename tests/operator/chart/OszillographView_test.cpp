// The oscillograph page and data logging: the chart timer, the drawing
// window, the scroll bar, the mouse on the chart, the Y limits, the start and
// stop of monitoring and of recording to a file; with a scripted library and,
// end to end, on the simulator.
#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QValueAxis>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "operator/chart/ChartMouse.h"
#include "operator/chart/OszillographView.h"
#include "operator/pages/PageTree.h"
#include "operator/widgets/NumEdit.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

TelegramRecord Telegram(int32_t type, int32_t node, float value, uint32_t stamp) {
  TelegramRecord record{};
  record.type = type;
  record.node = node;
  record.floatValue = value;
  record.deviceTimestamp = stamp;
  return record;
}

TelegramRecord Flow(float value, uint32_t stamp) { return Telegram(QVL_TELEGRAM_FLOAT_TIMESTAMP, 21, value, stamp); }

// `count` flow values: sample i is i / 8 m³/s, 125 × i l/s on the chart.
std::vector<TelegramRecord> Flows(int32_t count) {
  std::vector<TelegramRecord> records;
  for (int32_t i = 0; i < count; ++i) records.push_back(Flow(0.125f * static_cast<float>(i), 10u * i));
  return records;
}

class Oszillograph : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    QLocale::setDefault(QLocale::c());
  }

  TForm1& OpenScripted() {
    scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
    TForm1& window = Open(scripted_);
    QChart* chart = Find<QChartView>("RChart1")->chart();
    series_ = qobject_cast<QLineSeries*>(chart->series().value(0));
    x_ = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    y_ = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    return window;
  }
  // Starts the chart, hands the records to the monitoring callback and runs
  // one tick of the chart timer.
  void Run(const std::vector<TelegramRecord>& records) {
    window_->Oszillograph().BtnStartClick();
    Tick(records);
  }
  void Tick(const std::vector<TelegramRecord>& records) {
    scripted_.Deliver(records);
    window_->Oszillograph().TimerGrafikAndLoggingTimer();
  }
  std::pair<double, double> XRange() const { return {x_->min(), x_->max()}; }
  std::pair<double, double> YRange() const { return {y_->min(), y_->max()}; }
  QScrollBar* ScrollBar() const { return Find<QScrollBar>("ScrBarRChart"); }
  QString Text(const char* label) const { return Find<QLabel>(label)->text(); }

  QLineSeries* series_ = nullptr;
  QValueAxis* x_ = nullptr;
  QValueAxis* y_ = nullptr;
};

TEST_F(Oszillograph, TheTimerTakesTheFlowValuesOfNodeTwentyOneAndEmptiesTheBuffer) {
  TForm1& window = OpenScripted();
  window.Oszillograph().BtnStartClick();
  EXPECT_TRUE(scripted_.Called("StartMonitoring(0,0)"));
  Tick({Flow(1.0f, 10), Telegram(QVL_TELEGRAM_FLOAT, 21, 9, 11), Telegram(QVL_TELEGRAM_FLOAT_TIMESTAMP, 5, 9, 12),
        Telegram(QVL_TELEGRAM_ACYCLIC_RESPONSE, 21, 9, 13), Flow(1.5f, 20)});
  FlowSampleBuffer& samples = window.Oszillograph().Samples();
  ASSERT_EQ(samples.count, 2);
  EXPECT_EQ(samples.samples[0].value, 1.0f);
  EXPECT_EQ(samples.samples[1].deviceTimestamp, 20u);
  EXPECT_EQ(window.Oszillograph().Telegrams().Count(), 0u);
  EXPECT_EQ(samples.yMinimum, static_cast<float>(0.99 * 1.0f));
  EXPECT_EQ(samples.yMaximum, static_cast<float>(1.01 * 1.5f));
  EXPECT_EQ(series_->points(), (QList<QPointF>{{0, 1000}, {1, 1500}}));
  EXPECT_EQ(XRange(), (std::pair<double, double>{0, 2}));
  EXPECT_DOUBLE_EQ(y_->max(), samples.yMaximum * 1000.0);
  EXPECT_DOUBLE_EQ(y_->min(), samples.yMinimum * 1000.0);

  // Stopped, the chart takes nothing: the records wait.
  window.Oszillograph().BtnStopClick();
  Tick({Flow(2.0f, 30)});
  EXPECT_EQ(window.Oszillograph().Telegrams().Count(), 1u);
  EXPECT_EQ(samples.count, 2);
}

TEST_F(Oszillograph, TheNewestThousandSamplesAreDrawnAndTheScrollBarCoversTheRest) {
  struct Case {
    int32_t samples;
    int scrollMaximum;
    double first;  // of the window, which ends at the newest sample
  };
  const Case cases[] = {{999, 0, 0}, {1000, 0, 0}, {1001, 0, 1}, {1002, 1, 2}, {4321, 3320, 3321}};
  TForm1& window = OpenScripted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    Run(Flows(c.samples));
    EXPECT_EQ(ScrollBar()->maximum(), c.scrollMaximum);
    EXPECT_EQ(ScrollBar()->value(), 0);
    EXPECT_EQ(XRange(), (std::pair<double, double>{c.first, c.samples}));
    EXPECT_EQ(x_->tickInterval(), 200);
    ASSERT_EQ(series_->count(), std::min(c.samples, 1000));
    EXPECT_EQ(series_->at(0), QPointF(c.first, 125 * c.first));
    EXPECT_EQ(series_->points().back().x(), c.samples - 1);
  }
  EXPECT_EQ(window.Oszillograph().Samples().count, 4321);
}

TEST_F(Oszillograph, StoppingMovesTheScrollBarToItsEndAndShowsTheWindowThere) {
  TForm1& window = OpenScripted();
  Run(Flows(5000));
  EXPECT_EQ(ScrollBar()->maximum(), 3999);
  window.Oszillograph().BtnStopClick();
  EXPECT_FALSE(window.Oszillograph().OscillographRunning());
  EXPECT_TRUE(Find<QPushButton>("BtnStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("BtnStop")->isEnabled());
  EXPECT_EQ(ScrollBar()->value(), 3999);
  EXPECT_EQ(XRange(), (std::pair<double, double>{3999, 4999}));
  EXPECT_EQ(series_->at(0).x(), 3999);
  EXPECT_EQ(series_->points().back().x(), 4998);
  // The scroll bar walks the history.
  ScrollBar()->setValue(100);
  EXPECT_EQ(XRange(), (std::pair<double, double>{100, 1100}));
  EXPECT_EQ(series_->at(0), QPointF(100, 12500));
}

// The series and the axes change in one go: the view repaints once per draw.
TEST_F(Oszillograph, ADrawRepaintsTheChartOnce) {
  struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
    int paints = 0;
  } counter;
  TForm1& window = OpenScripted();
  window.VirtualStringTree1()->setCurrentItem(window.VirtualStringTree1()->Node(11));
  Run(Flows(3000));
  window.Oszillograph().BtnStopClick();
  QWidget* viewport = Find<QChartView>("RChart1")->viewport();
  viewport->installEventFilter(&counter);
  ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 10000));
  QTest::qWait(200);
  for (int32_t first : {1000, 1100, 1250}) {
    counter.paints = 0;
    window.Oszillograph().DrawChartWindow(first, first + 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(counter.paints, 1) << first;
  }
}

TEST_F(Oszillograph, OnlyStoredSamplesAreDrawnWhereverTheWindowLies) {
  TForm1& window = OpenScripted();
  Run(Flows(3000));
  window.Oszillograph().BtnStopClick();
  window.Oszillograph().DrawChartWindow(5, 6);  // one sample: no line, but its range
  EXPECT_EQ(series_->count(), 0);
  EXPECT_EQ(XRange(), (std::pair<double, double>{5, 6}));
  EXPECT_EQ(x_->tickInterval(), 1);  // whole-number ticks, none twice
  window.Oszillograph().DrawChartWindow(-500, 500);
  EXPECT_EQ(series_->count(), 500);
  EXPECT_EQ(series_->at(0).x(), 0);
  window.Oszillograph().DrawChartWindow(2500, 3500);
  EXPECT_EQ(series_->count(), 500);
  EXPECT_EQ(series_->points().back().x(), 2999);

  // Cleared, the scroll bar still reaches into the old history.
  Find<QPushButton>("BtnErase")->click();
  EXPECT_EQ(window.Oszillograph().Samples().count, 0);
  EXPECT_EQ(series_->count(), 0);
  EXPECT_EQ(XRange(), (std::pair<double, double>{0, 1000}));
  EXPECT_EQ(YRange(), (std::pair<double, double>{-0.002, 0.002}));  // no span: shown as at the start
  ASSERT_EQ(ScrollBar()->maximum(), 1999);
  ScrollBar()->setValue(1500);
  EXPECT_EQ(XRange(), (std::pair<double, double>{1500, 2500}));
  EXPECT_EQ(series_->count(), 0);
  // Running without samples: an empty window, 1000 wide.
  Run({});
  EXPECT_EQ(XRange(), (std::pair<double, double>{0, 1000}));
}

TEST_F(Oszillograph, AFullSampleBufferKeepsItsSamplesWhileTheRangeFollowsTheValues) {
  constexpr int32_t kFull = FlowSampleBuffer::kCapacity;
  TForm1& window = OpenScripted();
  window.Oszillograph().BtnStartClick();
  FlowSampleBuffer& samples = window.Oszillograph().Samples();
  samples.count = kFull - 1;
  samples.yMinimum = 0.5f;
  samples.yMaximum = 1.5f;
  Tick({Flow(1.0f, 1), Flow(5.0f, 2), Flow(-5.0f, 3)});
  EXPECT_EQ(samples.count, kFull);
  EXPECT_EQ(samples.samples[kFull - 1].value, 1.0f);
  EXPECT_EQ(samples.yMaximum, static_cast<float>(1.01 * 5.0f));
  EXPECT_EQ(samples.yMinimum, static_cast<float>(1.01 * -5.0f));
  EXPECT_EQ(ScrollBar()->maximum(), kFull - 1001);
  EXPECT_EQ(XRange(), (std::pair<double, double>{kFull - 1000, kFull}));
  EXPECT_EQ(series_->points().back(), QPointF(kFull - 1, 1000));
}

// A flow near the float's end still gets an axis that shows it, and the
// values after it stay in view.
TEST_F(Oszillograph, AFlowNearTheFloatsEndIsChartedOnAFiniteAxis) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  for (const float extreme : {kLargest, -kLargest, 3.38e38f}) {
    SCOPED_TRACE(extreme);
    TForm1& window = OpenScripted();
    Run({Flow(1.0f, 0), Flow(extreme, 10), Flow(2.0f, 20)});
    ASSERT_EQ(window.Oszillograph().Samples().count, 3);
    EXPECT_TRUE(std::isfinite(y_->min()) && std::isfinite(y_->max())) << y_->min() << " " << y_->max();
    for (const QPointF& point : series_->points()) {
      EXPECT_GE(point.y(), y_->min());
      EXPECT_LE(point.y(), y_->max());
    }
    EXPECT_EQ(series_->points().size(), 3);
    EXPECT_EQ(series_->points()[1].y(), static_cast<double>(extreme) * 1000);
  }
}

TEST_F(Oszillograph, StartResetsTheChartAndStartsMonitoringOnlyWhenNoneRuns) {
  for (int32_t status : {0, QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_CALLBACK}) {
    SCOPED_TRACE(status);
    TForm1& window = OpenScripted();
    Run(Flows(1500));
    window.Oszillograph().BtnStopClick();
    window.Oszillograph().RChart1MouseMoveInChart(true, 10, 0);
    window.Oszillograph().RChart1Click();
    window.Oszillograph().verschieben1Click();
    scripted_.recordingStatus = status;
    scripted_.calls.clear();
    window.Oszillograph().BtnStartClick();
    EXPECT_EQ(scripted_.Called("StartMonitoring(0,0)"), status == 0);
    EXPECT_TRUE(window.Oszillograph().OscillographRunning());
    EXPECT_FALSE(Find<QPushButton>("BtnStart")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("BtnStop")->isEnabled());
    EXPECT_EQ(window.Oszillograph().Samples().count, 0);
    EXPECT_EQ(window.Oszillograph().Samples().cursor, 0);
    EXPECT_EQ(ScrollBar()->maximum(), 0);
    EXPECT_EQ(window.Oszillograph().RChart1Mouse().Action(), ChartMouse::maNone);
    EXPECT_TRUE(Find<QRadioButton>("RBZoomPanOff")->isChecked());
    // The next value is a first one again.
    Tick({Flow(-2.0f, 1)});
    EXPECT_EQ(window.Oszillograph().Samples().yMaximum, static_cast<float>(0.99 * -2.0f));
    EXPECT_EQ(window.Oszillograph().Samples().yMinimum, static_cast<float>(1.01 * -2.0f));
  }
}

TEST_F(Oszillograph, TheVolumeReadOutRunsFromTheCursorToTheMouse) {
  TForm1& window = OpenScripted();
  FlowSampleBuffer& samples = window.Oszillograph().Samples();
  for (FlowSample sample : {FlowSample{1.0f, 0xFFFFFFF0u}, FlowSample{2.0f, 16}, FlowSample{4.0f, 36}}) {
    samples.Append(sample);
  }
  EXPECT_EQ(Text("Label2"), "0");
  window.Oszillograph().RChart1MouseMoveInChart(true, 0.4, 1.5);
  EXPECT_EQ(Text("NumLab1"), "0");
  EXPECT_EQ(Text("NumLab2"), "1.500000 l/s");
  EXPECT_EQ(Text("Label2"), "0.032 Liter");                    // the time stamp wrapped: 32 counts
  window.Oszillograph().RChart1MouseMoveInChart(true, 50, 1);  // beyond the last sample
  EXPECT_EQ(Text("NumLab1"), "50");
  EXPECT_EQ(Text("Label2"), "0.072 Liter");

  window.Oszillograph().RChart1Click();  // the cursor stays on the samples
  EXPECT_EQ(samples.cursor, 3);
  window.Oszillograph().RChart1MouseMoveInChart(true, 1, 1);
  EXPECT_EQ(Text("Label2"), "0 Liter");
  // Outside the plot area the read-outs are empty and keep their values.
  window.Oszillograph().RChart1MouseMoveInChart(false, 99, 99);
  EXPECT_EQ(Text("NumLab1"), "");
  EXPECT_EQ(Text("NumLab2"), "");
  window.Oszillograph().RChart1Click();
  EXPECT_EQ(samples.cursor, 2);
  window.Oszillograph().RChart1MouseMoveInChart(true, 2.5, 1);
  EXPECT_EQ(Text("Label2"), "0 Liter");  // no interval after the last sample
  window.Oszillograph().RChart1MouseMoveInChart(true, -7, 1);
  window.Oszillograph().RChart1Click();
  EXPECT_EQ(samples.cursor, 0);
}

TEST_F(Oszillograph, TheMouseActionsPanOrStretchTheAxesAndThePopupOpensOnlyWhileStopped) {
  TForm1& window = OpenScripted();
  window.VirtualStringTree1()->setCurrentItem(window.VirtualStringTree1()->Node(11));
  Run(Flows(2000));
  window.Oszillograph().BtnStopClick();
  window.Oszillograph().DrawChartWindow(0, 1000);
  QWidget* viewport = Find<QChartView>("RChart1")->viewport();
  EXPECT_EQ(viewport->cursor().shape(), Qt::CrossCursor);
  ChartMouse& mouse = window.Oszillograph().RChart1Mouse();
  const QPoint middle = mouse.PositionOf({500, 62500});

  // A move and a click without a drag: the read-out and the cursor.
  QTest::mouseMove(viewport, middle);
  EXPECT_NEAR(Text("NumLab1").toDouble(), 500, 2);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, middle);
  EXPECT_NEAR(window.Oszillograph().Samples().cursor, 501, 2);

  auto drag = [&](QPoint by) {
    QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
    QTest::mouseMove(viewport, middle + by / 2);
    QTest::mouseMove(viewport, middle + by);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + by);
  };
  const auto x0 = XRange();
  const auto y0 = YRange();
  window.Oszillograph().aus1Click();
  drag({100, 0});
  EXPECT_EQ(XRange(), x0);
  // Without a mouse action a drag is a click where it ends.
  EXPECT_GT(window.Oszillograph().Samples().cursor, 550);
  EXPECT_NEAR(window.Oszillograph().Samples().cursor, Text("NumLab1").toDouble() + 1, 1);
  window.Oszillograph().Samples().cursor = 0;

  window.Oszillograph().verschieben1Click();
  EXPECT_EQ(mouse.Action(), ChartMouse::maPan);
  drag({100, -40});
  auto [loX, hiX] = XRange();
  EXPECT_LT(loX, x0.first - 50);  // the content follows the mouse to the right
  EXPECT_NEAR(hiX - loX, x0.second - x0.first, 1e-6);
  EXPECT_LT(y_->min(), y0.first);  // and up
  EXPECT_EQ(window.Oszillograph().Samples().cursor, 0) << "a drag is no click";

  window.Oszillograph().DrawChartWindow(0, 1000);
  window.Oszillograph().verzerren1Click();
  EXPECT_EQ(mouse.Action(), ChartMouse::maZoomDrag);
  drag({100, 0});
  EXPECT_LT(x_->max() - x_->min(), 900);  // stretched: fewer samples across the plot
  EXPECT_EQ(YRange(), y0);

  auto* popup = Find<QMenu>("drawingMode");
  QTest::mousePress(viewport, Qt::RightButton, {}, middle);
  EXPECT_TRUE(popup->isVisible());
  popup->hide();
  QTest::mouseRelease(viewport, Qt::RightButton, {}, middle);
  window.Oszillograph().BtnStartClick();
  window.Oszillograph().RChart1MouseDown(Qt::RightButton, viewport->mapToGlobal(middle));
  EXPECT_FALSE(popup->isVisible());
}

TEST_F(Oszillograph, EachMouseActionHandlerSetsItsActionAndClearTurnsThemOff) {
  TForm1& window = OpenScripted();
  const std::pair<void (OszillographView::*)(), ChartMouse::MouseAction> cases[] = {
      {&OszillographView::RBPanClick, ChartMouse::maPan},
      {&OszillographView::RBZoomClick, ChartMouse::maZoomDrag},
      {&OszillographView::RBZoomPanOffClick, ChartMouse::maNone},
      {&OszillographView::verschieben1Click, ChartMouse::maPan},
      {&OszillographView::verzerren1Click, ChartMouse::maZoomDrag},
      {&OszillographView::aus1Click, ChartMouse::maNone}};
  for (const auto& [handler, action] : cases) {
    window.Oszillograph().RBZoomClick();
    window.Oszillograph().RBPanClick();
    (window.Oszillograph().*handler)();
    EXPECT_EQ(window.Oszillograph().RChart1Mouse().Action(), action);
  }
  Find<QRadioButton>("RBPan")->click();
  EXPECT_EQ(window.Oszillograph().RChart1Mouse().Action(), ChartMouse::maPan);
  Find<QAction>("verzerren1")->trigger();
  EXPECT_EQ(window.Oszillograph().RChart1Mouse().Action(), ChartMouse::maZoomDrag);
  window.Oszillograph().BtnEraseClick();
  EXPECT_EQ(window.Oszillograph().RChart1Mouse().Action(), ChartMouse::maNone);
  EXPECT_TRUE(Find<QRadioButton>("RBZoomPanOff")->isChecked());
  EXPECT_FALSE(Find<QRadioButton>("RBPan")->isChecked());
}

TEST_F(Oszillograph, TheYLimitsGoIntoTheirEditsAndBackFromThem) {
  TForm1& window = OpenScripted();
  NumEdit* maximum = Find<NumEdit>("PBNumEdit1");
  NumEdit* minimum = Find<NumEdit>("PBNumEdit2");
  window.Oszillograph().UpdateChartRange(2.0f);  // no sample counted yet: a first value
  EXPECT_EQ(maximum->Value(), static_cast<float>(1.01 * 2.0f));
  EXPECT_EQ(minimum->Value(), static_cast<float>(0.99 * 2.0f));
  window.Oszillograph().Samples().Append({2.0f, 0});
  maximum->SetValue(7);
  window.Oszillograph().UpdateChartRange(1.5f);
  EXPECT_EQ(minimum->Value(), static_cast<float>(0.99 * 1.5f));
  EXPECT_EQ(maximum->Value(), 7) << "an unchanged bound leaves its edit alone";

  maximum->SetValue(0.003);
  emit maximum->editingFinished();
  EXPECT_EQ(window.Oszillograph().Samples().yMaximum, 0.003f);
  EXPECT_DOUBLE_EQ(y_->max(), 0.003f * 1000.0);
  minimum->SetValue(-0.001);
  window.Oszillograph().PBNumEdit2Exit();
  EXPECT_EQ(window.Oszillograph().Samples().yMinimum, -0.001f);
  EXPECT_DOUBLE_EQ(y_->min(), -0.001f * 1000.0);
  for (const char* typed : {"inf", "1e39", "nan"}) {
    maximum->setText(QString::fromLatin1(typed));
    window.Oszillograph().PBNumEdit1Exit();
    EXPECT_EQ(window.Oszillograph().Samples().yMaximum, 0.003f) << typed;
  }
  // A sample outside the limits widens them again.
  window.Oszillograph().BtnStartClick();
  Tick({Flow(0.002f, 0), Flow(0.004f, 10)});
  EXPECT_EQ(window.Oszillograph().Samples().yMaximum, static_cast<float>(1.01 * 0.004f));
}

// ---- data logging ----

constexpr const char* kStreamPath = "/data/Driver00_Adapter-HEX01-USB00/2027-01-01_10-00-00_Stream.tts";

class DataLogging : public Oszillograph {
 protected:
  static constexpr const char* kPath = kStreamPath;

  static constexpr int32_t kChartsMonitoring = QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_CALLBACK;

  // Logged in, on a library whose monitoring keeps the Record machine's
  // timing: a start runs after two worker cycles, a stop is done in one.
  TForm1& OpenLoggedIn() {
    scripted_.connectionStatus = QVL_CONNECTION_LOGGED_IN;
    scripted_.recordingPath = kPath;
    scripted_.recordMachine = true;
    TForm1& window = OpenScripted();
    scripted_.calls.clear();
    return window;
  }
  // Worker cycles until no start or stop is under way (at most `cycles`):
  // the word the library is left with.
  int32_t Settle(int cycles = 1000) {
    for (int i = 0;
         i < cycles && (scripted_.recordingStatus & (QVL_RECORDING_START_REQUESTED | QVL_RECORDING_WRITING_HEADER |
                                                     QVL_RECORDING_STOP_REQUESTED)) != 0;
         ++i) {
      scripted_.RecordingStatus(0);
    }
    return scripted_.recordingStatus;
  }
  // The chart runs on monitoring of its own, without a file.
  void StartChart() {
    window_->Oszillograph().BtnStartClick();
    ASSERT_EQ(Settle(), kChartsMonitoring);
    scripted_.calls.clear();
  }
  // The monitoring that runs feeds the chart's buffer.
  bool FeedsTheChart() {
    window_->Oszillograph().Telegrams().Drain([](const TelegramRecord&) {});
    scripted_.Deliver({Flow(1.0f, 0)});
    return window_->Oszillograph().Telegrams().Count() == 1;
  }
  void ExpectLoggingOn() const {
    EXPECT_TRUE(window_->Oszillograph().DataLogging());
    EXPECT_EQ(window_->PanelText(4), "logging on");
    EXPECT_FALSE(OnEnabled());
    EXPECT_TRUE(OffEnabled());
  }
  bool OnEnabled() const { return Find<QAction>("DataLoggingOn")->isEnabled(); }
  bool OffEnabled() const { return Find<QAction>("DataLoggingOff")->isEnabled(); }
  void ExpectLoggingOff() const {
    EXPECT_FALSE(window_->Oszillograph().DataLogging());
    EXPECT_EQ(window_->PanelText(4), "logging off");
    EXPECT_TRUE(OnEnabled());
    EXPECT_FALSE(OffEnabled());
  }
};

TEST_F(DataLogging, NotLoggedInTellsTheUserAndChangesNothing) {
  OpenScripted();
  scripted_.calls.clear();
  Find<QAction>("DataLoggingOn")->trigger();
  EXPECT_EQ(messages_.captions, QStringList{"information"});
  EXPECT_EQ(messages_.texts, QStringList{"adapter isn't logged in"});
  EXPECT_TRUE(scripted_.calls.empty());
  ExpectLoggingOff();
}

TEST_F(DataLogging, OnRecordsToANewFileAndShowsItsName) {
  TForm1& window = OpenLoggedIn();
  Find<QAction>("DataLoggingOn")->trigger();
  EXPECT_EQ(scripted_.calls, (std::vector<std::string>{"StopMonitoring(0)", "StartMonitoring(0,1)"}));
  EXPECT_TRUE(messages_.texts.isEmpty());
  EXPECT_TRUE(window.Oszillograph().DataLogging());
  EXPECT_EQ(window.PanelText(4), "logging on");
  EXPECT_EQ(window.PanelText(3), "2027-01-01_10-00-00_Stream.tts");
  EXPECT_FALSE(OnEnabled());
  EXPECT_TRUE(OffEnabled());
  // Again while on: nothing.
  scripted_.calls.clear();
  window.Oszillograph().DataLoggingOnClick();
  EXPECT_TRUE(scripted_.calls.empty());

  // The running recording feeds the chart; the chart starts no monitoring.
  scripted_.recordingStatus = QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_CALLBACK;
  Run({Flow(1.0f, 0), Flow(1.1f, 10)});
  EXPECT_FALSE(scripted_.Called("StartMonitoring(0,0)"));
  EXPECT_EQ(window.Oszillograph().Samples().count, 2);

  Find<QAction>("DataLoggingOff")->trigger();
  EXPECT_EQ(scripted_.calls.back(), "StopMonitoring(0)");
  ExpectLoggingOff();
  EXPECT_EQ(window.PanelText(3), "2027-01-01_10-00-00_Stream.tts");
}

// Logging is on only when the library says it records to a file; otherwise
// the user is told, with the library's code, and no monitoring is left
// running: with its callback the library monitors even without the file.
struct FailedStart {
  EventCode result;
  const char* path;
  int32_t startedStatus;  // what the library's word reads after a start with a file it took
  const char* message;
};
constexpr FailedStart kFailedStarts[] = {
    {QVL_MONITORING_ALREADY_ENABLED, kStreamPath, -1, "Data logging could not be started, error 100310"},
    {QVL_ADAPTER_NOT_READY, "", -1, "Data logging could not be started, error 100109"},
    {QVL_OK, "", -1, "Data logging could not be started, error 100302"},
    {QVL_OK, kStreamPath, 0, "Data logging could not be started, error 100303"},
    {QVL_OK, kStreamPath, QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_STOP_REQUESTED | QVL_RECORDING_CALLBACK,
     "Data logging could not be started, error 100303"},
};

TEST_F(DataLogging, AStartThatDoesNotRecordIsToldAndLeavesLoggingOff) {
  for (const FailedStart& c : kFailedStarts) {
    SCOPED_TRACE(c.message);
    messages_.texts.clear();
    TForm1& window = OpenLoggedIn();
    scripted_.monitoringResult = c.result;
    scripted_.recordingPath = c.path;
    scripted_.startedStatus = c.startedStatus;
    window.Oszillograph().DataLoggingOnClick();
    EXPECT_EQ(messages_.texts, QStringList{c.message});
    ExpectLoggingOff();
    EXPECT_EQ(window.PanelText(3), "");
    EXPECT_EQ(Settle(), 0) << "monitoring left running";
  }
}

// What the user had before, the chart's monitoring without a file, is what
// a failed start leaves.
TEST_F(DataLogging, AStartThatDoesNotRecordLeavesTheChartsMonitoringRunning) {
  for (const FailedStart& c : kFailedStarts) {
    if (c.result != QVL_OK) continue;  // a library that refuses every start
    SCOPED_TRACE(c.message);
    messages_.texts.clear();
    TForm1& window = OpenLoggedIn();
    StartChart();
    scripted_.recordingPath = c.path;
    scripted_.startedStatus = c.startedStatus;
    window.Oszillograph().DataLoggingOnClick();
    EXPECT_EQ(messages_.texts, QStringList{c.message});
    ExpectLoggingOff();
    EXPECT_EQ(Settle(), kChartsMonitoring);
    EXPECT_FALSE(scripted_.RecordsToFile());
    EXPECT_TRUE(FeedsTheChart());
  }
}

// The library takes the start only once its worker has completed the stop
// (one cycle, or many on a loaded machine), and takes no stop before a start
// it was asked for runs. The wait has a bound.
TEST_F(DataLogging, OnStartsTheRecordingOnceTheStopIsDone) {
  struct Case {
    bool chartRuns;  // else its start was only asked for
    int32_t headerCycles;
    int32_t stopCycles;
    bool loggingOn;
  };
  const Case cases[] = {
      {true, 1, 1, true},  {true, 1, 2, true},   {true, 1, 30, true},       {true, 1, 600, true},
      {false, 1, 1, true}, {false, 40, 3, true}, {true, 1, 1000000, false}, {false, 1000000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chartRuns << " " << c.headerCycles << " " << c.stopCycles);
    messages_.texts.clear();
    TForm1& window = OpenLoggedIn();
    scripted_.headerCycles = c.headerCycles;
    scripted_.stopCycles = c.stopCycles;
    if (c.chartRuns) {
      StartChart();
    } else {
      window.Oszillograph().BtnStartClick();
    }
    window.Oszillograph().DataLoggingOnClick();
    if (c.loggingOn) {
      EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join(' ').toStdString();
      ExpectLoggingOn();
      EXPECT_EQ(window.PanelText(3), "2027-01-01_10-00-00_Stream.tts");
      EXPECT_TRUE(scripted_.RecordsToFile());
      EXPECT_EQ(std::count(scripted_.calls.begin(), scripted_.calls.end(), "StartMonitoring(0,1)"), 1);
    } else {
      // A stop that is not done within the bound: no start is asked for.
      EXPECT_EQ(messages_.texts, QStringList{"Data logging could not be started, error 100310"});
      ExpectLoggingOff();
      EXPECT_FALSE(scripted_.Called("StartMonitoring(0,1)"));
    }
  }
}

// "off" right after "on", while the library still reads the new file's
// header, ends the recording all the same. A header that outlasts the wait
// leaves the recording running: the user is told, and the menu and the
// status bar keep showing logging on. A stop the library has taken but not
// yet done ends the recording without the user's help.
TEST_F(DataLogging, OffDuringTheStartEndsTheRecordingOnceItRuns) {
  struct Case {
    int32_t headerCycles;
    int32_t stopCycles;
    bool recording;  // after the wait
  };
  const Case cases[] = {{1, 1, false}, {3, 1, false}, {300, 1, false}, {1, 1000000, false}, {1000000, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.headerCycles << " " << c.stopCycles);
    messages_.texts.clear();
    TForm1& window = OpenLoggedIn();
    scripted_.headerCycles = c.headerCycles;
    scripted_.stopCycles = c.stopCycles;
    window.Oszillograph().DataLoggingOnClick();
    ASSERT_TRUE(window.Oszillograph().DataLogging());
    ASSERT_EQ(scripted_.recordingStatus & QVL_RECORDING_MONITORING_ACTIVE, 0);
    Find<QAction>("DataLoggingOff")->trigger();
    if (c.recording) {
      EXPECT_EQ(messages_.texts, QStringList{"Data logging could not be stopped"});
      ExpectLoggingOn();
      EXPECT_TRUE(scripted_.RecordsToFile());
    } else {
      EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join(' ').toStdString();
      ExpectLoggingOff();
      EXPECT_EQ(Settle(2000000), 0) << "the recording runs on";
      EXPECT_FALSE(scripted_.RecordsToFile());
    }
  }
}

TEST_F(DataLogging, CloseFromTheMenuSwitchesLoggingOffFirst) {
  TForm1& window = OpenLoggedIn();
  window.Oszillograph().DataLoggingOnClick();
  ASSERT_EQ(Settle(), QVL_RECORDING_MONITORING_ACTIVE | QVL_RECORDING_CALLBACK);
  scripted_.calls.clear();
  Find<QAction>("Beenden")->trigger();
  EXPECT_EQ(scripted_.calls, (std::vector<std::string>{"StopMonitoring(0)", "StopMonitoring(0)", "DriverUnload()"}));
  EXPECT_EQ(window.PanelText(4), "logging off");
  EXPECT_FALSE(window.Oszillograph().OscillographRunning());
}

// ---- on the simulator ----

int64_t FlowRows(const std::string& file) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM STREAM_TelegramData WHERE node = 21 AND type = 0", -1, &query,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      rows = sqlite3_column_int64(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return rows;
}

TEST_F(Oszillograph, ChartsTheSimulatedFlowLiveAndLogsItToAFile) {
  Sim().InstallDefaultScenario();
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  window.VirtualStringTree1()->setCurrentItem(window.VirtualStringTree1()->Node(11));
  QChart* chart = Find<QChartView>("RChart1")->chart();
  series_ = qobject_cast<QLineSeries*>(chart->series().value(0));
  y_ = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));

  Find<QPushButton>("BtnStart")->click();
  FlowSampleBuffer& samples = window.Oszillograph().Samples();
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples.count > 1500; }, 20000)) << samples.count;
  EXPECT_TRUE(QTest::qWaitFor([&] { return ScrollBar()->maximum() > 0; }, 20000));
  EXPECT_EQ(series_->count(), 1000);
  for (int32_t i = 0; i < samples.count; ++i) {
    ASSERT_GE(samples.samples[i].value, samples.yMinimum) << i;
    ASSERT_LE(samples.samples[i].value, samples.yMaximum) << i;
  }
  EXPECT_GT(samples.yMinimum, 0.0f);  // the simulated flow runs forwards

  Find<QPushButton>("BtnStop")->click();
  const int32_t n = samples.count;
  QWidget* viewport = Find<QChartView>("RChart1")->viewport();
  ChartMouse& mouse = window.Oszillograph().RChart1Mouse();
  const double mid = (samples.yMinimum + samples.yMaximum) * 500.0;
  QTest::mouseMove(viewport, mouse.PositionOf({n - 900.0, mid}));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, mouse.PositionOf({n - 900.0, mid}));
  EXPECT_NEAR(samples.cursor, n - 899, 3);
  QTest::mouseMove(viewport, mouse.PositionOf({n - 100.0, mid}));
  EXPECT_NE(Text("Label2"), "0 Liter");
  EXPECT_TRUE(Text("Label2").endsWith(" Liter"));

  // Logging writes a stream file below the program's folder; the chart's
  // monitoring still runs, and is stopped first.
  ASSERT_NE(QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE, 0);
  Find<QAction>("DataLoggingOn")->trigger();
  ASSERT_EQ(window.PanelText(4), "logging on") << messages_.texts.join(' ').toStdString();
  const QString name = window.PanelText(3);
  EXPECT_TRUE(name.endsWith(".tts")) << name.toStdString();
  std::string file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
    if (entry.path().filename() == name.toStdString()) file = entry.path().string();
  }
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return (QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }, 20000));
  Find<QPushButton>("BtnStart")->click();  // the recording feeds the chart
  EXPECT_TRUE(QTest::qWaitFor([&] { return samples.count > 100; }, 20000));
  Find<QAction>("DataLoggingOff")->trigger();
  EXPECT_EQ(window.PanelText(4), "logging off");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QVL_RecordingStatus(0) == 0; }, 20000));
  EXPECT_GT(FlowRows(file), 0);
}

std::string RecordedFile(const std::string& folder, const QString& name) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == name.toStdString()) return entry.path().string();
  }
  return {};
}

// "off" while the library reads the new file's header, which a device that
// answers late makes last two seconds of bus time: the recording ends with
// it and does not come back.
TEST_F(Oszillograph, OffWhileTheHeaderIsReadEndsTheRecordingOnTheSimulator) {
  Sim().InstallDefaultScenario();
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  Sim().Flowmeter()->SetResponseDelayMs(400);
  Find<QPushButton>("BtnStart")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return (QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }, 20000));

  Find<QAction>("DataLoggingOn")->trigger();
  ASSERT_EQ(window.PanelText(4), "logging on") << messages_.texts.join(' ').toStdString();
  const std::string file = RecordedFile(folder_.Path(), window.PanelText(3));
  ASSERT_FALSE(file.empty());
  Find<QAction>("DataLoggingOff")->trigger();
  EXPECT_EQ(window.PanelText(4), "logging off");
  EXPECT_TRUE(QTest::qWaitFor([&] { return QVL_RecordingStatus(0) == 0; }, 20000)) << QVL_RecordingStatus(0);
  const int64_t rows = FlowRows(file);
  const uint32_t stopped = clock_.TickMs();
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock_.TickMs() - stopped > 3000; }, 20000));  // the worker's cycles
  EXPECT_EQ(QVL_RecordingStatus(0), 0);
  EXPECT_EQ(FlowRows(file), rows);
}

}  // namespace
}  // namespace dosiran::testing
