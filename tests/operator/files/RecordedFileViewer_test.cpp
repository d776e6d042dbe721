// The recorded-file viewer and the CSV export in the main window: opening a
// telegram-stream file or a TLX log file into the chart, the parameter pages
// and the log grid; exporting the working file's flow values; the files that
// cannot be read or written. End to end: a file recorded by the library on
// the simulator, opened in the viewer.
#include <gtest/gtest.h>

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <QXYSeries>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "operator/chart/OszillographView.h"
#include "operator/dialogs/TFormBusy.h"
#include "operator/files/CsvExport.h"
#include "operator/files/RecordedFileViewer.h"
#include "operator/pages/ParameterCommands.h"
#include "operator/widgets/ConfirmColour.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/BeforeSqliteLooksAt.h"
#include "tests/support/FilePermissionsApply.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/KilledTransaction.h"
#include "tests/support/OperatorFixture.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/ScriptedFileDialogs.h"
#include "tests/support/TheirFile.h"
#include "tests/support/TlxLogFiles.h"
#include "tests/support/Watchdog.h"
#include "tests/support/WriterInAnotherProcess.h"
#include "tools/StreamFileWriter.h"

namespace dosiran::testing {
namespace {

using quorvel::TelegramEncoder;
using quorvel::testing::Watchdog;
using quorvel::tools::StreamFileWriter;
using Frames = std::vector<std::vector<uint8_t>>;

const std::vector<uint8_t> kRangeData = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x15};
// 42403/33 of another file: 3.0, 4.0 and unit code 0x16.
const std::vector<uint8_t> kOtherRangeData = {0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40, 0x16};

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Golden(const char* name) {
  return Read(std::string(QUORVEL_TEST_SOURCE_DIR) + "/tests/operator/files/golden/" + name);
}

std::string Header() { return "Block;Index;Type;Object;Value;Value;Hex;\n"; }

// Flow value i of a stream file: i / 1024 m³/s at device time 100 × i.
float FlowValue(int32_t i) { return static_cast<float>(i) / 1024.0f; }

// The export of a stream file made by WorkingFile::StreamFile.
std::string StreamRows(int32_t flowValues) {
  std::string rows = "Block;Index;Type;Object;Value;Value;Hex;\n";
  for (int32_t i = 0; i < flowValues; ++i) {
    rows += "0;" + std::to_string(i + 1) + ";Float+Time;21;" + CsvValue(FlowValue(i), '.') + " ; " +
            std::to_string(100 * i) + "; ;\n";
  }
  return rows;
}

// `count` flow values of node 21 as the monitoring delivers them, each
// 99 m³/s: no file of these tests holds such a value.
constexpr float kLiveValue = 99.0f;
std::vector<TelegramRecord> LiveFlows(int32_t count) {
  TelegramRecord record{};
  record.type = QVL_TELEGRAM_FLOAT_TIMESTAMP;
  record.node = 21;
  record.floatValue = kLiveValue;
  return std::vector<TelegramRecord>(static_cast<size_t>(count), record);
}

// A stream file whose STREAM_TelegramData is a view of rows without end:
// flow values 1.0 at time 7 of this node. SQLite cannot tell a row's node
// before it has made the row.
void WriteEndlessView(const std::string& path, int node) {
  const std::vector<uint8_t> frame = TelegramEncoder::FloatTimestamp(static_cast<uint8_t>(node), 0, 1.0f, 7);
  std::string blob = "x'";
  char digits[3];
  for (size_t i = 1; i + 1 < frame.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", frame[i]);
    blob += digits;
  }
  const std::string sql =
      "CREATE VIEW STREAM_TelegramData AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) "
      "SELECT 0 AS adapterTimestamp, 0 AS duration, 0 AS type, CASE WHEN i >= 0 THEN " +
      std::to_string(node) + " END AS node, " + blob + "' AS data FROM n";
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(database);
  sqlite3_close(database);
}

class WorkingFile : public OperatorFixture {
 protected:
  void SetUp() override {
    OperatorFixture::SetUp();
    QLocale::setDefault(QLocale::c());
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    OperatorFixture::TearDown();
  }

  TForm1& OpenWindow(QuorvelImports& quorvel) {
    TForm1& window = Open(quorvel);
    window.Viewer().UseFileDialogs(dialogs_);
    return window;
  }
  TForm1& OpenWindow() { return OpenWindow(scripted_); }
  // The window on the simulator's device, logged in; the test ticks its
  // polling timer.
  TForm1& OpenOnTheDevice() {
    Sim().InstallDefaultScenario();
    TForm1& window = OpenWindow(library_);
    EXPECT_TRUE(WaitForPanel(1, "adapter logged in"));
    EXPECT_TRUE(AwaitLoginsIdentityRead());
    window.findChild<QTimer*>(QStringLiteral("PollingTimer"))->stop();
    return window;
  }
  // "parameter read", shown by the next tick; false unless every parameter
  // was read.
  bool ReadAndShow() {
    messages_.texts.clear();
    window_->Commands().ParameterLesenClick();
    window_->Commands().PollingTimerTimer();
    return messages_.texts == QStringList{"OK"};
  }

  // A stream file with `flowValues` flow values of node 21, then `frames`.
  std::string StreamFile(const char* name, int32_t flowValues, const Frames& frames = {}) const {
    const std::string path = folder_.File(name);
    StreamFileWriter writer(path);
    for (int32_t i = 0; i < flowValues; ++i) {
      writer.Add(TelegramEncoder::FloatTimestamp(21, 0, FlowValue(i), 100u * static_cast<uint32_t>(i)));
    }
    for (const auto& frame : frames) writer.Add(frame);
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return path;
  }

  // As StreamFile, with `filler` rows of another node between the two
  // halves of the flow values: rows that the flow query passes over, enough
  // for the read to report its progress, and so to process events, between
  // the halves.
  std::string StreamFileWithFiller(const char* name, int32_t flowValues, int32_t filler) const {
    const std::string path = folder_.File(name);
    StreamFileWriter writer(path);
    const std::vector<uint8_t> other = TelegramEncoder::FloatTimestamp(20, 0, 5.0f, 1);
    for (int32_t i = 0; i < flowValues; ++i) {
      if (i == flowValues / 2) {
        for (int32_t k = 0; k < filler; ++k) writer.Add(other);
      }
      writer.Add(TelegramEncoder::FloatTimestamp(21, 0, FlowValue(i), 100u * static_cast<uint32_t>(i)));
    }
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return path;
  }

  void View(const std::string& path, int filter = 1) {
    dialogs_.open = ScriptedFileDialogs::Choice{QString::fromStdString(path), filter};
    window_->Viewer().WorkingFileClick();
  }
  // Exports into `name` and returns what was written.
  std::string Export(const char* name = "export.csv") {
    const std::string path = folder_.File(name);
    dialogs_.save = QString::fromStdString(path);
    window_->Viewer().ExportTocCvFileClick();
    return Read(path);
  }

  std::pair<double, double> XRange() const {
    auto* x = qobject_cast<QValueAxis*>(Find<QChartView>("RChart1")->chart()->axes(Qt::Horizontal).value(0));
    return {x->min(), x->max()};
  }
  QScrollBar* ChartScrollBar() const { return Find<QScrollBar>("ScrBarRChart"); }
  // The chart, the status bar and the export's source still show `shown`,
  // a StreamFile of 1500 flow values.
  void ExpectShownFileKept(const std::string& shown) const {
    const FlowSampleBuffer& samples = window_->Oszillograph().Samples();
    bool same = samples.count == 1500;
    for (int32_t i = 0; same && i < samples.count; ++i) same = samples.samples[i].value == FlowValue(i);
    EXPECT_TRUE(same) << "the chart holds " << samples.count << " other samples";
    EXPECT_EQ(window_->PanelText(3), QString::fromStdString(std::filesystem::path(shown).filename().string()));
    EXPECT_EQ(window_->Viewer().WorkingFileName(), QString::fromStdString(shown));
  }
  QString LabelText(const char* name) const { return Find<QLabel>(name)->text(); }

  ScriptedFileDialogs dialogs_;
};

// ---- the telegram-stream file ----

TEST_F(WorkingFile, TheOpenDialogOffersBothKindsAndACancelChangesNothing) {
  TForm1& window = OpenWindow();
  window.Oszillograph().Samples().Append({1.0f, 5});
  dialogs_.filterPicks = {2, 1};
  Find<QAction>("WorkingFile")->trigger();
  EXPECT_EQ(dialogs_.openRuns, 1);
  EXPECT_EQ(dialogs_.openFilters, (QStringList{"SQLite Files (*.tts)", "DAT Files (*.dat)"}));
  EXPECT_EQ(dialogs_.openShown, "*.tts");
  EXPECT_EQ(dialogs_.openShownFilter, 1);
  EXPECT_EQ(dialogs_.typeChangeNames, (std::vector<QString>{"*.dat", "*.tts"}));
  EXPECT_EQ(window.Oszillograph().Samples().count, 1);
  EXPECT_EQ(window.PanelText(3), "");
  EXPECT_EQ(window.Viewer().WorkingFileName(), "");
  EXPECT_TRUE(messages_.texts.isEmpty());
}

TEST_F(WorkingFile, AStreamFileFillsTheChartAndThePages) {
  const std::string path = StreamFile(
      "recorded.tts", 1500,
      {TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, kRangeData),
       TelegramEncoder::Acyclic(6, 21, 29, 15244, 0x88, {}),
       TelegramEncoder::Acyclic(6, 21, 33, 60000, 0x41, kRangeData), TelegramEncoder::FloatTimestamp(20, 0, 9.0f, 1)});
  TForm1& window = OpenWindow();
  window.Commands().ShowParameterValues();  // the start-up values, confirmed
  window.Oszillograph().Samples().cursor = 7;
  View(path);

