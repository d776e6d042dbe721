/*
 * Builds the main window: a page tree beside stacked parameter pages, the menus, a five-panel
 * status bar and three timers, wired to the helpers that do the device work (parameter commands,
 * oscillograph view, recorded-file viewer). Start-up runs in the constructor: the dispatcher is
 * linked, then FormCreate sets the library's output path, the table and the stored language, and
 * tries to bind the first USB adapter, keeping any failure for later. The first paint applies the
 * language, starts the chart timer and reports that failure. The 20 ms event timer turns adapter
 * event flags into panel texts, dialogs and a login. Closing stops the timers, helpers and driver
 * and stores the language.
 */
#include "operator/windows/TForm1.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <cstring>
#include <vector>

#include "operator/chart/OszillographView.h"
#include "operator/dialogs/MessageBoxes.h"
#include "operator/dialogs/TForm2.h"
#include "operator/dialogs/TFormBusy.h"
#include "operator/dialogs/TFormularBusy.h"
#include "operator/files/FillGridThread.h"
#include "operator/files/RecordedFileViewer.h"
#include "operator/library/QuorvelImports.h"
#include "operator/pages/PageTree.h"
#include "operator/pages/ParameterCommands.h"
#include "operator/pages/ParameterPages.h"
#include "operator/pages/TFormProgress.h"
#include "operator/pages/TFormStatusADW.h"
#include "operator/texts/LanguageDispatcher.h"
#include "operator/texts/UiTexts.h"
#include "operator/widgets/FormFont.h"
#include "operator/widgets/RadioGroup.h"
#include "operator/widgets/Windows1252.h"

namespace dosiran {

namespace {

constexpr int kSlot = 0;
// Widths in pixels of panels 0 to 4. The last panel takes only half of its width as a minimum and
// stretches beyond it.
constexpr int kPanelWidths[TForm1::kStatusPanels] = {120, 130, 125, 420, 180};

// The selection boxes' items at start-up.
const std::pair<const char*, int> kStartItems[] = {
    {"ComboBox_obj33019_ind33", 4}, {"ComboBox_obj33097_ind33", 1}, {"ComboBox_obj10050_ind33", 0},
    {"ComboBox_obj42425_ind33", 0}, {"ComboBox_obj10044_ind33", 1}, {"ComboBox_obj42192_ind33", 0},
    {"ComboBox_obj42433_ind33", 0}, {"ComboBox_obj42206_ind33", 5}, {"ComboBox_obj42198_ind33", 0},
    {"ComboBox_obj42497_ind33", 1}, {"ComboBox_obj38351_ind33", 0}};

// Records whose texts depend on the language; a switch shows them again.
const std::pair<uint16_t, uint8_t> kLanguageDependentRecords[] = {
    {33110, 33}, {33111, 33}, {33112, 33}, {32515, 33}, {33115, 33}, {15244, 29}, {1056, 13},
    {1062, 13},  {1063, 13},  {1068, 13},  {1072, 13},  {1073, 13},  {1075, 13},  {1076, 13},
    {1077, 13},  {1078, 13},  {1079, 13},  {1089, 13},  {1090, 13},  {32259, 29}};

// The action is owned by the window, not the menu, and gets no text here: its text comes from the
// text table by its object name.
QAction* Item(QWidget* window, QMenu* menu, const char* name) {
  auto* action = new QAction(window);
  action->setObjectName(QString::fromLatin1(name));
  menu->addAction(action);
  return action;
}

QMenu* Menu(QWidget* parent, const char* name) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QString::fromLatin1(name));
  return menu;
}

}  // namespace

