// OszillographView: the oscillograph page and data logging. It charts the
// device's flow value (node 21) from the library's monitoring, 1000 samples
// at a time, with the scroll bar over the history, the mouse modes of the
// chart and its popup menu, the Y limits in PBNumEdit1 and PBNumEdit2, and
// switches recording to a telegram-stream file on and off.
//
// The monitoring callback runs on the library's thread and only fills the
// telegram buffer; the chart timer (TimerGrafikAndLogging, the main
// window's) empties it on the GUI thread. Everything else runs on the GUI
// thread; switching data logging waits there, bounded and without serving
// the message loop, for the library's worker to complete a stop, or a start
// it has to stop. A switch the library has not made when the wait ends is
// told in a message, and the menu and the status bar show what it does.
//
// Made by the main window after its pages, as a child of it; it finds the
// page's controls by object name. The imports and the message boxes are the
// main window's and outlive it; the library must not call back into a view
// that is gone, so the main window unloads the slot before.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>

#include "operator/chart/FlowSampleBuffer.h"
#include "operator/chart/TelegramBuffer.h"

class QChartView;
class QLineSeries;
class QScrollBar;
class QValueAxis;
class QWidget;

namespace dosiran {

class ChartMouse;
class MessageBoxes;
class QuorvelImports;

class OszillographView : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<QString(const char*)> text;                      // a string id's text in the active language
    std::function<void(int panel, const QString& text)> setPanel;  // a status bar panel
  };

  OszillographView(QWidget& window, QuorvelImports& quorvel, MessageBoxes& messages, Hooks hooks);

  // The library's thread: `context` is the view.
  static void MonitoringDataCallback(intptr_t context, int32_t driverIndex, int32_t count,
                                     const TelegramRecord* records);
  TelegramBuffer& Telegrams() { return telegrams_; }
  FlowSampleBuffer& Samples() { return samples_; }
  ChartMouse& RChart1Mouse() { return *chartMouse_; }
  bool OscillographRunning() const { return oscillographRunning_; }
  bool DataLogging() const { return dataLogging_; }

  void TimerGrafikAndLoggingTimer();
  // Draws the samples of [first, last) at their indexes; the X range is the
  // window, the Y range the buffer's.
  void DrawChartWindow(int32_t first, int32_t last);
  // The first 1000 samples, the scroll bar over all of them: how a file
  // the viewer has loaded is first shown.
  void ShowFirstChartWindow();
  // The auto-range step for a sample about to be counted; the bounds it
  // moves go into PBNumEdit1 (maximum) and PBNumEdit2 (minimum).
  void UpdateChartRange(float value);
  // A loaded file's samples, with their Y range and cursor, in place of the
  // chart's: the buffers are swapped, none is copied (`samples` then holds
  // the chart's old ones). The bounds go into PBNumEdit1 and PBNumEdit2, as
  // UpdateChartRange left them. Nothing is drawn.
  void TakeSamples(FlowSampleBuffer& samples);
  void BtnStartClick();
  void BtnStopClick();
  void BtnEraseClick();
  void ScrBarRChartChange();
  void RChart1Click();
  void RChart1MouseMoveInChart(bool inChart, double rMousePosX, double rMousePosY);
  void RChart1MouseDown(Qt::MouseButton button, QPoint globalPosition);
  void RBPanClick();
  void RBZoomClick();
  void RBZoomPanOffClick();
  void verschieben1Click();
  void verzerren1Click();
  void aus1Click();
  void PBNumEdit1Exit();
  void PBNumEdit2Exit();
  void DataLoggingOnClick();
  // Tells the user when the recording goes on after the wait.
  void DataLoggingOffClick();
  // As DataLoggingOffClick, without the message (the close, whose unload
  // ends any recording): false when the library still records after the
  // wait. The menu and the status bar show what the library does.
  bool StopDataLogging();
  // The main window closes: the chart takes no more samples.
  void WindowClosed() { oscillographRunning_ = false; }

 private:
  void SetChartRange(double loX, double hiX, double loY, double hiY);
  bool LoggedIn();
  // Asks the library to stop monitoring and waits, bounded, until none
  // runs, starts or stops; gives the last RecordingStatus read.
  int32_t EndMonitoring();
  // Monitoring without a file, into the chart's buffer.
  void StartChartMonitoring();
  // Monitoring with a new file in place of whatever monitoring runs: 0 when
  // it records; otherwise the reason, and monitoring left as it was.
  EventCode StartRecording();
  // Logging on or off in the flag, the menu and status bar panel 4.
  void ShowDataLogging(bool on);

  QWidget& window_;
  QuorvelImports& quorvel_;
  MessageBoxes& messages_;
  Hooks hooks_;
  TelegramBuffer telegrams_;
  FlowSampleBuffer samples_;
  QChartView* rChart1_ = nullptr;
  QLineSeries* series_ = nullptr;
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  QScrollBar* scrBarRChart_ = nullptr;
  ChartMouse* chartMouse_ = nullptr;
  bool oscillographRunning_ = false;
  bool dataLogging_ = false;
  // The library's, valid while its recording file is open.
  char* recordingFileName_ = nullptr;
  // NumLab1 and NumLab2 show these while the mouse is over the plot area and
  // keep them when it leaves.
  double numLab1Value_ = 0;
  double numLab2Value_ = 0;
};

}  // namespace dosiran