  const FlowSampleBuffer& samples = window.Oszillograph().Samples();
  ASSERT_EQ(samples.count, 1500);
  for (int32_t i = 0; i < samples.count; ++i) {
    ASSERT_EQ(samples.samples[i].value, FlowValue(i)) << i;
    ASSERT_EQ(samples.samples[i].deviceTimestamp, 100u * static_cast<uint32_t>(i)) << i;
  }
  EXPECT_EQ(samples.cursor, 0);
  // The range was reset for the file and follows its values.
  EXPECT_EQ(samples.yMinimum, 0.0f);
  EXPECT_GE(samples.yMaximum, FlowValue(1499));
  EXPECT_LT(samples.yMaximum, 1.02f * FlowValue(1499));
  EXPECT_EQ(ChartScrollBar()->maximum(), 499);
  EXPECT_EQ(ChartScrollBar()->value(), 0);
  EXPECT_EQ(XRange(), std::make_pair(0.0, 1000.0));
  EXPECT_EQ(window.PanelText(3), "recorded.tts");
  EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(path));
  EXPECT_FALSE(window.FormBusy()->isVisible());
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();

  const ParameterRecord& range = *window.Parameters().Find(42403, 33);
  EXPECT_EQ(range.Float(0), 1.0f);
  EXPECT_EQ(range.Float(4), 2.0f);
  EXPECT_EQ(range.value[8], 0x15);
  EXPECT_EQ(window.Parameters().Find(15244, 29)->Text(), "not supported");
  // Every control turned red; the polling timer shows the file's values in
  // theirs and confirms them.
  EXPECT_FALSE(IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")));
  window.Commands().ShowParameterValues();
  EXPECT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")));
  EXPECT_FALSE(IsConfirmed(Find<QWidget>("GroupBox_obj33131_ind33")));
  EXPECT_EQ(LabelText("Label_obj15244_ind29"), "not supported");
}

// A calibration result in a file is shown in the zero calibration's edit
// but is no change of the user's: "write only changed values" leaves the
// device's zero calibration alone. It is the zero calibration's value all
// the same: a click on a velocity unit or a switch of the language shows it
// converted, and "write all" writes it; unless the file holds the zero
// calibration too, which is then shown and written.
TEST_F(WorkingFile, AFilesCalibrationResultIsShownButNotWrittenUnasked) {
  enum class Then { kNothing, kFeetPerSecond, kLanguage };
  struct Case {
    Then then;
    bool zeroToo;  // the file holds a zero calibration of 0.5 m/s after the result
    const char* shown;
    int32_t changed;  // what the switch marked changed
    float written;    // by "write all"
  };
  const Case cases[] = {
      {Then::kNothing, false, "0.00125000", 0, 0.00125f},
      {Then::kFeetPerSecond, false, "0.00410105", 1, 0.00125f},  // 42202/33 marked
      {Then::kLanguage, false, "0.00125000", 4, 0.00125f},       // the units and the output
      {Then::kFeetPerSecond, true, "1.64041995", 1, 0.5f},
  };
  TForm1& window = OpenOnTheDevice();
  int files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.then) << " " << c.zeroToo);
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(42202, 33, {21}));
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(33131, 33, FloatBytes({0.25f})));
    ASSERT_TRUE(ReadAndShow());
    const std::string name = "calibrated" + std::to_string(++files) + ".tts";
    Frames frames = {TelegramEncoder::Acyclic(6, 21, 13, 1080, 0x41, FloatBytes({0.00125f}))};
    if (c.zeroToo) frames.push_back(TelegramEncoder::Acyclic(6, 21, 33, 33131, 0x41, FloatBytes({0.5f})));
    View(StreamFile(name.c_str(), 0, frames));
    window.Commands().PollingTimerTimer();
    if (c.then == Then::kFeetPerSecond) Find<QRadioButton>("RadioGroup_obj42202_ind33_item0")->click();
    if (c.then == Then::kLanguage) window.LanguageClick(3);
    EXPECT_EQ(Find<QLineEdit>("PBNumEdit_obj33131_ind33")->text(), QString::fromLatin1(c.shown));
    messages_.texts.clear();
    Find<QAction>("nurgenderteWerte1")->trigger();
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(window.Parameters().counters.writesDone, c.changed);
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(33131, 33), FloatBytes({0.25f}));
    ASSERT_TRUE(AwaitWarmStart());
    messages_.texts.clear();
    Find<QAction>("alleWerte1")->trigger();
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(Find<QLineEdit>("PBNumEdit_obj33131_ind33")->text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(33131, 33), FloatBytes({c.written}));
    ASSERT_TRUE(AwaitWarmStart());
    window.LanguageClick(2);
  }
}

// A recording of a read of GK (2) and a write of it: the write's answer
// carries no value and changes nothing, so what the file's read fills in is
// shown and written, and with no read of GK in the file what the user typed
// stays and is written; the same from both kinds of file.
TEST_F(WorkingFile, AWritesAnswerInAFileChangesNothing) {
  struct Case {
    bool withRead;
    const char* typed;  // into GK's edit before the file is opened
    const char* command;
    const char* shown;  // by GK's edit once the file is shown
    float device;       // GK in the device after the command
  };
  const Case cases[] = {
      {true, nullptr, "alleWerte1", "2.0000", 2},
      {true, "4", "nurgenderteWerte1", "2.0000", 3},
      {false, "4", "nurgenderteWerte1", "4", 4},
  };
  const std::vector<uint8_t> two = FloatBytes({2});
  TForm1& window = OpenOnTheDevice();
  int files = 0;
  for (const bool logFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << logFile << " " << c.withRead << " " << (c.typed ? c.typed : "-"));
      const std::string name = "recorded" + std::to_string(++files) + (logFile ? ".dat" : ".tts");
      std::string path;
      if (logFile) {
        TlxLogWriter writer(8);
        std::vector<LogRecordBytes> records;
        if (c.withRead) records.push_back(AcyclicRecord(6, 21, 33129, 33, 0x41, two));
        records.push_back(AcyclicRecord(6, 21, 33129, 33, 0x41));
        writer.WriteRing(0, 5, records);
        path = WriteLogFile(folder_, writer, name);
      } else {
        Frames frames;
        if (c.withRead) frames.push_back(TelegramEncoder::Acyclic(6, 21, 33, 33129, 0x41, two));
        frames.push_back(TelegramEncoder::Acyclic(6, 21, 33, 33129, 0x41, {}));
        path = StreamFile(name.c_str(), 0, frames);
      }
      ASSERT_TRUE(Sim().Flowmeter()->StoreObject(33129, 33, FloatBytes({3})));
      ASSERT_TRUE(ReadAndShow());
      auto* edit = Find<QLineEdit>("PBNumEdit_obj33129_ind33");
      ASSERT_EQ(edit->text(), "3.0000");
      if (c.typed != nullptr) {
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
      }
      View(path, logFile ? 2 : 1);
      window.Commands().PollingTimerTimer();
      EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
      messages_.texts.clear();
      Find<QAction>(c.command)->trigger();
      EXPECT_EQ(messages_.texts, QStringList{"OK"});
      EXPECT_EQ(Sim().Flowmeter()->ObjectValue(33129, 33), FloatBytes({c.device}));
      EXPECT_TRUE(IsConfirmed(edit));
      ASSERT_TRUE(AwaitWarmStart());
    }
  }
}

// A file's value that is no number (GK, or the zero calibration after the
// device's calibration result was shown) is shown as what it is, red, in
// place of the device's value, of what the user typed there and of the
// result, from both kinds of file; "write only changed values" leaves it
// unwritten, as every value a file fills in, and "write all" sends it.
TEST_F(WorkingFile, AFilesValueThatIsNoNumberIsShownAsWhatItIs) {
  enum class Before { kNothing, kTyped, kCalibrated };
  struct Case {
    bool logFile;
    float value;
    Before before;
    const char* shown;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {false, nan, Before::kNothing, "NAN"},    {false, inf, Before::kTyped, "INF"},
      {false, -inf, Before::kNothing, "-INF"},  {true, nan, Before::kTyped, "NAN"},
      {true, inf, Before::kNothing, "INF"},     {true, -inf, Before::kTyped, "-INF"},
      {false, nan, Before::kCalibrated, "NAN"}, {true, inf, Before::kCalibrated, "INF"},
  };
  TForm1& window = OpenOnTheDevice();
  int files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.logFile << " " << c.shown << " " << int(c.before));
    const uint16_t objectNo = c.before == Before::kCalibrated ? 33131 : 33129;
    const std::vector<uint8_t> device = FloatBytes({objectNo == 33131 ? 0.25f : 3.0f});
    const std::vector<uint8_t> value = FloatBytes({c.value});
    const std::string name = "no-number" + std::to_string(++files) + (c.logFile ? ".dat" : ".tts");
    std::string path;
    if (c.logFile) {
      TlxLogWriter writer(8);
      writer.WriteRing(0, 5, {AcyclicRecord(6, 21, objectNo, 33, 0x41, value)});
      path = WriteLogFile(folder_, writer, name);
    } else {
      path = StreamFile(name.c_str(), 0, {TelegramEncoder::Acyclic(6, 21, 33, objectNo, 0x41, value)});
    }
    ASSERT_TRUE(Sim().Flowmeter()->StoreObject(objectNo, 33, device));
    ASSERT_TRUE(ReadAndShow());
    auto* edit = Find<QLineEdit>(objectNo == 33131 ? "PBNumEdit_obj33131_ind33" : "PBNumEdit_obj33129_ind33");
    if (c.before == Before::kTyped) {
      edit->selectAll();
      QTest::keyClicks(edit, "4");
    }
    if (c.before == Before::kCalibrated) {
      ASSERT_TRUE(StartCalibration());
      ASSERT_TRUE(ShowCalibrationResult());
      ASSERT_EQ(edit->text(), "0.00125000");
    }
    View(path, c.logFile ? 2 : 1);
    window.Commands().PollingTimerTimer();
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(IsConfirmed(edit));
    messages_.texts.clear();
    Find<QAction>("nurgenderteWerte1")->trigger();
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(objectNo, 33), device);
    ASSERT_TRUE(AwaitWarmStart());
    messages_.texts.clear();
    Find<QAction>("alleWerte1")->trigger();
    EXPECT_EQ(messages_.texts, QStringList{"OK"});
    EXPECT_EQ(Sim().Flowmeter()->ObjectValue(objectNo, 33), value);
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
    EXPECT_FALSE(IsConfirmed(edit));
    ASSERT_TRUE(AwaitWarmStart());
  }
}