TForm1::TForm1(QuorvelImports& quorvel, MessageBoxes& messages, ProgramFiles files, QWidget* parent)
    : QMainWindow(parent),
      quorvel_(quorvel),
      messages_(messages),
      files_(std::move(files)),
      dispatcher_(new LanguageDispatcher(UiTexts::Program(), this)) {
  setObjectName(QStringLiteral("Form1"));
  setFont(FormFont());
  resize(979, 552);
  // Centres the window in its screen's available area; with no screen the position is left as it
  // is.
  if (QScreen* display = screen()) move(display->availableGeometry().center() - rect().center());

  auto* client = new QWidget(this);
  auto* row = new QHBoxLayout(client);
  row->setContentsMargins(5, 5, 5, 5);
  tree_ = new PageTree(client);
  row->addWidget(tree_, 0, Qt::AlignTop);
  auto* pageArea = new QWidget(client);
  auto* stack = new QGridLayout(pageArea);
  stack->setContentsMargins(0, 0, 0, 0);
  pages_ = MainPages::Build(pageArea, dispatcher_->Texts());
  // All pages share cell 0,0 of one grid, stacked on each other; the tree's current node decides
  // which one is shown.
  for (QWidget* page : pages_.panels) stack->addWidget(page, 0, 0);
  row->addWidget(pageArea, 1);
  setCentralWidget(client);
  oszillograph_ = new OszillographView(
      *this, quorvel_, messages_,
      {[this](const char* id) { return Text(id); }, [this](int panel, const QString& text) { SetPanel(panel, text); }});
  BuildMenus();
  BuildStatusBar();
  BuildTimers();
  // Link translates the controls that exist now; FormCreate below applies the stored language,
  // which translates the form again.
  dispatcher_->Link(this);
  connect(dispatcher_, &LanguageDispatcher::LanguageChanged, this, &TForm1::siLang1ChangeLanguage);
  connect(tree_, &QTreeWidget::currentItemChanged, this, &TForm1::VirtualStringTree1FocusChanged);
  connect(findChild<RadioGroup*>(QStringLiteral("RadioGroup_obj42099_ind33")), &RadioGroup::Clicked, this,
          &TForm1::RadioGroup_obj42099_ind33Click);
  parameterPages_ = new ParameterPages(
      *this, table_, {[this](const char* id) { return Text(id); }, [this](int item) { ShowOutputHalf(item); }});
  parameterPages_->ConnectEditors();

  // FormCreate uses only the tree, the table, the selection boxes, the dispatcher and the online
  // menu, all of which are made above.
  FormCreate();
  formularBusy_ = new TFormularBusy(*dispatcher_, this);
  formStatusADW_ = new TFormStatusADW(dispatcher_->Texts(), this);
  // Labels 1075 to 1079 send their mouse events through eventFilter, which opens the sensor status
  // for the label released on.
  for (uint16_t objectNo = 1075; objectNo <= 1079; ++objectNo) {
    findChild<QLabel*>(QStringLiteral("Label_obj%1_ind13").arg(objectNo))->installEventFilter(this);
  }
  formBusy_ = new TFormBusy(*dispatcher_, this);
  form2_ = new TForm2(this);
  formProgress_ = new TFormProgress(
      *dispatcher_, table_.counters, [this] { table_.MarkAllParametersForRead(*this, false); }, this);
  commands_ = new ParameterCommands(*this, quorvel_, messages_, table_, *parameterPages_, *tree_, *formProgress_,
                                    {[this](const char* id) { return Text(id); }});
  viewer_ = new RecordedFileViewer(
      *this, messages_, table_, *oszillograph_, *formBusy_,
      {[this](const char* id) { return Text(id); }, [this](int panel, const QString& text) { SetPanel(panel, text); }});
}

TForm1::~TForm1() {
  viewer_->GridThread().Terminate();
  // The library must not report into flags that are gone.
  if (slotLoaded_) {
    // FormClose clears slotLoaded_, so monitoring is stopped and the driver unloaded here only
    // when the window is destroyed without having been closed.
    quorvel_.StopMonitoring(kSlot);
    quorvel_.DriverUnload();
  }
}

