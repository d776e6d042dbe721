// The main window from start-up to close: binding the first adapter on the
// simulator, the stored language, the page tree, the adapter events, the
// small dialogs and the faults of start-up. The parameter commands it runs
// are tested in pages/ParameterCommands_test.cpp.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "operator/chart/OszillographView.h"
#include "operator/dialogs/TForm2.h"
#include "operator/dialogs/TFormularBusy.h"
#include "operator/pages/PageTree.h"
#include "operator/pages/ParameterCommands.h"
#include "operator/texts/LanguageDispatcher.h"
#include "operator/widgets/RadioGroup.h"
#include "tests/support/OperatorFixture.h"

namespace dosiran::testing {
namespace {

using MainWindow = OperatorFixture;

// Reads the whole file into one string; a file that cannot be opened yields an empty string, so
// the Sprache checks below then fail rather than crash.
std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Reads the driver status of slot 0 and records a non-fatal failure unless the call returns
// QVL_OK, in which case the returned record stays zero-initialised.
DriverStatusRecord SlotStatus() {
  DriverStatusRecord record{};
  EXPECT_EQ(QVL_DriverStatus(0, &record), QVL_OK);
  return record;
}

// The bare library_ has no scenario installed, so no adapter is found: slot 0 reports an invalid
// thread index, panels 0 to 3 stay empty, and neither a tree node nor any page is selected.
TEST_F(MainWindow, StartsWithoutAdapterWithTheOnlineMenuOffAndNoSlot) {
  TForm1& window = Open(library_);
  EXPECT_FALSE(Find<QMenu>("OnlineBetrieb1")->isEnabled());
  DriverStatusRecord record{};
  EXPECT_EQ(QVL_DriverStatus(0, &record), QVL_INVALID_ADAPTER_THREAD_INDEX);
  for (int panel : {0, 1, 2, 3}) EXPECT_EQ(window.PanelText(panel), "") << panel;
  EXPECT_EQ(window.PanelText(4), "logging off");
  EXPECT_TRUE(messages_.texts.isEmpty());
  EXPECT_EQ(window.VirtualStringTree1()->currentItem(), nullptr);
  for (int page = 0; page < MainPages::kPageCount; ++page) EXPECT_TRUE(window.Page(MainPages::Page(page))->isHidden());
}

TEST_F(MainWindow, LoadsTheDefaultAdaptersFirmwareAndLogsIn) {
  Sim().InstallDefaultScenario();  // an FX2 adapter without firmware
  TForm1& window = Open(library_);
  // ASSERT rather than EXPECT because every check below reads state that exists only after the
  // login has come through.
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  EXPECT_EQ(window.PanelText(0), "adapter loaded");
  EXPECT_EQ(window.PanelText(2), "SW-version: 3.24");
  EXPECT_EQ(window.PanelText(4), "logging off");
  EXPECT_NE(QVL_ConnectionStatus(0) & QVL_CONNECTION_LOGGED_IN, 0);
  // The wait window was written and shown while the firmware loaded, and
  // hidden when it was ready.
  EXPECT_EQ(window.Form2()->windowTitle(), "information");
  // The wait window keeps its title and text after it is hidden, which is how the test sees what
  // was shown during the load.
  EXPECT_EQ(window.Form2()->Label1()->text(), "loading adapter ... please wait");
  EXPECT_FALSE(window.Form2()->isVisible());
  EXPECT_TRUE(messages_.texts.isEmpty());
  // The library writes below the program's folder.
  EXPECT_TRUE(std::filesystem::exists(folder_.File("Driver00_Adapter-HEX01-USB00/Log")));
}

// The FX2 adapter is added first at address 5, yet the EZ-USB one at address 7 is bound, and the
// version panel shows that adapter's firmware.
TEST_F(MainWindow, WithTwoAdaptersTheEzUsbOneIsChosen) {
  AddFx2(5, true);
  AddEzUsb(7, true);
  TForm1& window = Open(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  DriverStatusRecord record = SlotStatus();
  EXPECT_EQ(record.adapterType, QVL_ADAPTER_EZUSB);
  EXPECT_EQ(record.hexAddress, 7);
  EXPECT_EQ(window.PanelText(2), "SW-version: 2.67");
}

TEST_F(MainWindow, StartUpBindsTheFirstTripleToSlotZero) {
  // Two triples of three values each; only the first one's type and values may reach
  // SelectAdapter.
  scripted_.triples = {QVL_ADAPTER_EZUSB, 3, 9, QVL_ADAPTER_CYUSB, 0, 1};
  Open(scripted_);
  std::vector<std::string> expected = {"SetOutputPath(" + folder_.Path() + "/)", "ScanUSB()", "ScanAdapterVee(6)",
                                       "DriverLoad(1,1,\"\")", "SelectAdapter(0,1,3,0)"};
  // Guards the begin()+5 range below; start-up may make further calls, so only the first five are
  // compared, in order.
  ASSERT_GE(scripted_.calls.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(scripted_.calls.begin(), scripted_.calls.begin() + 5), expected);
  // With a slot bound, the online menu is enabled, the opposite of the no-adapter start.
  EXPECT_TRUE(Find<QMenu>("OnlineBetrieb1")->isEnabled());
}

// Each stored value of Sprache, and what the program shows and stores.
TEST_F(MainWindow, StartsInTheStoredLanguageAndStoresItAtClose) {
  // One stored Sprache value and the language, node text, menu title and logging panel expected
  // for it.
  struct Case {
    const char* stored;  // null: no INI file
    int language;
    const char* calibrationNode;
    const char* fileMenu;
    const char* loggingPanel;
  };
  // Only 1, 2 and 3 select German, English and French; anything else, including 0, 4, -1, the word
  // "deutsch" and a missing file, falls back to 2.
  const Case cases[] = {
      {"1", 1, "C1.1.0.0 Kalibrierdaten", "&Datei", "Datenlogger aus"},
      {"2", 2, "C1.1.0.0 calibration", "&file", "logging off"},
      {"3", 3, "C1.1.0.0 Données d'étalonnage", "&Fichier", "Collecteur de données arrêt"},
      {"0", 2, "C1.1.0.0 calibration", "&file", "logging off"},
      {"4", 2, "C1.1.0.0 calibration", "&file", "logging off"},
      {"-1", 2, "C1.1.0.0 calibration", "&file", "logging off"},
      {"deutsch", 2, "C1.1.0.0 calibration", "&file", "logging off"},
      {nullptr, 2, "C1.1.0.0 calibration", "&file", "logging off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "no INI file");
    // Each case starts without an INI file, so the previous case's close cannot leak its stored
    // language into this one.
    std::filesystem::remove(IniPath());
    if (c.stored) StoreSprache(c.stored);
    TForm1& window = Open(scripted_);
    EXPECT_EQ(window.siLangDispatcher1().ActiveLanguage(), c.language);
    EXPECT_EQ(window.VirtualStringTree1()->Node(1)->text(0), c.calibrationNode);
    EXPECT_EQ(Find<QMenu>("Datei1")->title(), c.fileMenu);
    EXPECT_EQ(window.PanelText(4), c.loggingPanel);
    EXPECT_EQ(window.windowTitle(), "DOSIRAN Redi");
    const char* const items[3] = {"deutsch", "englisch", "franzoesisch"};
    // Exactly one language item is checked: the one at index language - 1, e.g. "englisch" for 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Find<QAction>(items[i])->isChecked(), i + 1 == c.language) << items[i];
    Close();
    // Close writes the resolved language, not the stored text: a stored "4" comes back as
    // Sprache=2.
    EXPECT_NE(FileText(IniPath()).find("Sprache=" + std::to_string(c.language)), std::string::npos);
  }
}

TEST_F(MainWindow, CloseStopsMonitoringUnloadsTheSlotAndStoresTheChosenLanguage) {
  scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
  TForm1& window = Open(scripted_);
  // Switches to French before closing, so the stored value can only be 3 if the switch itself is
  // what gets written.
  window.LanguageClick(3);
  // Clearing the log leaves only the calls made by the close, which must be exactly monitoring
  // stop, then unload.
  scripted_.calls.clear();
  Find<QAction>("Beenden")->trigger();
  EXPECT_EQ(scripted_.calls, (std::vector<std::string>{"StopMonitoring(0)", "DriverUnload()"}));
  EXPECT_NE(FileText(IniPath()).find("[Form]"), std::string::npos);
  EXPECT_NE(FileText(IniPath()).find("Sprache=3"), std::string::npos);
}

// Resetting the fixture's window destroys it without Close, and the destructor still unloads the
// driver.
TEST_F(MainWindow, DestroyingAWindowThatWasNeverClosedUnloadsTheSlot) {
  scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
  Open(scripted_);
  window_.reset();
  EXPECT_TRUE(scripted_.Called("DriverUnload()"));
}

TEST_F(MainWindow, EachTreeNodeShowsItsPage) {
  // Indexed by node: nullptr marks the group nodes 0, 4, 8 and 10, which show no page at all.
  const char* const shown[PageTree::kNodes] = {nullptr,          "Panel_Kalibrierdaten",
                                               "Panel_Filter",   "Panel_Information",
                                               nullptr,          "Panel_Hardware",
                                               "Panel_AusgangD", "Panel_Status",
                                               nullptr,          "Panel_Einheiten",
                                               nullptr,          "Panel_Oszillograph",
                                               "Panel_ADW",      "Panel_Info"};
  TForm1& window = Open(scripted_);
  PageTree* tree = window.VirtualStringTree1();
  // Collects the object names of every page that is not hidden, so each check proves that at most
  // one page is visible.
  auto visiblePages = [&] {
    QStringList names;
    for (int page = 0; page < MainPages::kPageCount; ++page) {
      QWidget* panel = window.Page(MainPages::Page(page));
      if (!panel->isHidden()) names << panel->objectName();
    }
    return names;
  };
  for (int node = 0; node < PageTree::kNodes; ++node) {
    tree->setCurrentItem(tree->Node(node));
    // A node's page index equals its position in the tree.
    EXPECT_EQ(PageTree::PageIndex(tree->Node(node)), node);
    EXPECT_EQ(visiblePages(), shown[node] ? QStringList{shown[node]} : QStringList{}) << "node " << node;
  }
  // Collapsing the three groups does not change which page node 13 or node 10 shows.
  for (int group : {0, 4, 8}) tree->Node(group)->setExpanded(false);
  tree->setCurrentItem(tree->Node(13));
  EXPECT_EQ(visiblePages(), QStringList{"Panel_Info"});
  tree->setCurrentItem(tree->Node(10));
  EXPECT_TRUE(visiblePages().isEmpty());
}

TEST_F(MainWindow, TheOutputSwitchRenamesNodeSixAndSwapsTheLowerHalf) {
  TForm1& window = Open(scripted_);
  PageTree* tree = window.VirtualStringTree1();
  EXPECT_EQ(tree->Node(6)->text(0), "C2.2.0.1 frequency output");
  // Node 5 is made current first so the output radio group is on screen when its second item is
  // clicked.
  tree->setCurrentItem(tree->Node(5));
  Find<QAbstractButton>("RadioGroup_obj42099_ind33_item1")->click();
  EXPECT_EQ(tree->Node(6)->text(0), "C2.2.0.2 pulse output");
  EXPECT_TRUE(Find<QWidget>("Panel_FA")->isHidden());
  EXPECT_FALSE(Find<QWidget>("Panel_PA")->isHidden());
  // The click runs the radio group's own handler, which marks 42099/33 as a changed setting.
  EXPECT_TRUE(window.Parameters().Find(42099, 33)->Has(ParameterRecord::kSettingChanged));
  window.LanguageClick(1);
  // The renamed text follows a later language switch: node 6 stays the pulse output, now in
  // German.
  EXPECT_EQ(tree->Node(6)->text(0), "C2.2.0.2 Pulsausgang");
}

TEST_F(MainWindow, AdapterEventsDriveTheWaitWindowTheStatusBarAndTheLogin) {
  scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
  TForm1& window = Open(scripted_);
  // Reported events are queued and take effect only on the next TimerEventsTimer tick.
  scripted_.Report(QVL_ADAPTER_FIRMWARE_LOADING);
  window.TimerEventsTimer();
  EXPECT_TRUE(window.Form2()->isVisible());
  EXPECT_EQ(window.Form2()->windowTitle(), "information");
  EXPECT_EQ(window.Form2()->Label1()->text(), "loading adapter ... please wait");
  EXPECT_TRUE(window.isEnabled());  // the wait window is not modal

  scripted_.calls.clear();
  scripted_.Report(QVL_ADAPTER_FIRMWARE_READY);
  window.TimerEventsTimer();
  EXPECT_FALSE(window.Form2()->isVisible());
  EXPECT_EQ(window.PanelText(0), "adapter loaded");
  EXPECT_EQ(window.PanelText(1), "adapter logged out");
  // No firmware version is scripted in this test, so the panel reads unknown.
  EXPECT_EQ(window.PanelText(2), "SW-version: unknown");
  EXPECT_EQ(window.PanelText(4), "logging off");
  // On firmware ready the window asks for the version, sets the token and forces a cold start, in
  // this order.
  EXPECT_EQ(scripted_.calls,
            (std::vector<std::string>{"AdapterFirmwareVersion(0)", "SetToken(0,2,3)", "ForceColdstart(0)"}));

  // Login and logout within one tick: both, in that order.
  scripted_.Report(QVL_ADAPTER_LOGGED_IN);
  scripted_.Report(QVL_ADAPTER_LOGGED_OUT);
  window.TimerEventsTimer();
  EXPECT_EQ(window.PanelText(1), "adapter logged out");
  // Handling both events in order leaves the panel logged out, but the login's request was still
  // sent.
  EXPECT_TRUE(scripted_.Called("SendAcyclicRequest(0,32518,29)"));

  // Two USB errors before a tick give one message.
  scripted_.Report(QVL_USB_COMMUNICATION_ERROR);
  scripted_.Report(QVL_USB_COMMUNICATION_ERROR);
  scripted_.Report(QVL_ADAPTER_DISCONNECTED_FROM_USB);
  window.TimerEventsTimer();
  // The second tick adds no message: the duplicate error and the disconnect together give a single
  // message.
  window.TimerEventsTimer();
  EXPECT_EQ(messages_.texts, QStringList{"The USB transfer to the adapter failed"});
  EXPECT_EQ(window.PanelText(1), "adapter logged out");
}

TEST_F(MainWindow, ALanguageSwitchRewritesTheAdapterPanelsOnlyWhileLoggedIn) {
  scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
  scripted_.firmwareVersion = "3.24";
  TForm1& window = Open(scripted_);
  scripted_.Report(QVL_ADAPTER_FIRMWARE_READY);
  window.TimerEventsTimer();
  // Logged out, only the logging panel is rewritten; panels 0 to 2 keep their English texts.
  window.LanguageClick(3);
  EXPECT_EQ(window.PanelText(0), "adapter loaded");
  EXPECT_EQ(window.PanelText(1), "adapter logged out");
  EXPECT_EQ(window.PanelText(2), "SW-version: 3.24");
  EXPECT_EQ(window.PanelText(4), "Collecteur de données arrêt");

  // Logged in and logging: every panel in French.
  scripted_.connectionStatus = QVL_CONNECTION_LOGGED_IN;
  scripted_.recordingPath = "/data/Stream.tts";
  scripted_.recordMachine = true;
  window.LanguageClick(2);
  // Logging is started in English, so the French texts below come from the switch alone.
  window.Oszillograph().DataLoggingOnClick();
  ASSERT_TRUE(window.Oszillograph().DataLogging());
  window.LanguageClick(3);
  EXPECT_EQ(window.PanelText(0), "Adaptateur chargé");
  EXPECT_EQ(window.PanelText(1), "Adaptateur connecté");
  EXPECT_EQ(window.PanelText(2), "Version SW: 3.24");
  // The recording panel shows only the file name of /data/Stream.tts, without its folder.
  EXPECT_EQ(window.PanelText(3), "Stream.tts");
  EXPECT_EQ(window.PanelText(4), "Collecteur de données marche");
  EXPECT_EQ(Find<QAbstractButton>("ButtonKalibrieren")->text(), "calibrer");
  EXPECT_EQ(Find<QAction>("DataLoggingOff")->text(), "Collecteur de données arrêt");
}

TEST_F(MainWindow, ALanguageSwitchDuringTheCalibrationCountdownLastsUntilTheNextTick) {
  scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
  scripted_.connectionStatus = QVL_CONNECTION_LOGGED_IN;
  // The acyclic reply announces a delay of 3000 ms, which the button shows as "wait 3s".
  scripted_.acyclicDelay = 3000;  // the calibration's announced delay
  TForm1& window = Open(scripted_);
  // Stopping the polling timer leaves the countdown to the explicit PollingTimerTimer call below.
  window.findChild<QTimer*>(QStringLiteral("PollingTimer"))->stop();  // the test ticks it
  auto* button = Find<QPushButton>("ButtonKalibrieren");
  window.Commands().ButtonKalibrierenClick();
  ASSERT_EQ(button->text(), "wait 3s");
  window.LanguageClick(1);
  // The switch puts back the button's plain caption in the new language; the countdown text
  // returns only on the next tick, one second lower and now in German.
  EXPECT_EQ(button->text(), "kalibrieren");
  window.Commands().PollingTimerTimer();
  EXPECT_EQ(button->text(), "warte 2s");
}

// The switch runs the units' and the output's own handlers: their settings
// count as changed and are written with the changed values.
TEST_F(MainWindow, AfterALanguageSwitchTheUnitsAndTheOutputAreWrittenAsChanged) {
  scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
  scripted_.connectionStatus = QVL_CONNECTION_LOGGED_IN;
  TForm1& window = Open(scripted_);
  // Clearing every changed bit first means anything sent afterwards was marked changed by the
  // language switch alone.
  for (ParameterRecord& record : window.Parameters().Records()) record.SetBit(ParameterRecord::kSettingChanged, false);
  window.LanguageClick(3);
  scripted_.calls.clear();
  window.Commands().nurgenderteWerte1Click();
  std::vector<std::string> sent;
  for (const std::string& call : scripted_.calls) {
    if (call.rfind("SendAcyclicRequest", 0) == 0) sent.push_back(call);
  }
  // Sorted, since only which requests are sent is checked, not their order.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"SendAcyclicRequest(0,1,1)", "SendAcyclicRequest(0,42099,33)",
                                            "SendAcyclicRequest(0,42198,33)", "SendAcyclicRequest(0,42202,33)",
                                            "SendAcyclicRequest(0,42206,33)"}));
  EXPECT_EQ(messages_.texts, QStringList{"OK"});
}

TEST_F(MainWindow, TheVersionBoxShowsTheVersionInTheLanguageActiveAtTheTime) {
  TForm1& window = Open(scripted_);
  QStringList seen;
  // Queues a zero-delay shot that runs inside the modal box's own event loop, reads the box's
  // text, checks modality and closes it, so trigger() returns.
  auto readAndClose = [&] {
    QTimer::singleShot(0, [&] {
      seen << window.FormularBusy()->StaticText1()->text();
      EXPECT_TRUE(window.FormularBusy()->isModal());
      window.FormularBusy()->close();
    });
  };
  readAndClose();
  Find<QAction>("Version1")->trigger();
  window.LanguageClick(1);
  // Once closed, the box's label is back to the busy text, already in German after the switch.
  EXPECT_EQ(window.FormularBusy()->StaticText1()->text(), "lade Adapter ... bitte warten");
  readAndClose();
  window.Version1Click();
  // The first box opened in English, the second in German.
  EXPECT_EQ(seen, (QStringList{"version 3.0.0", "Version 3.0.0"}));
  EXPECT_EQ(window.FormularBusy()->windowTitle(), "Information");
}

// A selection that fails is told to the user once the window is on screen.
TEST_F(MainWindow, AFailedAdapterSelectionIsShown) {
  struct Case {
    EventCode load;
    EventCode select;
    QStringList messages;
  };
  // A locked adapter gets its own message; other select failures and a failed load show a generic
  // message with the error number, while a load that returns QVL_ADAPTER_LOCKING_DISABLED shows
  // nothing and still selects.
  const Case cases[] = {
      {QVL_OK, QVL_ADAPTER_LOCKED, {"The adapter is used by another program."}},
      {QVL_OK, QVL_NULL_POINTER, {"The adapter could not be selected, error 100503"}},
      {QVL_INVALID_ADAPTER_THREAD_INDEX, QVL_OK, {"The adapter could not be selected, error 100500"}},
      {QVL_ADAPTER_LOCKING_DISABLED, QVL_OK, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    messages_.texts.clear();
    scripted_.calls.clear();
    scripted_.triples = {QVL_ADAPTER_CYUSB, 0, 1};
    scripted_.loadResult = c.load;
    scripted_.selectResult = c.select;
    Open(scripted_);
    // Lets the event loop run, since the failure message is shown only after the window is on
    // screen.
    QTest::qWait(50);
    EXPECT_EQ(messages_.texts, c.messages);
    // A load that is only a warning still selects.
    EXPECT_EQ(scripted_.Called("SelectAdapter(0,2,0,0)"), c.load != QVL_INVALID_ADAPTER_THREAD_INDEX);
  }
}

TEST_F(MainWindow, AWindowCreatedAfterALanguageSwitchShowsThatLanguage) {
  TForm1& window = Open(scripted_);
  window.LanguageClick(1);
  // Built from the window's dispatcher after the switch to German, the box starts in German and
  // follows the later switch to French.
  TFormularBusy later(window.siLangDispatcher1());
  EXPECT_EQ(later.StaticText1()->text(), "lade Adapter ... bitte warten");
  EXPECT_EQ(later.windowTitle(), "Information");
  window.LanguageClick(3);
  EXPECT_EQ(later.StaticText1()->text(), "charge adaptateur ... attendre s.v.p.");
}

}  // namespace
}  // namespace dosiran::testing