// The window [0, 0) has no span; the chart shows such a window as it starts.
TEST_F(WorkingFile, AFileWithoutFlowValuesLeavesTheChartEmpty) {
  const std::string path =
      StreamFile("responses.tts", 0, {TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, kRangeData)});
  TForm1& window = OpenWindow();
  window.Oszillograph().Samples().Append({1.0f, 5});
  window.Oszillograph().Samples().Append({2.0f, 6});
  window.Oszillograph().DrawChartWindow(0, 2);
  View(path);
  EXPECT_EQ(window.Oszillograph().Samples().count, 0);
  EXPECT_EQ(qobject_cast<QXYSeries*>(Find<QChartView>("RChart1")->chart()->series().value(0))->count(), 0);
  EXPECT_EQ(XRange(), std::make_pair(0.0, 1000.0));
  EXPECT_EQ(ChartScrollBar()->maximum(), 0);
  EXPECT_EQ(window.Parameters().Find(42403, 33)->Float(4), 2.0f);
}

TEST_F(WorkingFile, FilesThatCannotBeReadAreReportedWithTheirNameAndWhy) {
  const std::string missing = folder_.File("missing.tts");
  const std::string dat = WriteLogFile(folder_, TlxLogWriter(4), "LOG.dat");
  TForm1& window = OpenWindow();
  window.Oszillograph().Samples().Append({1.0f, 5});

  // It cannot be opened: nothing is reset, nothing created.
  View(missing);
  EXPECT_EQ(window.Oszillograph().Samples().count, 1);
  EXPECT_EQ(window.PanelText(3), "");
  EXPECT_FALSE(std::filesystem::exists(missing));
  ASSERT_EQ(messages_.texts.size(), 1);
  EXPECT_EQ(messages_.captions.last(), "information");
  EXPECT_EQ(messages_.texts.last(),
            QStringLiteral("file could not be read: %1\nNo such file or directory").arg(missing.c_str()));
  EXPECT_EQ(window.Viewer().WorkingFileName(), "");

  // A TLX log file chosen with the stream filter is no database: it
  // changes nothing either.
  View(dat, 1);
  EXPECT_EQ(window.Oszillograph().Samples().count, 1);
  EXPECT_EQ(window.PanelText(3), "");
  ASSERT_EQ(messages_.texts.size(), 2);
  EXPECT_EQ(messages_.texts.last(),
            QStringLiteral("file could not be read: %1\nfile is not a database").arg(dat.c_str()));
  EXPECT_EQ(window.Viewer().WorkingFileName(), "");
}

// A recording of node 21's flow values whose middle page is all zeros:
// SQLite finds it malformed only when a read reaches that page.
void ZeroThePageInTheMiddle(const std::string& path) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  unsigned char size[2] = {};
  file.seekg(16);
  file.read(reinterpret_cast<char*>(size), 2);
  const int64_t pageSize = size[0] == 0 && size[1] == 1 ? 65536 : (size[0] << 8 | size[1]);
  const int64_t pages = static_cast<int64_t>(std::filesystem::file_size(path)) / pageSize;
  ASSERT_GT(pages, 8);
  file.seekp(pages / 2 * pageSize);
  const std::string zeros(static_cast<size_t>(pageSize), '\0');
  file.write(zeros.data(), pageSize);
  ASSERT_TRUE(file.good());
}

// With a recording shown (its chart scrolled), a file chosen as a
// telegram-stream file that is none, in whatever way, or that cannot be
// read whole is reported, naming it and why, and leaves the shown file
// (chart, pages, status bar) and the export's source as they were: the
// open reads all it shows before anything changes.
TEST_F(WorkingFile, AFileThatIsNoRecordingLeavesTheShownFileAndTheExportsSource) {
  const std::string shown =
      StreamFile("shown.tts", 1500, {TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, kRangeData)});
  const auto database = [](const std::string& path, const char* sql) {
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(connection);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::function<QString(const std::string&)> reason;
  };
  const auto says = [](const char* text) { return [text](const std::string&) { return QString(text); }; };
  const Case cases[] = {
      {"notes.tts", [](const std::string& p) { quorvel::testing::WriteText(p, "notes, not a recording\n"); },
       says("file is not a database")},
      {"other.tts", [&](const std::string& p) { database(p, "CREATE TABLE other (x)"); },
       says("no such table: STREAM_TelegramData")},
      {"empty.tts", [](const std::string& p) { quorvel::testing::WriteText(p, ""); },
       says("no such table: STREAM_TelegramData")},
      {"unreadable.tts",
       [&](const std::string& p) {
         database(p, "CREATE TABLE STREAM_TelegramData (adapterTimestamp, duration, type, node, data)");
         std::filesystem::permissions(p, std::filesystem::perms::none);
       },
       says("Permission denied")},
      // Its response comes first, its flow values fill many pages.
      {"zeros.tts",
       [&](const std::string& p) {
         StreamFileWriter writer(p);
         writer.Add(TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, kOtherRangeData));
         for (int32_t i = 0; i < 20245; ++i) writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 7.0f, 7));
         ASSERT_TRUE(writer.Close()) << writer.Error();
         ZeroThePageInTheMiddle(p);
       },
       says("database disk image is malformed")},
      // Only root gives a file to another user.
      {"foreign.tts",
       [](const std::string& p) {
         ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(p, 3000));
         ASSERT_NO_FATAL_FAILURE(quorvel::testing::PlantJournalOfAnotherDatabase(p, 3000, 65534));
       },
       [](const std::string& p) {
         return QString::fromStdString(std::filesystem::canonical(p).string() +
                                       "-journal belongs to another user than the file (uid 65534, the file's " +
                                       std::to_string(geteuid()) +
                                       "): its pages are never put into the file's, so the file is not read");
       }},
  };
  TForm1& window = OpenWindow();
  View(shown);
  window.Commands().ShowParameterValues();
  ASSERT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")));
  ChartScrollBar()->setValue(300);
  ASSERT_EQ(XRange(), std::make_pair(300.0, 1300.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "foreign.tts" && geteuid() != 0) continue;
    const std::string path = folder_.File(c.name);
    c.make(path);
    messages_.texts.clear();
    {
      quorvel::testing::FilePermissionsApply permissions;
      View(path);
    }
    EXPECT_EQ(messages_.texts,
              QStringList{QStringLiteral("file could not be read: %1\n%2").arg(path.c_str(), c.reason(path))});
    ExpectShownFileKept(shown);
    EXPECT_EQ(ChartScrollBar()->value(), 300);
    EXPECT_EQ(XRange(), std::make_pair(300.0, 1300.0));
    EXPECT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")));
    EXPECT_EQ(window.Parameters().Find(42403, 33)->Float(0), 1.0f);
    EXPECT_FALSE(window.FormBusy()->isVisible());
    messages_.texts.clear();
    EXPECT_EQ(Export(), StreamRows(1500));
    EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  }
}

// An export whose working file can no longer be read (replaced, removed)
// reports it and makes no CSV file: none where there was none, and one
// that was there stays as it was.
TEST_F(WorkingFile, AnExportWhoseWorkingFileCannotBeReadLeavesNoCsvFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    const char* reason;
    const char* before;  // the target's text before the export, or none
  };
  const Case cases[] = {
      {"replaced by a text", [](const std::string& p) { quorvel::testing::WriteText(p, "notes\n"); },
       "file is not a database", nullptr},
      {"removed", [](const std::string& p) { std::filesystem::remove(p); }, "No such file or directory", nullptr},
      {"removed, over an older export", [](const std::string& p) { std::filesystem::remove(p); },
       "No such file or directory", "an older export\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_.File("spoilt.tts"));
    const std::string path = StreamFile("spoilt.tts", 20);
    TForm1& window = OpenWindow();
    View(path);
    c.spoil(path);
    const std::string target = folder_.File("export.csv");
    std::filesystem::remove(target);
    if (c.before != nullptr) quorvel::testing::WriteText(target, c.before);
    messages_.texts.clear();
    Export();
    EXPECT_EQ(messages_.texts,
              QStringList{QStringLiteral("file could not be read: %1\n%2").arg(path.c_str(), c.reason)});
    EXPECT_EQ(std::filesystem::exists(target), c.before != nullptr);
    if (c.before != nullptr) {
      EXPECT_EQ(Read(target), c.before);
    }
    EXPECT_FALSE(window.FormBusy()->isVisible());
  }
}

// A recording killed inside a commit, whatever else lies beside it (a
// stray log of eight bytes, a named pipe at the shared memory's name): the
// viewer and the export show every committed value and nothing of the
// transaction, and leave the file, its journal and the temporary folder as
// they were.
TEST_F(WorkingFile, AStreamFileLeftInsideATransactionShowsWhatWasCommitted) {
  constexpr int kCommitted = 3000;
  const std::string good = StreamFile("good.tts", 20);
  enum Beside { kNothing, kShortLog, kPipeAtSharedMemory };
  for (const Beside beside : {kNothing, kShortLog, kPipeAtSharedMemory}) {
    SCOPED_TRACE(beside);
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("killed.tts");
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kCommitted));
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(path));
    std::optional<quorvel::testing::PlantedPipe> pipe;
    if (beside == kShortLog) quorvel::testing::WriteText(path + "-wal", "8 bytes.");
    if (beside == kPipeAtSharedMemory) pipe.emplace(path + "-shm");
    const std::string file = Read(path);
    const std::string journal = Read(path + "-journal");
    quorvel::testing::TempFolder temporary;
    quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
    TForm1& window = OpenWindow();
    View(good);
    messages_.texts.clear();
    View(path);

    EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
    const FlowSampleBuffer& samples = window.Oszillograph().Samples();
    ASSERT_EQ(samples.count, kCommitted);
    for (int32_t i = 0; i < samples.count; ++i) {
      ASSERT_EQ(samples.samples[i].value, static_cast<float>(i)) << i;
      ASSERT_EQ(samples.samples[i].deviceTimestamp, static_cast<uint32_t>(i)) << i;
    }
    EXPECT_EQ(window.PanelText(3), "killed.tts");
    EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(path));
    const std::string exported = Export();
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), kCommitted + 1) << "the header and each value";
    EXPECT_EQ(exported.substr(0, exported.find("\n0;4;")),
              Header() +
                  "0;1;Float+Time;21;0.000000E+00 ; 0; ;\n0;2;Float+Time;21;1.000000E+00 ; 1; ;\n"
                  "0;3;Float+Time;21;2.000000E+00 ; 2; ;");
    EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
    EXPECT_EQ(Read(path), file);
    EXPECT_EQ(Read(path + "-journal"), journal);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()));
    if (pipe) {
      EXPECT_FALSE(pipe->Released()) << "the pipe was opened";
    }
  }
}