void TForm1::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  QMenu* file = Menu(bar, "Datei1");
  connect(Item(this, file, "Beenden"), &QAction::triggered, this, &TForm1::BeendenClick);
  QMenu* language = Menu(bar, "Sprache1");
  // Item i stands for language number i + 1 (1 German, 2 English, 3 French), the numbering that
  // LanguageClick and the INI file use.
  const char* const languageNames[3] = {"deutsch", "englisch", "franzoesisch"};
  for (int i = 0; i < 3; ++i) {
    QAction* item = Item(this, language, languageNames[i]);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, i] { LanguageClick(i + 1); });
    languageItems_[static_cast<size_t>(i)] = item;
  }
  onlineMenu_ = Menu(bar, "OnlineBetrieb1");
  connect(Item(this, onlineMenu_, "LogginIn"), &QAction::triggered, this, &TForm1::LogginInClick);
  // The parameter commands and the viewer are made after the pages' editors
  // and the small windows; the items reach them once the window is up.
  connect(Item(this, onlineMenu_, "ParameterLesen"), &QAction::triggered, this,
          [this] { commands_->ParameterLesenClick(); });
  QMenu* write = Menu(onlineMenu_, "ParameterSchreiben");
  connect(Item(this, write, "alleWerte1"), &QAction::triggered, this, [this] { commands_->alleWerte1Click(); });
  connect(Item(this, write, "nurgenderteWerte1"), &QAction::triggered, this,
          [this] { commands_->nurgenderteWerte1Click(); });
  onlineMenu_->addMenu(write);
  connect(Item(this, onlineMenu_, "DataLoggingOn"), &QAction::triggered, oszillograph_,
          &OszillographView::DataLoggingOnClick);
  QAction* loggingOff = Item(this, onlineMenu_, "DataLoggingOff");
  loggingOff->setEnabled(false);
  connect(loggingOff, &QAction::triggered, oszillograph_, &OszillographView::DataLoggingOffClick);
  QMenu* offline = Menu(bar, "OfflineBetrieb1");
  connect(Item(this, offline, "WorkingFile"), &QAction::triggered, this, [this] { viewer_->WorkingFileClick(); });
  connect(Item(this, offline, "ExportTocCvFile"), &QAction::triggered, this,
          [this] { viewer_->ExportTocCvFileClick(); });
  QMenu* information = Menu(bar, "Information1");
  connect(Item(this, information, "Version1"), &QAction::triggered, this, &TForm1::Version1Click);
  // The bar gets its menus only here, in this order; the drawing menu below is never added to the
  // bar.
  for (QMenu* menu : {file, language, onlineMenu_, offline, information}) bar->addMenu(menu);
  // The chart's popup menu.
  QMenu* drawing = Menu(this, "drawingMode");
  const std::pair<const char*, void (OszillographView::*)()> modes[] = {
      {"verschieben1", &OszillographView::verschieben1Click},
      {"verzerren1", &OszillographView::verzerren1Click},
      {"aus1", &OszillographView::aus1Click}};
  for (const auto& [name, handler] : modes) {
    connect(Item(this, drawing, name), &QAction::triggered, oszillograph_, handler);
  }
}

void TForm1::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setSizeGripEnabled(false);
  for (int i = 0; i < kStatusPanels; ++i) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    // The last panel takes what the others leave, so that the bar's
    // spacing never pushes it over the file name in panel 3.
    const bool last = i == kStatusPanels - 1;
    if (last) {
      panel->setMinimumWidth(kPanelWidths[i] / 2);
    } else {
      panel->setFixedWidth(kPanelWidths[i]);
    }
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setAlignment((i == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    bar->addWidget(panel, last ? 1 : 0);
    panels_[static_cast<size_t>(i)] = panel;
  }
}

void TForm1::BuildTimers() {
  auto timer = [this](const char* name, int interval, bool running) {
    auto* made = new QTimer(this);
    made->setObjectName(QString::fromLatin1(name));
    made->setInterval(interval);
    if (running) made->start();
    return made;
  };
  timerEvents_ = timer("TimerEvents", 20, true);
  connect(timerEvents_, &QTimer::timeout, this, &TForm1::TimerEventsTimer);
  // Reading and showing the parameters run on this one.
  pollingTimer_ = timer("PollingTimer", 1000, true);
  connect(pollingTimer_, &QTimer::timeout, this, [this] { commands_->PollingTimerTimer(); });
  // The oscillograph's; it starts with the first paint.
  timerGrafikAndLogging_ = timer("TimerGrafikAndLogging", 400, false);
  connect(timerGrafikAndLogging_, &QTimer::timeout, oszillograph_, &OszillographView::TimerGrafikAndLoggingTimer);
}

