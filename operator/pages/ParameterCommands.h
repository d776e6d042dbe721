// ParameterCommands: reading, writing and calibrating the device's
// parameters, with the progress window. Reading (ParameterLesen, and every
// login for the device identity) reads the records marked for reading, the
// velocity unit first; the polling timer's tick shows what was read, counts
// the calibration down and reads its result a second after. Writing (all
// values, or only the changed ones) takes each value from its controls,
// sends it, colours the controls by the outcome and ends with a warm start.
//
// A command runs on the GUI thread one request after another; after each
// request the application's pending events are processed (AcyclicTransfer),
// so a command may be re-entered or the main window closed below it: it
// checks after each request whether to go on.
//
// Made by the main window after its pages and small windows, as a child of
// it; it finds the page's controls by object name and keeps the main
// window's LowFlowDelaySupported property. The imports, the message boxes,
// the table, the pages, the tree and the progress window are the main
// window's and outlive it. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include "operator/pages/AcyclicTransfer.h"
#include "operator/pages/ParameterTable.h"

class QWidget;

namespace dosiran {

class MessageBoxes;
class PageTree;
class ParameterPages;
class QuorvelImports;
class TFormProgress;

class ParameterCommands : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<QString(const char*)> text;  // a string id's text in the active language
  };

  ParameterCommands(QWidget& window, QuorvelImports& quorvel, MessageBoxes& messages, ParameterTable& table,
                    ParameterPages& pages, PageTree& tree, TFormProgress& progress, Hooks hooks);

  AcyclicTransfer& Transfer() { return transfer_; }
  int32_t CalibrationCountdown() const { return calibrationCountdown_; }

  void ParameterLesenClick();
  void alleWerte1Click();
  void nurgenderteWerte1Click();
  void ButtonKalibrierenClick();
  void PollingTimerTimer();

  // Reads every record marked for reading, the velocity unit first; each
  // success stores the value and marks it for showing, each failure counts
  // an error. Stops early when the window is closed meanwhile.
  void ReadPendingParameters();
  // Writes every setting marked for writing, its value taken from its
  // controls; colours the controls by the outcome.
  void WritePendingParameters();
  void ShowParameterValues();

  // The main window closes: a read or write running below stops after its
  // request, and the progress window goes.
  void WindowClosed();

 private:
  bool LoggedIn();
  // The counters a read or the calibration starts from.
  void ClearReadCounters();
  // The opening of a transfer command: the focus to the tree and pending
  // messages handled; false, after telling the user under the title
  // `titleId`, when the adapter is not logged in.
  bool ReadyForTransfer(const char* titleId);
  void ReadRecord(ParameterRecord& record);
  void ReadCalibrationCommand(ParameterRecord& record);
  void WriteRecord(ParameterRecord& record);
  void RunWrite(bool changedOnly);
  void ShowCountdown();
  void ReadCalibrationResult();
  void StartProgress(int maximum, uint8_t TransferCounters::*running);
  void EndProgress(uint8_t TransferCounters::*running);
  void ReportErrors(const char* id);

  QWidget& window_;
  QuorvelImports& quorvel_;
  MessageBoxes& messages_;
  ParameterTable& table_;
  ParameterPages& pages_;
  PageTree& tree_;
  TFormProgress& progress_;
  Hooks hooks_;
  AcyclicTransfer transfer_;
  // Seconds until the calibration result is read; -2 (never calibrated)
  // and -1 (done) are idle.
  int32_t calibrationCountdown_ = -2;
  bool closed_ = false;
};

}  // namespace dosiran