// Another user's named pipe at the shared memory's name beside a recording,
// whose rollback mode never uses one, changes nothing: the viewer waits for
// a writer of the file whose transaction's pages are already in it, and
// shows and exports the recording as committed once the writer has rolled
// back, never the writer's values.
TEST_F(WorkingFile, APipeWhereARecordingKeepsNoSharedMemoryChangesNothing) {
  const std::string path = StreamFile("recorded.tts", 1500);
  const std::vector<uint8_t> frame = TelegramEncoder::FloatTimestamp(21, 0, kLiveValue, 0);
  std::string forge =
      "PRAGMA journal_mode = MEMORY; PRAGMA cache_size = 1; BEGIN; UPDATE STREAM_TelegramData SET data = x'";
  char digits[3];
  for (size_t i = 1; i + 1 < frame.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", frame[i]);
    forge += digits;
  }
  const std::string committed = Read(path);
  quorvel::testing::WriterInAnotherProcess writer(path, forge + "'", "ROLLBACK", geteuid());
  ASSERT_TRUE(writer.Began());
  ASSERT_NE(Read(path), committed) << "the transaction's pages never reached the file";
  quorvel::testing::PlantedPipe pipe(path + "-shm");
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(pipe.Path().c_str(), quorvel::testing::kOtherUser, quorvel::testing::kOtherUser), 0);
  }
  OpenWindow();
  {
    quorvel::testing::WhenSqliteMeetsALock waited([&] { EXPECT_TRUE(writer.End()) << "the rollback"; });
    View(path);
    EXPECT_TRUE(waited.Met()) << "the viewer never met the writer's lock";
  }
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  ExpectShownFileKept(path);
  const std::string exported = Export();
  size_t forged = 0;
  for (size_t at = 0; (at = exported.find(";9.900000E+01 ;", at)) != std::string::npos; ++at) ++forged;
  EXPECT_TRUE(exported == StreamRows(1500)) << "the export holds " << forged << " of the writer's values";
  EXPECT_FALSE(pipe.Released()) << "the pipe was opened";
}

// A recording in write-ahead-log mode whose last transaction is committed in
// its log only, without the log's shared memory (the file copied with its
// log): the viewer shows every committed flow value and the export writes
// each of them, none left out, as the owner and as root viewing another
// user's file; nothing is made beside the file, and no copy is left.
TEST_F(WorkingFile, TheRowsCommittedInALogWithoutItsSharedMemoryAreShownAndExported) {
  constexpr int kInFile = 245;
  constexpr int kRows = 1245;
  const std::string written = StreamFile("written.tts", kInFile);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(written.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; BEGIN", nullptr, nullptr,
                         nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(writer);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(writer, "INSERT INTO STREAM_TelegramData VALUES (-1, -1, 0, 21, ?)", -1, &insert, nullptr),
      SQLITE_OK);
  for (int32_t i = kInFile; i < kRows; ++i) {
    const std::vector<uint8_t> frame =
        TelegramEncoder::FloatTimestamp(21, 0, FlowValue(i), 100u * static_cast<uint32_t>(i));
    sqlite3_bind_blob(insert, 1, frame.data() + 1, static_cast<int>(frame.size() - 2), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  // The file and its log as the writer has them now.
  quorvel::testing::TempFolder mine;
  quorvel::testing::TempFolder theirs;
  for (const auto* folder : {&mine, &theirs}) {
    for (const char* suffix : {"", "-wal"}) {
      const std::string copy = folder->File(std::string("copied.tts") + suffix);
      std::filesystem::copy_file(written + suffix, copy);
      if (folder == &theirs && geteuid() == 0) {
        ASSERT_EQ(chown(copy.c_str(), quorvel::testing::kOtherUser, quorvel::testing::kOtherUser), 0);
      }
    }
  }
  sqlite3_close(writer);
  quorvel::testing::TempFolder temporary;
  quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
  TForm1& window = OpenWindow();
  for (const auto* folder : {&mine, &theirs}) {
    SCOPED_TRACE(folder == &mine ? "the user's file" : "another user's file");
    // Only root gives a file to another user.
    if (folder == &theirs && geteuid() != 0) continue;
    const std::string path = folder->File("copied.tts");
    const std::map<std::string, std::string> before = {{"copied.tts", Read(path)},
                                                       {"copied.tts-wal", Read(path + "-wal")}};
    messages_.texts.clear();
    View(path);
    EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
    const FlowSampleBuffer& samples = window.Oszillograph().Samples();
    ASSERT_EQ(samples.count, kRows);
    for (int32_t i = 0; i < samples.count; ++i) {
      ASSERT_EQ(samples.samples[i].value, FlowValue(i)) << i;
    }
    const std::string exported = Export();
    EXPECT_TRUE(exported == StreamRows(kRows))
        << "the export has " << std::count(exported.begin(), exported.end(), '\n') << " lines";
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(folder->Path())) {
      after[entry.path().filename().string()] = Read(entry.path().string());
    }
    EXPECT_TRUE(after == before) << "the folder holds " << after.size() << " files";
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the copy was left";
  }
}

// Beside the recording at `path`: the log and shared memory that the writer
// of another database leaves before its checkpoint, a copy of the recording
// in which every flow value is 1.0 at time 0: pages that fit the file and
// would put those values into it.
void PlantLogOfAnotherDatabase(const std::string& path) {
  const std::string other = path + ".other";
  std::filesystem::copy_file(path, other);
  const std::vector<uint8_t> frame = TelegramEncoder::FloatTimestamp(21, 0, 1.0f, 0);
  std::string blob = "x'";
  char digits[3];
  for (size_t i = 1; i + 1 < frame.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", frame[i]);
    blob += digits;
  }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &writer), SQLITE_OK);
  const std::string sql =
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; UPDATE STREAM_TelegramData SET data = " + blob + "'";
  EXPECT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
  // As the writer has them now.
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::copy_file(other + suffix, path + suffix);
  sqlite3_close(writer);
  std::filesystem::remove(other);
}

// Each file in the folder with its owner and its bytes.
std::map<std::string, std::pair<uid_t, std::string>> OwnedContents(const std::string& folder) {
  std::map<std::string, std::pair<uid_t, std::string>> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    contents[entry.path().filename().string()] = {info.st_uid, Read(entry.path().string())};
  }
  return contents;
}

// A log or shared memory beside a recording that is not the file's own
// (another user's, or a second name of another file) is never read into the
// file nor given to the file's owner: in write-ahead-log mode, which uses
// both, the file is refused, naming it, and the shown file stays; in
// rollback mode, which uses neither, it changes nothing and the file is shown
// as recorded. Whatever lies beside the file stays as it was, and whose it
// was.
TEST_F(WorkingFile, ALogOrSharedMemoryThatIsNotTheFilesOwnIsNeverReadIntoIt) {
  struct Case {
    const char* what;
    bool logMode;
    const char* suffix;  // of the file that is not the file's own
    bool otherUser;      // else a second name of another file
    const char* reason;  // null: the file is read
  };
  const std::string owner = std::to_string(geteuid());
  const std::string otherUser = " belongs to another user than the file (uid 65534, the file's " + owner + "): ";
  const char* log = "its pages are never read as the file's, so the file is not read";
  const char* shm = "the file's log is never read through it, so the file is not read";
  const Case cases[] = {
      {"another user's log, the file in write-ahead-log mode", true, "-wal", true, log},
      {"another user's shared memory, the file in write-ahead-log mode", true, "-shm", true, shm},
      {"a log that is a second name of another file, the file in write-ahead-log mode", true, "-wal", false, log},
      {"another user's log, the file in rollback mode", false, "-wal", true, nullptr},
      {"another user's shared memory, the file in rollback mode", false, "-shm", true, nullptr},
      {"a log that is a second name of another file, the file in rollback mode", false, "-wal", false, nullptr},
  };
  constexpr int kRows = 3000;
  const std::string shown = StreamFile("shown.tts", 1500);
  TForm1& window = OpenWindow();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root gives a file to another user.
    if (c.otherUser && geteuid() != 0) continue;
    View(shown);
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("recorded.tts");
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kRows));
    if (c.logMode) {
      sqlite3* database = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &database), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(database, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(database);
    }
    ASSERT_NO_FATAL_FAILURE(PlantLogOfAnotherDatabase(path));
    const std::string planted = path + c.suffix;
    if (c.otherUser) {
      ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    } else {
      std::filesystem::create_hard_link(planted, folder.File("another name"));
    }
    const auto before = OwnedContents(folder.Path());
    messages_.texts.clear();
    View(path);

    if (c.reason != nullptr) {
      const std::string named = std::filesystem::canonical(path).string() + c.suffix;
      const std::string reason =
          c.otherUser ? named + otherUser + c.reason : named + " has more than one name: " + c.reason;
      EXPECT_EQ(messages_.texts,
                QStringList{QStringLiteral("file could not be read: %1\n%2").arg(path.c_str(), reason.c_str())});
      ExpectShownFileKept(shown);
    } else {
      EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
      const FlowSampleBuffer& samples = window.Oszillograph().Samples();
      ASSERT_EQ(samples.count, kRows);
      for (int32_t i = 0; i < samples.count; ++i) {
        ASSERT_EQ(samples.samples[i].value, static_cast<float>(i)) << i;
      }
      EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(path));
    }
    EXPECT_TRUE(OwnedContents(folder.Path()) == before) << "a file beside the recording was changed or given away";
    struct stat info {};
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.otherUser ? 65534u : geteuid()) << "given to the file's owner";
  }
}