void TForm1::FormCreate() {
  // The library gets the output folder before any adapter is scanned or loaded, so its files go to
  // the folder ProgramFiles chose.
  quorvel_.SetOutputPath(files_.outputFolder.c_str());
  // Sets the tree captions in English, the dispatcher's starting language, before the stored
  // language is applied.
  siLang1ChangeLanguage();
  table_.InitParameterTable();
  for (const auto& [name, item] : kStartItems) {
    if (auto* combo = findChild<QComboBox*>(QString::fromLatin1(name))) combo->setCurrentIndex(item);
  }
  // Applying the stored language retranslates the form, which keeps each box's index set just
  // above where the new list is long enough. It then emits LanguageChanged, which sets the tree
  // captions again.
  dispatcher_->SetActiveLanguage(files_.StoredLanguage());
  BindFirstAdapter();
}

void TForm1::BindFirstAdapter() {
  // With no adapter found, the online menu and its entry in the bar are disabled and nothing is
  // loaded.
  int32_t found = quorvel_.ScanUSB();
  if (found < 1) {
    onlineMenu_->setEnabled(false);
    onlineMenu_->menuAction()->setEnabled(false);
    return;
  }
  // The scan fills three integers per adapter, and only the first two of the first adapter are
  // used to select it; for example, found = 2 gives a buffer of 6.
  std::vector<int32_t> triples(static_cast<size_t>(3 * found), 0);
  EventCode scanned = quorvel_.ScanAdapterVee(3 * found, triples.data());
  EventCode loaded = quorvel_.DriverLoad(1, 1, "", AdapterEventCallback, eventFlags_.Context());
  // Loading without the cross-process lock is only a warning.
  slotLoaded_ = loaded == QVL_OK || loaded == QVL_ADAPTER_LOCKING_DISABLED;
  // Only the first failing step is kept: a scan error wins over a load error, and only a loaded
  // driver goes on to selecting slot 0.
  if (scanned != QVL_OK) {
    startupFault_ = scanned;
  } else if (!slotLoaded_) {
    startupFault_ = loaded;
  } else {
    startupFault_ = quorvel_.SelectAdapter(kSlot, triples[0], triples[1], 0);
  }
}

void TForm1::ReportStartupFault() {
  // A locked adapter gets its own message; any other code is appended as a number to the general
  // failure text.
  QString text = startupFault_ == QVL_ADAPTER_LOCKED
                     ? Text("StrAdapterLocked")
                     : Text("StrSelectFailed") + QLatin1Char(' ') + QString::number(startupFault_);
  messages_.Show(this, Text("StrInformation"), text);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore from minimised. Only
  // shows the program causes, among them the first one, refresh the viewer.
  if (!event->spontaneous()) viewer_->FormShow();
}

void TForm1::paintEvent(QPaintEvent* event) {
  QMainWindow::paintEvent(event);
  FormPaint();
}

void TForm1::FormPaint() {
  // A running chart timer marks the first paint as done, so the language, the timer start and the
  // fault report happen only once; later paints return here.
  if (timerGrafikAndLogging_->isActive()) return;
  LanguageClick(dispatcher_->ActiveLanguage());
  timerGrafikAndLogging_->start();
  if (startupFault_ != QVL_OK) QTimer::singleShot(0, this, &TForm1::ReportStartupFault);
}

void TForm1::BeendenClick() {
  if (oszillograph_->DataLogging()) oszillograph_->StopDataLogging();
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Both close() from BeendenClick and a close by the window system arrive here, and closed_ keeps
  // FormClose from running twice.
  if (!closed_) FormClose();
  event->accept();
}

void TForm1::FormClose() {
  closed_ = true;
  oszillograph_->WindowClosed();
  // The timers stop before the driver is unloaded, so no timer handler calls into the library
  // after the unload.
  for (QTimer* timer : {timerEvents_, pollingTimer_, timerGrafikAndLogging_}) timer->stop();
  // A read or write running below this handler stops after its request.
  commands_->WindowClosed();
  quorvel_.StopMonitoring(kSlot);
  quorvel_.DriverUnload();
  slotLoaded_ = false;
  viewer_->WindowClosed();
  files_.StoreLanguage(dispatcher_->ActiveLanguage());
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Not while the window is still being built.
  if (viewer_ != nullptr) viewer_->FormResize();
}

