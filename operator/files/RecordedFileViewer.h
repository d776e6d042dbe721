// RecordedFileViewer: off-line processing. The working file command opens a
// telegram-stream file or a TLX log file into the chart, the parameter pages
// and, for a TLX log file, the log grid (StringGrid1, its pages filled by
// the grid thread, ScrollBar1 over its sectors); the CSV export writes the
// working file's flow values from the chart's cursor on.
//
// A working file is shown as the kind the open dialog's filter named, and
// the export takes it as that kind. Opening one stops a running oscillograph
// as its stop button does, and closes the TLX log file of another; the
// export reads into a sample buffer of its own, so that live samples never
// join a file's. A telegram-stream file is read whole, into buffers of its
// own, before anything shown changes: one that cannot be read to its end,
// or whose reading is cancelled, leaves the shown file, the views and the
// export's source as they were.
//
// Both commands run on the GUI thread under the busy window, whose progress
// reports process pending events; a second file command arriving there is
// ignored until the first has ended, and every walk of the TLX log file
// brings the grid thread to rest again after a report, since a resize may
// have restarted it.
//
// Made by the main window after its pages and small windows, as a child of
// it; it finds the page's controls by object name. It owns the TLX log file
// and the grid thread, which it ends before the log file goes. The message
// boxes, the table, the oscillograph view and the busy window are the main
// window's and outlive it. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "operator/files/TLogFile.h"

class QByteArray;
class QScrollBar;
class QTableWidget;
class QWidget;

namespace dosiran {

class CsvExport;
class FileDialogs;
class FillGridThread;
class MessageBoxes;
class OszillographView;
class TFormBusy;
class TelegramStreamFile;
class ParameterTable;

class RecordedFileViewer : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    std::function<QString(const char*)> text;                      // a string id's text in the active language
    std::function<void(int panel, const QString& text)> setPanel;  // a status bar panel
  };

  RecordedFileViewer(QWidget& window, MessageBoxes& messages, ParameterTable& table, OszillographView& oszillograph,
                     TFormBusy& busy, Hooks hooks);
  ~RecordedFileViewer() override;

  // A second file command while one runs (inside its progress reports) is
  // ignored.
  void WorkingFileClick();
  void OpenDialogWorkingFileTypeChange(int filterIndex);
  // 0 when the TLX log file was opened, searched and its first page shown;
  // 1 when it could not be opened.
  int OpenTlxLogFile(const QString& name);
  void ExportTocCvFileClick();
  // The file the viewer shows, the export's source: the last one opened (a
  // TLX log file also when it could not be read; a telegram-stream file that
  // could not be read whole changes nothing); empty before.
  const QString& WorkingFileName() const { return workingFile_; }
  // The dialogs the two commands run, the viewer's own until given others;
  // they must outlive it.
  void UseFileDialogs(FileDialogs& dialogs) { fileDialogs_ = &dialogs; }

  // The TLX log file and its grid on the oscillograph page.
  TLogFile& LogFile() { return logFile_; }
  FillGridThread& GridThread() { return *gridThread_; }
  // Loads the sector with the sequence number and fills the grid from its
  // item `itemIndex` on.
  void ShowWorkingFilePage(uint32_t sequence, int32_t itemIndex);
  // Waits until the grid thread has parked, writing its rows meanwhile; every
  // use of the log file on the GUI thread comes after it.
  void RestGridThread();
  // The main window is shown, or its language switched: the grid's titles,
  // and the log file's filter of flow values to node 21.
  void FormShow();
  // The main window's size changed: fits the grid's rows to the window's
  // height and its last column to its width, and builds the page from the
  // same first item again.
  void FormResize();
  // The main window closes: a file command running below stops after its
  // step, the grid thread ends and the log file closes.
  void WindowClosed();

 private:
  // False when the file was not shown.
  bool LoadTelegramStreamFile(const QString& path);
  void LoadTlxLogFile(const QString& path);
  enum class WorkingFileKind { kNone, kTelegramStreamFile, kTlxLogFile };
  void BeginWorkingFile(const QString& path, WorkingFileKind kind);
  void ShowNoLogFile();
  void ResetViewsForFile();
  void TakeLogItems(const QByteArray& notSupported);
  bool TakenFromLog(int32_t i) const;
  uint32_t NextLogSector(uint32_t sequence);
  void ExportStreamSamples(CsvExport& csv, const QString& target, int32_t cursor);
  void ExportLogItems(CsvExport& csv, int32_t cursor);
  void FinishExport(CsvExport& csv, const QString& target);
  void FollowStreamRead(TelegramStreamFile& file, bool loading, bool runningBefore);
  void FollowStreamCopy(TelegramStreamFile& file, bool loading);
  bool IsViewedFile(const QString& path) const;
  void ReportFile(const char* id, const QString& path, const QString& reason);
  QString FileErrorText(int error) const;
  QString StreamFileErrorText(const TelegramStreamFile& file) const;

  QWidget& window_;
  MessageBoxes& messages_;
  ParameterTable& table_;
  OszillographView& oszillograph_;
  TFormBusy& busy_;
  Hooks hooks_;
  TLogFile logFile_;
  FillGridThread* gridThread_ = nullptr;
  QTableWidget* stringGrid1_ = nullptr;
  QScrollBar* scrollBar1_ = nullptr;
  std::unique_ptr<FileDialogs> ownFileDialogs_;
  FileDialogs* fileDialogs_ = nullptr;
  // The open dialog's file name and filter (1 telegram-stream files, 2 TLX
  // log files), the working file, and the save dialog's file name.
  QString openDialogFileName_;
  int openDialogFilterIndex_ = 1;
  QString workingFile_;
  WorkingFileKind workingFileKind_ = WorkingFileKind::kNone;
  QString saveDialogFileName_;
  // Flow values and log items the viewer has taken since start-up, the
  // progress of a TLX log file's loading.
  int64_t runningItemCount_ = 0;
  bool fileCommandRunning_ = false;
  bool closed_ = false;
};

}  // namespace dosiran