// Beside the recording at `path`, made in write-ahead-log mode: its log and
// shared memory as a writer leaves them before its checkpoint.
void LeaveLogBeside(const std::string& path) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  const char* sql =
      "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; UPDATE STREAM_TelegramData SET duration = 0";
  EXPECT_EQ(sqlite3_exec(writer, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(writer);
  // As the writer has them now; its close carries the log into the file.
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::copy_file(path + suffix, path + suffix + ".left");
  sqlite3_close(writer);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::rename(path + suffix + ".left", path + suffix);
}

// Another program that waits for the viewer's first open of a recording
// and then puts a file of its own at the name that SQLite looks at next:
// another user's hot journal beside a file in rollback mode, another user's
// log or shared memory in place of those of a file in write-ahead-log mode
// (whose pages, or index of them, put values of that user's choosing into
// the file), or a named pipe. The file is refused as SQLite opens what lies
// there, naming it, and the shown file stays: nothing of it is read, nothing
// waits on the pipe, nothing is made beside the file, and what was put there
// stays as it was, and whose it was (SQLite running as root would give it to
// the recording's owner, and every later open take it for the file's own). A
// later open refuses it too, still without opening it.
TEST_F(WorkingFile, AFilePutBesideARecordingAsSqliteLooksThereIsRefusedAndKept) {
  struct Case {
    const char* what;
    const char* suffix;
    bool pipe;  // else another user's file
    const char* reason;
  };
  const std::string otherUser = " belongs to another user than the file (uid " +
                                std::to_string(quorvel::testing::kOtherUser) + ", the file's " +
                                std::to_string(geteuid()) + "): ";
  const Case cases[] = {
      {"another user's hot journal", "-journal", false, "its pages are never put into the file's"},
      {"a named pipe at the journal's name", "-journal", true, nullptr},
      {"another user's log", "-wal", false, "its pages are never read as the file's"},
      {"a named pipe at the log's name", "-wal", true, nullptr},
      {"another user's shared memory", "-shm", false, "the file's log is never read through it"},
      {"a named pipe at the shared memory's name", "-shm", true, nullptr},
  };
  constexpr int kRows = 3000;
  const std::string shown = StreamFile("shown.tts", 1500);
  OpenWindow();
  View(shown);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root gives a file to another user.
    if (!c.pipe && geteuid() != 0) continue;
    const bool journal = std::string(c.suffix) == "-journal";
    quorvel::testing::TempFolder folder;
    const std::string path = folder.File("recorded.tts");
    ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, kRows));
    // The log and the shared memory are looked at for a file in
    // write-ahead-log mode, which has them beside it.
    if (!journal) {
      ASSERT_NO_FATAL_FAILURE(LeaveLogBeside(path));
    }
    const std::string planted = std::filesystem::canonical(path).string() + c.suffix;
    // Another user's file, whose pages fit the recording, or a named pipe.
    quorvel::testing::TempFolder elsewhere;
    std::optional<quorvel::testing::TheirFile> theirs;
    std::optional<quorvel::testing::PlantedPipe> pipe;
    if (!c.pipe) {
      const std::string made = elsewhere.File("made.tts");
      if (journal) {
        ASSERT_NO_FATAL_FAILURE(quorvel::testing::PlantJournalOfAnotherDatabase(made, kRows, geteuid()));
      } else {
        std::filesystem::copy_file(path, made);
        ASSERT_NO_FATAL_FAILURE(PlantLogOfAnotherDatabase(made));
      }
      theirs.emplace(elsewhere.File("theirs"), Read(made + c.suffix));
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      names.insert(entry.path().filename().string());
    }
    names.insert(std::string("recorded.tts") + c.suffix);
    messages_.texts.clear();
    {
      Watchdog watchdog("an open beside a planted file");
      quorvel::testing::BeforeSqliteLooksAt other(planted, [&] {
        if (theirs) {
          theirs->PutAt(planted);
        } else {
          std::filesystem::remove(planted);
          pipe.emplace(planted, std::chrono::seconds(2));
        }
      });
      View(path);
      ASSERT_TRUE(other.Planted()) << "SQLite never looked at " << planted;
    }
    const std::string refused = planted + (c.pipe ? " is a named pipe, not a regular file" : otherUser + c.reason) +
                                ", so the file is not read";
    const QString message = QStringLiteral("file could not be read: %1\n%2").arg(path.c_str(), refused.c_str());
    EXPECT_EQ(messages_.texts, QStringList{message});
    ExpectShownFileKept(shown);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, names);

    messages_.texts.clear();
    View(path);
    EXPECT_EQ(messages_.texts, QStringList{message});
    ExpectShownFileKept(shown);
    if (theirs) {
      theirs->ExpectUntouched();
    } else {
      EXPECT_FALSE(pipe->Released()) << "the viewer waited on the pipe";
      struct stat info {};
      EXPECT_TRUE(lstat(planted.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "the pipe was replaced";
    }
  }
}

// A copy under way in the temporary folder: its file made, nothing copied yet.
bool CopyJustBegun(const std::string& temporary) {
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
    std::error_code error;
    if (std::filesystem::file_size(entry.path() / "copy.tts", error) == 0 && !error) return true;
  }
  return false;
}

// The copy of a file left inside a transaction is made under the busy
// window, which serves its cancel button while the copy is under way: the
// user cancels as soon as a copy has begun. A cancelled open leaves the
// shown file as it was, a cancelled export makes no CSV file, and neither
// leaves a copy behind.
TEST_F(WorkingFile, TheCopyOfAFileLeftInsideATransactionIsMadeUnderTheBusyWindow) {
  const std::string killed = folder_.File("killed.tts");
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(killed, 3000));
  ASSERT_NO_FATAL_FAILURE(quorvel::testing::KillInsideATransaction(killed));
  quorvel::testing::TempFolder temporary;
  quorvel::testing::TemporaryFolderSetting setting(temporary.Path());
  TForm1& window = OpenWindow();
  TFormBusy& busy = *window.FormBusy();
  QString seen;
  QTimer user;
  user.setInterval(0);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (!seen.isEmpty() || !CopyJustBegun(temporary.Path())) return;
    seen = busy.isVisible() ? busy.Label1()->text() : QStringLiteral("no busy window");
    busy.BtnCancel()->click();
  });
  user.start();

  View(StreamFile("shown.tts", 20));
  View(killed);
  EXPECT_EQ(seen, "reading ...");
  EXPECT_EQ(window.Oszillograph().Samples().count, 20);
  EXPECT_EQ(window.PanelText(3), "shown.tts");
  EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(folder_.File("shown.tts")));
  EXPECT_FALSE(busy.isVisible());
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the cancelled copy was left";

  seen.clear();
  user.stop();
  View(killed);  // the copy of the loading, not cancelled
  ASSERT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(killed));
  user.start();
  Export();
  EXPECT_EQ(seen, "exporting ...");
  EXPECT_FALSE(std::filesystem::exists(folder_.File("export.csv")));
  EXPECT_FALSE(busy.isVisible());
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "the cancelled copy was left";
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
}

TEST_F(WorkingFile, RowsWithoutTheirBytesAreSkippedAndCounted) {
  const std::string path = folder_.File("damaged.tts");
  {
    StreamFileWriter writer(path, StreamFileWriter::Rules::kNullableData);
    const std::vector<uint8_t> flow = TelegramEncoder::FloatTimestamp(21, 0, 0.5f, 10);
    writer.AddRow(0, 21, flow.data() + 1, flow.size() - 2);
    writer.AddRow(0, 21, flow.data() + 1, 6);
    writer.AddRow(6, 21, nullptr, 0);
    ASSERT_TRUE(writer.Close());
  }
  TForm1& window = OpenWindow();
  View(path);
  EXPECT_EQ(window.Oszillograph().Samples().count, 1);
  EXPECT_EQ(messages_.texts, QStringList{QStringLiteral("2 unreadable rows skipped in %1").arg(path.c_str())});
}

// A file's rows are read under the busy window, which serves its cancel
// button also while the query passes over rows it does not return: a view
// of endless rows of another node is ended by the user, and the file shown
// before stays shown, the export's source.
TEST_F(WorkingFile, AStreamFileIsReadUnderTheBusyWindowWhoseCancelEndsTheRead) {
  const std::string shown = StreamFile("shown.tts", 20);
  const std::string path = folder_.File("endless.tts");
  WriteEndlessView(path, 20);
  TForm1& window = OpenWindow();
  View(shown);
  QString seen;
  QTimer::singleShot(0, window.FormBusy(), [&] {
    seen = window.FormBusy()->isVisible() ? window.FormBusy()->Label1()->text() : QString();
    window.FormBusy()->BtnCancel()->click();
  });
  {
    Watchdog watchdog("the read of a view of endless rows");
    View(path);
  }
  EXPECT_EQ(seen, "reading ...");
  EXPECT_EQ(window.Oszillograph().Samples().count, 20);
  EXPECT_EQ(XRange(), std::make_pair(0.0, 20.0));
  EXPECT_EQ(window.PanelText(3), "shown.tts");
  EXPECT_FALSE(window.FormBusy()->isVisible());
  EXPECT_TRUE(messages_.texts.isEmpty()) << "a cancel is the user's own";
  // The export of the endless view would not end.
  ASSERT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(shown));
  EXPECT_EQ(Export(), StreamRows(20));
}

// A view of endless flow values of node 21: the read stops when the sample
// history is full, says so, and the export of that file ends too.
TEST_F(WorkingFile, AFileOfMoreFlowValuesThanTheChartHoldsIsReadUntilItIsFull) {
  const std::string path = folder_.File("endless.tts");
  WriteEndlessView(path, 21);
  TForm1& window = OpenWindow();
  {
    Watchdog watchdog("the read of a view of endless flow values");
    View(path);
  }
  EXPECT_EQ(window.Oszillograph().Samples().count, FlowSampleBuffer::kCapacity);
  EXPECT_EQ(window.Oszillograph().Samples().samples[FlowSampleBuffer::kCapacity - 1].value, 1.0f);
  EXPECT_EQ(messages_.texts,
            QStringList{QStringLiteral("10000000 flow values taken; the chart holds no more, the rest stays "
                                       "unread in %1")
                            .arg(path.c_str())});
  EXPECT_FALSE(window.FormBusy()->isVisible());
  std::string written;
  {
    Watchdog watchdog("the export of a view of endless flow values");
    written = Export();
  }
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 65001);
}

