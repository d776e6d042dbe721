// TForm1: the main window of DOSIRAN Redi, from creation to close: its life
// cycle, menus, status bar, timers, language switching and page tree. What
// the pages do is done by three children it owns: the oscillograph view
// (made after the pages), the parameter commands and the recorded-file
// viewer (made after the small windows they use); its menu items and timers
// run their handlers.
//
// Creating it runs FormCreate: the library's output folder, the page tree,
// the parameter table, the stored language, and, when an adapter is
// attached, driver slot 0 of the library bound to the first adapter the scan
// lists. Then the small windows are created (the version box, the sensor
// status window, the busy window, the wait window and the progress window),
// as its child windows. The library is reached only through
// the QuorvelImports given; its event callback only sets flags, which the
// 20 ms TimerEvents turns into status-bar texts, the wait window and the
// bus login. The first paint applies the stored language to what the text
// table does not cover and starts TimerGrafikAndLogging. Closing stops
// monitoring, unloads the library's slot, ends the viewer's grid thread,
// closes its TLX log file and stores the language.
//
// GUI thread only. The imports, the message boxes and the program files are
// the caller's and must outlive the window. Destroying a window that was
// never closed unloads the slot too, so the library never calls back into a
// destroyed window.
#pragma once

#include <QMainWindow>
#include <QString>

#include <array>

#include "operator/library/AdapterEventFlags.h"
#include "operator/pages/MainPages.h"
#include "operator/pages/ParameterTable.h"
#include "operator/windows/ProgramFiles.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidgetItem;

namespace dosiran {

class LanguageDispatcher;
class MessageBoxes;
class OszillographView;
class PageTree;
class ParameterCommands;
class ParameterPages;
class TFormProgress;
class TFormStatusADW;
class QuorvelImports;
class RecordedFileViewer;
class TForm2;
class TFormBusy;
class TFormularBusy;

class TForm1 : public QMainWindow {
  Q_OBJECT
  Q_PROPERTY(int LowFlowDelaySupported MEMBER lowFlowDelaySupported_)

 public:
  static constexpr int kStatusPanels = 5;

  TForm1(QuorvelImports& quorvel, MessageBoxes& messages, ProgramFiles files, QWidget* parent = nullptr);
  ~TForm1() override;

  LanguageDispatcher& siLangDispatcher1() { return *dispatcher_; }
  ParameterTable& Parameters() { return table_; }
  AdapterEventFlags& EventFlags() { return eventFlags_; }
  PageTree* VirtualStringTree1() const { return tree_; }
  QWidget* Page(MainPages::Page page) const { return pages_.panels[page]; }
  QString PanelText(int panel) const;
  TFormularBusy* FormularBusy() const { return formularBusy_; }
  TForm2* Form2() const { return form2_; }
  TFormProgress* FormProgress() const { return formProgress_; }
  TFormStatusADW* FormStatusADW() const { return formStatusADW_; }
  TFormBusy* FormBusy() const { return formBusy_; }
  ParameterPages& Pages() { return *parameterPages_; }
  // The oscillograph page and data logging.
  OszillographView& Oszillograph() { return *oszillograph_; }
  // Reading, writing and calibrating.
  ParameterCommands& Commands() { return *commands_; }
  // Off-line processing: the working file, the TLX log file and its grid,
  // the CSV export.
  RecordedFileViewer& Viewer() { return *viewer_; }

  // Menu and timer handlers, public so that tests can run them as the
  // controls do.
  void TimerEventsTimer();
  void LogginInClick();
  void BeendenClick();
  void Version1Click();
  void LanguageClick(int language);
  void RadioGroup_obj42099_ind33Click();
  // A click on a status word of the sensor values page: lists the texts of
  // its set bits in the status window, shown modally.
  void Label_obj1075_ind13Click();
  void Label_obj1076_ind13Click();
  void Label_obj1077_ind13Click();
  void Label_obj1078_ind13Click();
  void Label_obj1079_ind13Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildStatusBar();
  void BuildTimers();
  void FormCreate();
  void BindFirstAdapter();
  void FormPaint();
  void FormClose();
  void ReportStartupFault();
  void siLang1ChangeLanguage();
  void VirtualStringTree1FocusChanged(QTreeWidgetItem* node);
  void HideAllPages();
  void SetPanel(int panel, const QString& text);
  QString FirmwareVersion(const char* prefill);
  void WriteAdapterPanels();
  QString Text(const char* id) const;
  void ShowOutputHalf(int item);
  void ShowSensorStatus(uint16_t objectNo);

  QuorvelImports& quorvel_;
  MessageBoxes& messages_;
  ProgramFiles files_;
  AdapterEventFlags eventFlags_;
  ParameterTable table_;
  LanguageDispatcher* dispatcher_;
  PageTree* tree_ = nullptr;
  MainPages pages_;
  std::array<QLabel*, kStatusPanels> panels_{};
  QMenu* onlineMenu_ = nullptr;
  std::array<QAction*, 3> languageItems_{};
  QTimer* timerEvents_ = nullptr;
  QTimer* pollingTimer_ = nullptr;
  QTimer* timerGrafikAndLogging_ = nullptr;
  TFormularBusy* formularBusy_ = nullptr;
  TForm2* form2_ = nullptr;
  TFormProgress* formProgress_ = nullptr;
  TFormStatusADW* formStatusADW_ = nullptr;
  TFormBusy* formBusy_ = nullptr;
  ParameterPages* parameterPages_ = nullptr;
  OszillographView* oszillograph_ = nullptr;
  ParameterCommands* commands_ = nullptr;
  RecordedFileViewer* viewer_ = nullptr;
  // Whether the device answered the read of the low-flow delay (the
  // parameter commands set it through the property); none has been read at
  // start, so alleWerte1 leaves the delay out until one is.
  int lowFlowDelaySupported_ = 0;
  bool slotLoaded_ = false;
  bool closed_ = false;
  // What stopped the adapter from being bound at start-up (0: nothing); it
  // is shown once the window is on screen.
  EventCode startupFault_ = QVL_OK;
};

}  // namespace dosiran