void TForm1::TimerEventsTimer() {
  // Several flags can be set in one tick. They are handled in this fixed order: firmware loading,
  // firmware ready, login, logout, USB error.
  if (eventFlags_.Take(AdapterEventFlags::kFirmwareLoading)) {
    form2_->setWindowTitle(Text("StrInformation"));
    form2_->Label1()->setText(Text("StrLoadAdapterWait"));
    form2_->show();
  }
  if (eventFlags_.Take(AdapterEventFlags::kFirmwareReady)) {
    form2_->hide();
    SetPanel(0, Text("StrAdapter") + QLatin1Char(' ') + Text("StrLoaded"));
    SetPanel(2, Text("StrVersion") + QLatin1Char(' ') + FirmwareVersion("unknown"));
    SetPanel(1, Text("StrAdapterLoggedOut"));
    SetPanel(4, Text("StrLoggingOff"));
    LogginInClick();
  }
  if (eventFlags_.Take(AdapterEventFlags::kLoggedIn)) {
    SetPanel(1, Text("StrAdapterLoggedIn"));
    // Each login marks the device identity for reading: it tells whether
    // the status output is fitted.
    ParameterRecord* identity = table_.Find(32518, 29);
    // Setting the read-pending bit and then asking for pending reads fetches the identity record
    // right after each login.
    identity->SetBit(identity->ReadPendingBit(), true);
    commands_->ReadPendingParameters();
  }
  if (eventFlags_.Take(AdapterEventFlags::kLoggedOut)) SetPanel(1, Text("StrAdapterLoggedOut"));
  if (eventFlags_.Take(AdapterEventFlags::kUsbError)) messages_.Show(this, QString(), Text("StrUsbTransferFailed"));
}

void TForm1::LogginInClick() {
  quorvel_.SetToken(kSlot, 2, 3);
  quorvel_.ForceColdstart(kSlot);
}

QString TForm1::FirmwareVersion(const char* prefill) {
  char buffer[8] = {};
  // Both callers pre-fill seven characters, so the library sees a capacity of 7. Byte 7 stays the
  // terminator and is set again after the call.
  std::strncpy(buffer, prefill, 7);  // the library takes the pre-filled length as capacity
  quorvel_.AdapterFirmwareVersion(kSlot, buffer);
  buffer[7] = '\0';
  return FromWindows1252(buffer);
}

void TForm1::LanguageClick(int language) {
  // Only the chosen language's menu item is checked; a number outside 1 to 3 checks none, while
  // the dispatcher falls back to English.
  for (size_t i = 0; i < languageItems_.size(); ++i) languageItems_[i]->setChecked(int(i) + 1 == language);
  dispatcher_->SetActiveLanguage(language);
  // The adapter panels are rewritten only while logged in; otherwise they keep the texts the event
  // timer last set.
  if ((quorvel_.ConnectionStatus(kSlot) & QVL_CONNECTION_LOGGED_IN) != 0) WriteAdapterPanels();
  SetPanel(4, Text(oszillograph_->DataLogging() ? "StrLoggingOn" : "StrLoggingOff"));
  viewer_->FormShow();
  // The units' and output's own handlers, so their labels and converted
  // values take the new language's item texts (and their records count as
  // changed, as after a user's choice).
  parameterPages_->ComboBox_obj42198_ind33Change();
  parameterPages_->RadioGroup_obj42202_ind33Click();
  parameterPages_->ComboBox_obj42206_ind33Change();
  RadioGroup_obj42099_ind33Click();
  for (const auto& [objectNo, subNo] : kLanguageDependentRecords) {
    ParameterRecord* record = table_.Find(objectNo, subNo);
    record->SetBit(record->ShowBit(), true);
  }
  // The calibrate button's text is set by string id at every switch.
  findChild<QPushButton*>(QStringLiteral("ButtonKalibrieren"))->setText(Text("StrKalibrieren"));
}