// A named pipe or a folder in the working file's place is refused at once,
// whichever kind of file was asked for, and so is one as the export's
// target.
TEST_F(WorkingFile, APipeOrAFolderIsRefusedWithoutWaiting) {
  quorvel::testing::PlantedPipe pipe(folder_.File("pipe.tts"), std::chrono::seconds(5));
  const QString reason = QStringLiteral("not a regular file (a folder, pipe, device or link)");
  TForm1& window = OpenWindow();
  for (const std::string& path : {pipe.Path(), folder_.Path()}) {
    for (int filter : {1, 2}) {
      SCOPED_TRACE(path + " with filter " + std::to_string(filter));
      messages_.texts.clear();
      View(path, filter);
      EXPECT_EQ(messages_.texts,
                QStringList{QStringLiteral("file could not be read: %1\n%2").arg(path.c_str(), reason)});
      EXPECT_FALSE(window.FormBusy()->isVisible());
    }
  }
  View(StreamFile("ten.tts", 10));
  messages_.texts.clear();
  dialogs_.save = QString::fromStdString(pipe.Path());
  window.Viewer().ExportTocCvFileClick();
  EXPECT_EQ(messages_.texts,
            QStringList{QStringLiteral("file could not be written: %1\n%2").arg(pipe.Path().c_str(), reason)});
  EXPECT_FALSE(window.FormBusy()->isVisible());
  EXPECT_FALSE(pipe.Released()) << "the program waited on the pipe";
}

// ---- the TLX log file ----

// A ring from sequence 5: a response, then flow values of node 21 (value i /
// 4 at time 1000 + i, the first 1.5 at 1000), a flow value of node 20 that
// the file's filter rejects, and a broadcast.
TlxLogWriter FlowLog(int32_t flowValues, uint32_t firstSequence = 5) {
  TlxLogWriter writer(8);
  writer.filter.classMasks[0] = 1u << 21;
  std::vector<LogRecordBytes> records = {AcyclicRecord(6, 21, 42403, 33, 0x41, kRangeData)};
  for (int32_t i = 0; i < flowValues; ++i) {
    records.push_back(FloatTimeRecord(21, 1.5f + static_cast<float>(i) / 4, 1000u + static_cast<uint32_t>(i)));
    if (i == 3) records.push_back(FloatTimeRecord(20, 99.0f, 7));
  }
  records.push_back(BroadcastRecord(1, 4, 1, 1));
  writer.WriteRing(0, firstSequence, records);
  return writer;
}

TEST_F(WorkingFile, ATlxLogFileFillsTheChartThePagesAndTheGrid) {
  const std::string path = WriteLogFile(folder_, FlowLog(120));
  TForm1& window = OpenWindow();
  View(path, 2);
  window.Viewer().RestGridThread();

  const FlowSampleBuffer& samples = window.Oszillograph().Samples();
  ASSERT_EQ(samples.count, 120);
  EXPECT_EQ(samples.samples[0].value, 1.5f);
  EXPECT_EQ(samples.samples[0].deviceTimestamp, 1000u);
  EXPECT_EQ(samples.samples[119].value, 1.5f + 119.0f / 4);
  EXPECT_EQ(window.Parameters().Find(42403, 33)->Float(0), 1.0f);
  EXPECT_EQ(window.PanelText(3), "working file" + QString::fromStdString(path));
  EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(path));
  EXPECT_EQ(XRange(), std::make_pair(0.0, 120.0));
  EXPECT_FALSE(window.FormBusy()->isVisible());
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  // 123 records of 10 bytes or so: three sectors, 5 to 7.
  EXPECT_EQ(window.Viewer().LogFile().Oldest(), 5u);
  EXPECT_EQ(Find<QScrollBar>("ScrollBar1")->maximum(), int(window.Viewer().LogFile().Newest() - 5));
  EXPECT_GE(window.Viewer().LogFile().Newest(), 7u);
  auto* grid = Find<QTableWidget>("StringGrid1");
  ASSERT_NE(grid->item(1, 0), nullptr);
  EXPECT_EQ(grid->item(1, 0)->text(), "5 / 1");
  EXPECT_EQ(grid->item(1, 1)->text(), "Response");
  EXPECT_EQ(grid->item(2, 0)->text(), "5 / 2");
}

TEST_F(WorkingFile, ATlxLogFileThatCannotBeOpenedIsReportedAndLeavesTheViewsEmpty) {
  TlxLogWriter writer = FlowLog(10);
  writer.Inject(LogFileFault::kWrongMagic);
  const std::string path = WriteLogFile(folder_, writer);
  TForm1& window = OpenWindow();
  window.Oszillograph().Samples().Append({1.0f, 5});
  View(path, 2);
  EXPECT_EQ(window.Oszillograph().Samples().count, 0);
  EXPECT_EQ(window.PanelText(3), "working file" + QString::fromStdString(path));
  EXPECT_EQ(messages_.texts,
            QStringList{QStringLiteral("file could not be read: %1\nnot a TLX log file").arg(path.c_str())});
}

// The reason given is the file's own, not one left from the file before.
TEST_F(WorkingFile, EachTlxLogFileThatCannotBeOpenedGivesItsOwnReason) {
  TlxLogWriter writer = FlowLog(10);
  writer.Inject(LogFileFault::kWrongMagic);
  const std::string wrong = WriteLogFile(folder_, writer, "WRONG.dat");
  const std::string missing = folder_.File("MISSING.dat");
  OpenWindow();
  View(wrong, 2);
  View(missing, 2);
  View(wrong, 2);
  const QString notALogFile = QStringLiteral("file could not be read: %1\nnot a TLX log file").arg(wrong.c_str());
  EXPECT_EQ(messages_.texts,
            (QStringList{notALogFile,
                         QStringLiteral("file could not be read: %1\nNo such file or directory").arg(missing.c_str()),
                         notALogFile}));
}

// Esc on the busy window cancels the loading as its cancel button does.
TEST_F(WorkingFile, EscOnTheBusyWindowCancelsTheLoadingOfATlxLogFile) {
  const std::string path = WriteLogFile(folder_, FlowLog(3000));
  TForm1& window = OpenWindow();
  // At the first report, that of the search.
  QTimer::singleShot(0, window.FormBusy(), [&] { QTest::keyClick(window.FormBusy(), Qt::Key_Escape); });
  View(path, 2);
  EXPECT_EQ(window.FormBusy()->CancelFlag(), 1);
  EXPECT_FALSE(window.FormBusy()->isVisible());
  EXPECT_GT(window.Oszillograph().Samples().count, 0);
  EXPECT_LT(window.Oszillograph().Samples().count, 3000);
}

// The chart and the export take node 21's flow values, whichever nodes the
// file's filter lets pass; the grid shows what the filter lets pass.
TEST_F(WorkingFile, TheChartAndTheExportTakeNode21sFlowValuesWhateverTheFilterTheGridFollowsIt) {
  const uint32_t masks[] = {1u << 21, 0xFFFFFFFF, 0, 1u << 20};
  for (const uint32_t mask : masks) {
    SCOPED_TRACE(::testing::Message() << "type-0 mask " << std::hex << mask);
    TlxLogWriter writer = FlowLog(60);
    writer.filter.classMasks[0] = mask;
    const std::string path = WriteLogFile(folder_, writer, "LOG" + std::to_string(mask) + ".dat");
    TForm1& window = OpenWindow();
    View(path, 2);
    window.Viewer().RestGridThread();
    const FlowSampleBuffer& samples = window.Oszillograph().Samples();
    ASSERT_EQ(samples.count, 60);
    for (int32_t i = 0; i < samples.count; ++i) EXPECT_EQ(samples.samples[i].value, 1.5f + float(i) / 4) << i;
    EXPECT_EQ(window.Parameters().Find(42403, 33)->Float(4), 2.0f);  // the response passes all the same
    const std::string written = Export(("log" + std::to_string(mask) + ".csv").c_str());
    EXPECT_EQ(written, Golden("tlx_export.csv"));
    // Record 6 of sector 5, in row 6 of the grid's page, is node 20's.
    auto* grid = Find<QTableWidget>("StringGrid1");
    std::set<QString> nodes;
    for (int row = 1; row < grid->rowCount(); ++row) {
      if (grid->item(row, 1) != nullptr && grid->item(row, 1)->text() == "Float+Time") {
        nodes.insert(grid->item(row, 2)->text());
      }
    }
    std::set<QString> passing;
    if (mask & (1u << 20)) passing.insert("20");
    if (mask & (1u << 21)) passing.insert("21");
    EXPECT_EQ(nodes, passing);
    messages_.texts.clear();
  }
}

// ---- the export ----

TEST_F(WorkingFile, TheExportOfAStreamFileMatchesItsGoldenFile) {
  const std::string path = folder_.File("golden.tts");
  {
    StreamFileWriter writer(path);
    const std::pair<float, uint32_t> values[] = {{0.00123f, 1000}, {0.0f, 1010}, {-2.5e-4f, 1020}, {1.5f, 4294967295u},
                                                 {3.0e10f, 0},     {1e-40f, 7},  {-1.0f, 1030}};
    for (const auto& [value, time] : values) {
      writer.Add(TelegramEncoder::FloatTimestamp(21, 0, value, time, {.crc = true, .hasAdapterStamp = true}));
      writer.Add(TelegramEncoder::FloatTimestamp(3, 0, 5.0f, time));
    }
    ASSERT_TRUE(writer.Close());
  }
  OpenWindow();
  View(path);
  EXPECT_EQ(dialogs_.saveRuns, 0);
  Find<QAction>("ExportTocCvFile")->trigger();  // cancelled
  EXPECT_EQ(dialogs_.saveShown, "noname.csv");
  EXPECT_EQ(Export("stream.csv"), Golden("stream_export.csv"));
  EXPECT_EQ(dialogs_.saveShown, "noname.csv");
  Export("again.csv");
  EXPECT_EQ(dialogs_.saveShown, QString::fromStdString(folder_.File("stream.csv")));
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  EXPECT_FALSE(window_->FormBusy()->isVisible());
}