void TForm1::WriteAdapterPanels() {
  SetPanel(0, Text("StrAdapter") + QLatin1Char(' ') + Text("StrLoaded"));
  SetPanel(1, Text("StrAdapterLoggedIn"));
  SetPanel(2, Text("StrVersion") + QLatin1Char(' ') + FirmwareVersion("Hallo!!"));
}

void TForm1::siLang1ChangeLanguage() {
  // Each tree node's caption is looked up by its id in the active language, at start and on every
  // LanguageChanged.
  for (int i = 0; i < PageTree::kNodes; ++i) tree_->Node(i)->setText(0, Text(PageTree::CaptionId(i)));
}

void TForm1::RadioGroup_obj42099_ind33Click() {
  ParameterRecord* output = table_.Find(42099, 33);
  // Marking 42099 as changed treats every call, including the one from LanguageClick, as a user's
  // choice of the output half.
  output->SetBit(ParameterRecord::kSettingChanged, true);
  ShowOutputHalf(findChild<RadioGroup*>(QStringLiteral("RadioGroup_obj42099_ind33"))->ItemIndex());
}

void TForm1::ShowOutputHalf(int item) {
  // Only items 0 and 1 switch the halves. An index of -1 (nothing selected), or any other index,
  // leaves the tree text and the panels as they are.
  if (item != 0 && item != 1) return;
  tree_->Node(PageTree::kOutputNode)->setText(0, Text(item == 0 ? "StringFA" : "StringPA"));
  pages_.panelFA->setVisible(item == 0);
  pages_.panelPA->setVisible(item == 1);
}

void TForm1::VirtualStringTree1FocusChanged(QTreeWidgetItem* node) {
  HideAllPages();
  // Every page is hidden first, so a node that maps to no page (a negative result) leaves the page
  // area empty.
  int page = PageTree::PageOf(PageTree::PageIndex(node));
  if (page >= 0) pages_.panels[static_cast<size_t>(page)]->show();
}

void TForm1::HideAllPages() {
  for (QWidget* page : pages_.panels) page->hide();
}

void TForm1::Version1Click() {
  formularBusy_->StaticText1()->setText(Text("StrVersionNumber"));
  formularBusy_->exec();
}

QString TForm1::PanelText(int panel) const { return panels_.at(static_cast<size_t>(panel))->text(); }

void TForm1::SetPanel(int panel, const QString& text) { panels_.at(static_cast<size_t>(panel))->setText(text); }

QString TForm1::Text(const char* id) const { return dispatcher_->Text(id); }

void TForm1::Label_obj1075_ind13Click() { ShowSensorStatus(1075); }
void TForm1::Label_obj1076_ind13Click() { ShowSensorStatus(1076); }
void TForm1::Label_obj1077_ind13Click() { ShowSensorStatus(1077); }
void TForm1::Label_obj1078_ind13Click() { ShowSensorStatus(1078); }
void TForm1::Label_obj1079_ind13Click() { ShowSensorStatus(1079); }

void TForm1::ShowSensorStatus(uint16_t objectNo) {
  const ParameterRecord* record = table_.Find(objectNo, 13);
  // An object number with no record at subindex 13 opens nothing.
  if (record == nullptr) return;
  for (const QString& text : SensorStatusTexts(dispatcher_->Texts(), dispatcher_->ActiveLanguage(), *record)) {
    formStatusADW_->MemoADWStatus()->appendPlainText(text);
  }
  formStatusADW_->exec();
}

// The five status word labels are clicked as a button is: released with the
// left button over them.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* release = static_cast<QMouseEvent*>(event);
    auto* label = qobject_cast<QLabel*>(watched);
    // A release outside the label counts as no click, so pressing and then moving away cancels it,
    // as it does on a button.
    if (label != nullptr && release->button() == Qt::LeftButton &&
        label->rect().contains(release->position().toPoint())) {
      const QString name = label->objectName();
      for (uint16_t objectNo = 1075; objectNo <= 1079; ++objectNo) {
        if (name == QStringLiteral("Label_obj%1_ind13").arg(objectNo)) {
          ShowSensorStatus(objectNo);
          // Returning true consumes the release; every other event and widget passes on to the
          // base class.
          return true;
        }
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace dosiran