TEST_F(WorkingFile, TheExportStartsAtTheCursorAndWritesTheLocalesDecimalSeparator) {
  TForm1& window = OpenWindow();
  View(StreamFile("five.tts", 5));
  window.Oszillograph().Samples().cursor = 3;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(Export(), Header() +
                          "0;4;Float+Time;21;2,929688E-03 ; 300; ;\n"
                          "0;5;Float+Time;21;3,906250E-03 ; 400; ;\n");
  // The export read the samples again; the cursor stays.
  EXPECT_EQ(window.Oszillograph().Samples().count, 5);
  EXPECT_EQ(window.Oszillograph().Samples().cursor, 3);
}

TEST_F(WorkingFile, TheExportStopsAfterTheRowThatPassesTheLimit) {
  OpenWindow();
  View(StreamFile("long.tts", 70000));
  const std::string written = Export();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 65001);
  EXPECT_NE(written.find("\n0;65001;Float+Time;21;"), std::string::npos);
  EXPECT_EQ(written.find("\n0;65002;"), std::string::npos);
}

// They take the place of an earlier export as a whole export does.
TEST_F(WorkingFile, CancelKeepsTheRowsWrittenSoFarInAClosedFile) {
  TForm1& window = OpenWindow();
  View(StreamFile("cancelled.tts", 3000));
  quorvel::testing::WriteText(folder_.File("export.csv"), "an earlier export\n");
  // Pressed while the export's first report processes events.
  QTimer::singleShot(0, window.FormBusy()->BtnCancel(), &QPushButton::click);
  EXPECT_EQ(Export(), Header() + "0;1;Float+Time;21;0.000000E+00 ; 0; ;\n");
  EXPECT_EQ(window.FormBusy()->CancelFlag(), 1);
  EXPECT_FALSE(window.FormBusy()->isVisible());
}

// An export that the disk cannot take whole is reported with the file's name
// and why, and leaves the earlier export at that name as it was.
TEST_F(WorkingFile, AnExportTheDiskCannotTakeWholeLeavesTheEarlierOneAndSaysWhy) {
  TForm1& window = OpenWindow();
  View(StreamFile("long.tts", 70000));
  const std::string target = folder_.File("export.csv");
  quorvel::testing::WriteText(target, "an earlier export\n");
  // While the export writes, no file may grow past 64 KiB.
  quorvel::testing::FileSizeLimit limit;
  limit.Set(64 * 1024);
  messages_.texts.clear();
  const std::string written = Export();
  limit.Lift();
  EXPECT_EQ(written, "an earlier export\n");
  EXPECT_EQ(messages_.texts,
            QStringList{QStringLiteral("file could not be written: %1\nFile too large").arg(target.c_str())});
  EXPECT_FALSE(window.FormBusy()->isVisible());
}

// A folder that this user may not write is named as the cause of a failed
// export, not the file at the name, which stays as it was.
TEST_F(WorkingFile, AFolderThatTakesNoNewFileIsNamedAsTheExportsCause) {
  TForm1& window = OpenWindow();
  View(StreamFile("recorded.tts", 20));
  const std::string folder = folder_.File("read-only");
  const std::string target = folder + "/export.csv";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  for (const char* before : {static_cast<const char*>(nullptr), "an earlier export\n"}) {
    SCOPED_TRACE(before != nullptr ? "over an earlier export" : "nothing at the name");
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    if (before != nullptr) quorvel::testing::WriteText(target, before);
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    messages_.texts.clear();
    {
      quorvel::testing::FilePermissionsApply permissions;
      Export("read-only/export.csv");
    }
    EXPECT_EQ(messages_.texts, QStringList{QStringLiteral("file could not be written: %1\nno new file could be made "
                                                          "in %2: Permission denied")
                                               .arg(target.c_str(), folder.c_str())});
    EXPECT_EQ(Read(target), before != nullptr ? before : "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before != nullptr ? 1 : 0);
    EXPECT_FALSE(window.FormBusy()->isVisible());
  }
}

// The export's read of the working file is served by the busy window too;
// cancelled before a row was written, the export makes no file. The working
// file, shown whole, has since become a view of endless rows.
TEST_F(WorkingFile, TheExportsReadOfTheWorkingFileEndsWithItsCancel) {
  const std::string path = StreamFile("endless.tts", 10);
  TForm1& window = OpenWindow();
  View(path);
  ASSERT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(path));
  std::filesystem::remove(path);
  WriteEndlessView(path, 20);
  {
    Watchdog watchdog("the read of a view of endless rows");
    QTimer::singleShot(0, window.FormBusy(), [&] { window.FormBusy()->BtnCancel()->click(); });
    Export();
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.File("export.csv"))) << "an export cancelled before it wrote";
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  EXPECT_FALSE(window.FormBusy()->isVisible());
}

TEST_F(WorkingFile, AnotherFileCommandDuringAnExportIsIgnored) {
  TForm1& window = OpenWindow();
  View(StreamFile("first.tts", 2000));
  dialogs_.openRuns = 0;
  QTimer::singleShot(0, &window.Viewer(), &RecordedFileViewer::WorkingFileClick);
  const std::string written = Export();
  EXPECT_EQ(dialogs_.openRuns, 0);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1 + 2000);
  window.Viewer().WorkingFileClick();  // afterwards it runs again
  EXPECT_EQ(dialogs_.openRuns, 1);
}

// The export writes the file the viewer shows, as the kind it was opened as
// (the open dialog's filter), whatever the case of its name and whichever
// file was shown before. A file that cannot be opened changes nothing: the
// file shown before stays the export's source. A TLX log file that cannot
// be read is shown all the same, empty, and so exports nothing.
TEST_F(WorkingFile, TheExportWritesTheShownFileAsTheKindItWasOpenedAs) {
  const std::string log = WriteLogFile(folder_, FlowLog(60), "LOG.DAT");
  const std::string logNamedTts = WriteLogFile(folder_, FlowLog(60), "LOG.tts");
  TlxLogWriter wrongMagic = FlowLog(10);
  wrongMagic.Inject(LogFileFault::kWrongMagic);
  const std::string wrong = WriteLogFile(folder_, wrongMagic, "WRONG.dat");
  const std::string upper = StreamFile("RECORD.TTS", 10);
  const std::string lower = StreamFile("record.tts", 10);
  const std::string mixed = StreamFile("Record.Tts", 10);
  const std::string missing = folder_.File("missing.tts");
  const std::string streamRows = StreamRows(10);
  const std::string logRows = Golden("tlx_export.csv");
  struct Opened {
    const std::string& path;
    int filter;
  };
  struct Case {
    const char* what;
    std::vector<Opened> opened;
    const std::string& source;  // the working file afterwards
    const std::string& written;
    int32_t samples;
  };
  const Case cases[] = {
      {"a log file, then a stream file", {{log, 2}, {upper, 1}}, upper, streamRows, 10},
      {"lower case", {{lower, 1}}, lower, streamRows, 10},
      {"mixed case", {{mixed, 1}}, mixed, streamRows, 10},
      {"a stream file, then a log file", {{upper, 1}, {log, 2}}, log, logRows, 60},
      {"a log file named .tts", {{logNamedTts, 2}}, logNamedTts, logRows, 60},
      {"a stream file, then one that cannot be opened", {{upper, 1}, {missing, 1}}, upper, streamRows, 10},
      {"a log file, then a stream file that cannot be opened", {{log, 2}, {missing, 1}}, log, logRows, 60},
      {"a stream file, then a log file that cannot be read", {{upper, 1}, {wrong, 2}}, wrong, Header(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TForm1& window = OpenWindow();
    for (const Opened& opened : c.opened) View(opened.path, opened.filter);
    window.Viewer().RestGridThread();
    EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(c.source));
    messages_.texts.clear();
    EXPECT_EQ(Export(), c.written);
    EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
    // The export leaves the chart's samples as they were.
    EXPECT_EQ(window.Oszillograph().Samples().count, c.samples);
  }
}

TEST_F(WorkingFile, NoWorkingFileYetExportsTheHeaderAlone) {
  OpenWindow();
  EXPECT_EQ(Export(), Header());
  EXPECT_TRUE(messages_.texts.isEmpty());
}

TEST_F(WorkingFile, TheExportOfATlxLogFileMatchesItsGoldenFile) {
  const std::string path = WriteLogFile(folder_, FlowLog(60));
  OpenWindow();
  View(path, 2);
  const std::string written = Export("log.csv");
  EXPECT_EQ(written, Golden("tlx_export.csv"));
  // Record 2 of sector 5: node 21, 1.5 at 1000.
  EXPECT_NE(written.find("\n5;2;Float+Time;21;1.500000E+00 ; 1000; 15 00 00 00 C0 3F E8 03 00 00 ;\n"),
            std::string::npos);
  // From the cursor on: the cursor counts the flow values that pass.
  window_->Oszillograph().Samples().cursor = 58;
  EXPECT_EQ(Export("end.csv"), Header() + written.substr(written.find("6;11;")));
}

TEST_F(WorkingFile, TheExportNeverWritesOverTheWorkingFileAndReportsAFileItCannotWrite) {
  const std::string path = StreamFile("viewed.tts", 10);
  const std::string before = Read(path);
  OpenWindow();
  View(path);
  dialogs_.save = QString::fromStdString(path);
  window_->Viewer().ExportTocCvFileClick();
  EXPECT_EQ(Read(path), before);
  EXPECT_EQ(messages_.texts,
            QStringList{QStringLiteral("the working file cannot be overwritten: %1").arg(path.c_str())});
  EXPECT_FALSE(window_->FormBusy()->isVisible());

  messages_.texts.clear();
  dialogs_.save = QString::fromStdString(folder_.File("no/such/folder/out.csv"));
  window_->Viewer().ExportTocCvFileClick();
  EXPECT_EQ(messages_.texts, QStringList{QStringLiteral("file could not be written: %1\nno new file could be made in "
                                                        "%2: No such file or directory")
                                             .arg(folder_.File("no/such/folder/out.csv").c_str(),
                                                  folder_.File("no/such/folder").c_str())});
  EXPECT_FALSE(window_->FormBusy()->isVisible());
}

// ---- the live chart ----

// Rows of another node that make the flow query report its progress at
// least once while it passes over them.
constexpr int32_t kFillerRows = 600000;

// A working file opened while the oscillograph runs stops the chart as its
// stop button does; monitoring goes on, and what it delivers waits for the
// next start instead of joining the file's samples. An open that fails
// leaves the chart running.
TEST_F(WorkingFile, OpeningAWorkingFileStopsTheRunningOscillograph) {
  // Its read reports progress, and so serves events, while the chart runs.
  const std::string path = StreamFileWithFiller("recorded.tts", 1500, kFillerRows);
  TForm1& window = OpenWindow();
  OszillographView& oszillograph = window.Oszillograph();
  oszillograph.BtnStartClick();
  scripted_.Deliver(LiveFlows(30));
  oszillograph.TimerGrafikAndLoggingTimer();
  ASSERT_EQ(oszillograph.Samples().count, 30);

  View(folder_.File("missing.tts"));
  EXPECT_TRUE(oszillograph.OscillographRunning());
  EXPECT_EQ(oszillograph.Samples().count, 30);

  scripted_.calls.clear();
  View(path);
  EXPECT_FALSE(oszillograph.OscillographRunning());
  EXPECT_TRUE(Find<QPushButton>("BtnStart")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("BtnStop")->isEnabled());
  EXPECT_FALSE(scripted_.Called("StopMonitoring(0)"));
  scripted_.Deliver(LiveFlows(200));
  oszillograph.TimerGrafikAndLoggingTimer();
  const FlowSampleBuffer& samples = oszillograph.Samples();
  ASSERT_EQ(samples.count, 1500);
  for (int32_t i = 0; i < samples.count; ++i) ASSERT_EQ(samples.samples[i].value, FlowValue(i)) << i;
  EXPECT_EQ(ChartScrollBar()->maximum(), 499);
  EXPECT_EQ(XRange(), std::make_pair(0.0, 1000.0));
  EXPECT_EQ(oszillograph.Telegrams().Count(), 200u);
  EXPECT_EQ(window.PanelText(3), "recorded.tts");
}

// The oscillograph started while a file loads (the busy window processes
// events) ends the loading as a cancel does: from then on the chart is the
// live one's, and the file shown before stays the working file.
TEST_F(WorkingFile, StartingTheOscillographWhileAFileLoadsEndsTheLoading) {
  const std::string shown = StreamFile("shown.tts", 20);
  const std::string path = StreamFileWithFiller("recorded.tts", 100, kFillerRows);
  TForm1& window = OpenWindow();
  View(shown);
  OszillographView& oszillograph = window.Oszillograph();
  bool started = false;
  QTimer user;
  user.setInterval(0);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (!started && window.FormBusy()->isVisible()) {
      Find<QPushButton>("BtnStart")->click();
      started = true;
    }
    scripted_.Deliver(LiveFlows(10));
    oszillograph.TimerGrafikAndLoggingTimer();
  });
  user.start();
  View(path);
  user.stop();
  ASSERT_TRUE(started) << "the read processed no events";
  EXPECT_TRUE(oszillograph.OscillographRunning());
  const FlowSampleBuffer& samples = oszillograph.Samples();
  EXPECT_GT(samples.count, 0);
  for (int32_t i = 0; i < samples.count; ++i) ASSERT_EQ(samples.samples[i].value, kLiveValue) << i;
  EXPECT_FALSE(window.FormBusy()->isVisible());
  EXPECT_EQ(window.PanelText(3), "shown.tts");
  EXPECT_EQ(window.Viewer().WorkingFileName(), QString::fromStdString(shown));
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
}

// A file's responses reach the pages only once the whole file has been
// read: a loading cancelled while the responses are read, after the file's
// first row (a response) was, leaves the pages as they were.
TEST_F(WorkingFile, AFilesResponsesReachThePagesOnlyOnceTheWholeFileHasBeenRead) {
  const std::string shown = StreamFile("shown.tts", 20, {TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, kRangeData)});
  const std::string path = folder_.File("late.tts");
  {
    StreamFileWriter writer(path);
    writer.Add(TelegramEncoder::Acyclic(6, 21, 33, 42403, 0x41, kOtherRangeData));
    for (int32_t i = 0; i < 10; ++i) writer.Add(TelegramEncoder::FloatTimestamp(21, 0, 7.0f, 7));
    const std::vector<uint8_t> other = TelegramEncoder::FloatTimestamp(20, 0, 5.0f, 1);
    for (int32_t k = 0; k < kFillerRows; ++k) writer.Add(other);
    ASSERT_TRUE(writer.Close()) << writer.Error();
  }
  TForm1& window = OpenWindow();
  View(shown);
  window.Commands().ShowParameterValues();
  ASSERT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")));
  TFormBusy& busy = *window.FormBusy();
  // Each query reads the file's pages once: past the first, the responses'.
  bool cancelled = false;
  QTimer user;
  user.setInterval(0);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (cancelled || !busy.isVisible() || busy.ProgressBar1()->value() <= busy.ProgressBar1()->maximum() * 6 / 10) {
      return;
    }
    busy.BtnCancel()->click();
    cancelled = true;
  });
  user.start();
  View(path);
  user.stop();
  ASSERT_TRUE(cancelled) << "the responses' read processed no events";
  EXPECT_EQ(window.Parameters().Find(42403, 33)->Float(0), 1.0f);
  EXPECT_TRUE(IsConfirmed(Find<QWidget>("GroupBox_obj42403_ind33")));
  EXPECT_EQ(window.Oszillograph().Samples().count, 20);
  EXPECT_EQ(window.PanelText(3), "shown.tts");
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  // Read whole, it does.
  View(path);
  EXPECT_EQ(window.Parameters().Find(42403, 33)->Float(0), 3.0f);
  EXPECT_EQ(window.Oszillograph().Samples().count, 10);
}

// The chart runs on while the working file is exported: the ticks that the
// busy window's event processing lets run (here one at every chance) add
// live samples to the chart and never to the export, which writes exactly
// the file's rows; the chart keeps what it holds.
TEST_F(WorkingFile, LiveSamplesTakenDuringAnExportStayOutOfIt) {
  const std::string path = StreamFileWithFiller("recorded.tts", 100, kFillerRows);
  TForm1& window = OpenWindow();
  View(path);
  OszillographView& oszillograph = window.Oszillograph();
  oszillograph.BtnStartClick();
  int ticks = 0;
  QTimer chartTimer;
  chartTimer.setInterval(0);
  QObject::connect(&chartTimer, &QTimer::timeout, [&] {
    scripted_.Deliver(LiveFlows(10));
    oszillograph.TimerGrafikAndLoggingTimer();
    ++ticks;
  });
  chartTimer.start();
  const std::string written = Export();
  chartTimer.stop();
  EXPECT_GE(ticks, 2) << "the export processed events only at its start";
  EXPECT_EQ(written, StreamRows(100));
  const FlowSampleBuffer& samples = oszillograph.Samples();
  EXPECT_EQ(samples.count, 10 * ticks);
  for (int32_t i = 0; i < samples.count; ++i) ASSERT_EQ(samples.samples[i].value, kLiveValue) << i;
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
}

// ---- end to end ----

int64_t Count(const std::string& path, const char* sql) {
  sqlite3* database = nullptr;
  int64_t count = -1;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return count;
}

// The bytes of each flow value and time stamp, cut out of the rows by SQL.
std::vector<std::string> FlowBytes(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* database = nullptr;
  sqlite3_stmt* statement = nullptr;
  sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_prepare_v2(database,
                     "SELECT hex(substr(data, 5, 8)) FROM STREAM_TelegramData WHERE node = 21 AND type = 0 "
                     "ORDER BY rowid",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return rows;
}

std::string Hex(const FlowSample& sample) {
  uint8_t bytes[8];
  std::memcpy(bytes, &sample.value, 4);
  std::memcpy(bytes + 4, &sample.deviceTimestamp, 4);
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

TEST_F(WorkingFile, AFileTheLibraryRecordedFromTheSimulatorOpensWithEveryFlowValueAndTheResponses) {
  Sim().InstallDefaultScenario();
  TForm1& window = OpenWindow(library_);
  ASSERT_TRUE(WaitForPanel(1, "adapter logged in"));
  window.Oszillograph().DataLoggingOnClick();
  ASSERT_EQ(window.PanelText(4), "logging on") << messages_.texts.join('|').toStdString();
  std::string recorded;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path())) {
    if (entry.path().filename() == window.PanelText(3).toStdString()) recorded = entry.path().string();
  }
  ASSERT_FALSE(recorded.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return (QVL_RecordingStatus(0) & QVL_RECORDING_MONITORING_ACTIVE) != 0; }, 20000));
  // A parameter read while the bus is recorded.
  ParameterRecord& tag = *window.Parameters().Find(32515, 33);
  tag.SetBit(tag.ReadPendingBit(), true);
  window.Commands().ReadPendingParameters();
  ASSERT_EQ(tag.Text(), "S-2026-000123456");
  const char* flowCount = "SELECT count(*) FROM STREAM_TelegramData WHERE node = 21 AND type = 0";
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(recorded, flowCount) > 300; }, 20000));
  window.Oszillograph().DataLoggingOffClick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QVL_RecordingStatus(0) == 0; }, 20000));

  // The table forgets the tag; the file brings it back.
  window.Parameters().InitParameterTable();
  window.Commands().ShowParameterValues();
  ASSERT_EQ(LabelText("Label_obj32515_ind33"), "XXXXXXXXXXXXXXXX");
  View(recorded);
  EXPECT_TRUE(messages_.texts.isEmpty()) << messages_.texts.join('|').toStdString();
  const std::vector<std::string> expected = FlowBytes(recorded);
  const FlowSampleBuffer& samples = window.Oszillograph().Samples();
  ASSERT_EQ(samples.count, Count(recorded, flowCount));
  ASSERT_EQ(static_cast<size_t>(samples.count), expected.size());
  for (int32_t i = 0; i < samples.count; ++i) ASSERT_EQ(Hex(samples.samples[i]), expected[i]) << i;
  window.Commands().ShowParameterValues();
  EXPECT_EQ(LabelText("Label_obj32515_ind33"), "S-2026-000123456");
  EXPECT_TRUE(IsConfirmed(Find<QWidget>("Label_obj32515_ind33")));
}

}  // namespace
}  // namespace dosiran::testing
