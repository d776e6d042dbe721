// The TLX log-file grid: the cell texts of the records, and the grid thread
// filling pages of the real main window, parking, resizing and closing.
#include <gtest/gtest.h>

#include <QLocale>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

#include "operator/files/FillGridThread.h"
#include "operator/files/RecordedFileViewer.h"
#include "tests/support/OperatorFixture.h"
#include "tests/support/TlxLogFiles.h"

namespace dosiran::testing {
namespace {

// Builds the log item that LogItemCells reads: the sequence and record number become cell 0 as
// "sequence / recordNo", so the defaults give "1234 / 7". The whole record is copied into
// item.bytes, so it must fit there.
LogItem ItemOf(const LogRecordBytes& record, uint32_t sequence = 1234, uint16_t recordNo = 7) {
  LogItem item{};
  item.sequence = sequence;
  item.recordNo = recordNo;
  item.length = static_cast<uint16_t>(record.size());
  std::copy(record.begin(), record.end(), item.bytes);
  return item;
}

TEST(LogItemCells, ShowTheValueColumnByType) {
  // The expected value texts use '.' as the decimal point, which holds only under the C locale.
  QLocale::setDefault(QLocale::c());
  struct Case {
    const char* name;
    LogRecordBytes record;
    const char* type;
    const char* value;
  };
  // Kept in a variable so that its length byte can be checked before the cases rely on it.
  LogRecordBytes shortText = BroadcastRecord(2, 0, 0, 0, "hello");  // length byte 9
  const Case cases[] = {
      {"float and time", FloatTimeRecord(21, 1.5f, 1000), "Float+Time", "1.5 ; 1000"},
      {"float", FloatRecord(3, 1.1f), "Float", "1.10000002384186"},
      {"double", DoubleRecord(7, -2.5e-7), "Double", "-2.5E-7"},
      {"long status", LongStatusRecord(5, 7), "State", ""},
      {"control", ControlRecord(2), "Control", ""},
      {"request", AcyclicRecord(5, 2, 33131, 33, 0xC0), "Request", "33131.33"},
      {"response", AcyclicRecord(6, 21, 15244, 29, 0x41, {'Z', 'R'}), "Response", "15244.29"},
      {"broadcast text", shortText, "Broadcast", "hello"},
      {"broadcast text up to a zero byte", BroadcastRecord(2, 0, 0, 0, std::string("ab\0cd", 5)), "Broadcast", "ab"},
      {"broadcast code 11", BroadcastRecord(2, 11, 0, 0, "hello"), "Broadcast", ""},
      {"warmstart request", BroadcastRecord(2, 3, 1, 1), "Broadcast", "Warmstart Req"},
      {"control to", BroadcastRecord(2, 8, 21, 0), "Broadcast", "Control to 21"},
      {"control to, high bits set", BroadcastRecord(2, 0x18, 21, 0), "Broadcast", "Control to"},
  };
  // If the record's second byte is not 9, the test stops here before checking "hello", since that
  // case assumes this length.
  ASSERT_EQ(shortText[1], 9);
  for (const Case& c : cases) {
    const auto cells = LogItemCells(ItemOf(c.record));
    EXPECT_EQ(cells[0], "1234 / 7") << c.name;
    EXPECT_EQ(cells[1], c.type) << c.name;
    // Column 2 is the low five bits of the record's first byte. For FloatTimeRecord(21, …), whose
    // hex starts with 15, 0x15 & 0x1F gives "21".
    EXPECT_EQ(cells[2], QString::number(c.record[0] & 0x1F)) << c.name;
    EXPECT_EQ(cells[3], c.value) << c.name;
  }
}

TEST(LogItemCells, ShowTheRecordInHexadecimal) {
  const auto cells = LogItemCells(ItemOf(FloatTimeRecord(21, 1.5f, 1000), 5, 2));
  EXPECT_EQ(cells[0], "5 / 2");
  // Each byte is written as two upper-case hex digits followed by a space, so the text ends in a
  // space.
  EXPECT_EQ(cells[4], "15 00 00 00 C0 3F E8 03 00 00 ");
}

// Works on the real main window: the grid is found by its object name, and row 0 holds the column
// titles.
class LogGrid : public OperatorFixture {
 protected:
  QTableWidget* Grid() const { return Find<QTableWidget>("StringGrid1"); }
  QString Cell(int row, int column) const {
    QTableWidgetItem* item = Grid()->item(row, column);
    // A cell that was never filled has no item and reads as empty. This lets the pages below show
    // unfilled rows as empty strings.
    return item != nullptr ? item->text() : QString();
  }
  // Column 0 of the rows below the titles.
  QStringList Positions() const {
    QStringList texts;
    for (int row = 1; row < Grid()->rowCount(); ++row) texts << Cell(row, 0);
    return texts;
  }

  // As the viewer opens a file: the thread at rest, the file opened and
  // scanned, the page from its oldest sector shown.
  void ShowFile(TForm1& window, const TlxLogWriter& writer) {
    // The thread is brought to rest first, so the file is opened and scanned while the thread is
    // not filling.
    window.Viewer().RestGridThread();
    // Open returns 0 on failure, and the test stops there.
    ASSERT_NE(window.Viewer().LogFile().Open(WriteLogFile(folder_, writer)), 0u);
    window.Viewer().LogFile().ScanRing();
    window.Viewer().ShowWorkingFilePage(window.Viewer().LogFile().Oldest(), 0);
  }

  bool WaitForPark(TForm1& window) {
    // Polls for up to 20 s. It returns false if the thread never parks, and the callers assert on
    // that.
    return QTest::qWaitFor([&] { return window.Viewer().GridThread().State() == FillGridThread::kIdle; }, 20000);
  }
};

// Three sectors: two flow values (one of node 20, which the filter
// rejects) and a control record, a request, then 40 flow values.
TlxLogWriter ThreeSectors() {
  // Sector 0 gets sequence 1, sector 1 gets 2 and sector 2 gets 3. Those sequences are the first
  // number of each position text.
  TlxLogWriter writer(4);
  // Only node 21's bit is set in the type-0 mask, so the float record of node 20 in the first
  // sector is filtered out.
  writer.filter.classMasks[0] = 1u << 21;
  std::vector<uint8_t> first = FloatTimeRecord(21, 1.5f, 1000);
  for (const auto& record : {FloatTimeRecord(20, 9.0f, 1001), ControlRecord(2)}) {
    first.insert(first.end(), record.begin(), record.end());
  }
  writer.SetSector(0, 1, first);
  writer.SetSector(1, 2, AcyclicRecord(5, 2, 33131, 33, 0xC0));
  std::vector<uint8_t> flow;
  for (uint32_t i = 0; i < 40; ++i) {
    const LogRecordBytes record = FloatTimeRecord(21, static_cast<float>(i), 2000 + i);
    flow.insert(flow.end(), record.begin(), record.end());
  }
  writer.SetSector(2, 3, flow);
  return writer;
}

// Positions of items from through to of sector 3, the flow sector. Both ends are included and
// counted from 1.
QStringList FlowPositions(int from, int to) {
  QStringList texts;
  for (int i = from; i <= to; ++i) texts << QStringLiteral("3 / %1").arg(i);
  return texts;
}

TEST_F(LogGrid, FillsAPageOfThePassingItemsAcrossSectors) {
  QLocale::setDefault(QLocale::c());
  TForm1& window = Open(scripted_);
  // 32 rows: the title row plus 31 for items.
  ASSERT_EQ(Grid()->rowCount(), 32);  // the window's design height of 552
  ShowFile(window, ThreeSectors());
  ASSERT_TRUE(WaitForPark(window));
  // Record 2 of sequence 1 (node 20) is skipped. The 31 item rows therefore hold 3 passing items
  // and then flow values 1 to 28.
  EXPECT_EQ(Positions(), QStringList({"1 / 1", "1 / 3", "2 / 1"}) + FlowPositions(1, 28));
  const QStringList firstRow = {Cell(1, 0), Cell(1, 1), Cell(1, 2), Cell(1, 3), Cell(1, 4)};
  EXPECT_EQ(firstRow, QStringList({"1 / 1", "Float+Time", "21", "1.5 ; 1000", "15 00 00 00 C0 3F E8 03 00 00 "}));
  EXPECT_EQ(Cell(3, 3), "33131.33");
  EXPECT_EQ(Cell(0, 0), "Block/Index");
  EXPECT_EQ(window.Viewer().GridThread().FirstRowSequence(), 1u);
  // The item index counts from 0, while the position text counts from 1.
  EXPECT_EQ(window.Viewer().GridThread().FirstRowItemIndex(), 0);
  EXPECT_EQ(Find<QScrollBar>("ScrollBar1")->value(), 0);
}

// The GUI thread waiting for the thread writes the rows itself: no event
// loop runs here.
TEST_F(LogGrid, RestWritesTheRowsWhileItWaits) {
  TForm1& window = Open(scripted_);
  ShowFile(window, ThreeSectors());
  // Without an event loop, the rest itself writes the rows the thread produced.
  window.Viewer().RestGridThread();
  EXPECT_EQ(window.Viewer().GridThread().State(), FillGridThread::kIdle);
  // Row() is the next row to write: 32 means all 31 item rows are filled.
  EXPECT_EQ(window.Viewer().GridThread().Row(), 32);
  EXPECT_EQ(Cell(31, 0), "3 / 28");
}

TEST_F(LogGrid, AFilterRejectingEverythingParksWithAnEmptyPage) {
  TForm1& window = Open(scripted_);
  ShowFile(window, ThreeSectors());
  window.Viewer().RestGridThread();
  ASSERT_EQ(Cell(1, 0), "1 / 1");
  TlxLogWriter nothing = ThreeSectors();
  // A cleared filter lets no record pass.
  nothing.filter = {};
  ShowFile(window, nothing);
  ASSERT_TRUE(WaitForPark(window));
  // Only the title row is left: Row() stays at 1.
  EXPECT_EQ(window.Viewer().GridThread().Row(), 1);
  EXPECT_EQ(Positions().join(QString()), "");
  // All three sectors were loaded while looking for a passing item.
  EXPECT_EQ(window.Viewer().LogFile().Loaded(), 3u);  // walked to the end
}

TEST_F(LogGrid, AResizeBeforeAnyFileRestartsAnEmptyPage) {
  TForm1& window = Open(scripted_);
  // A height of 340 leaves room for 20 rows.
  window.resize(979, 340);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Grid()->rowCount() == 20; }, 20000));
  window.Viewer().RestGridThread();
  EXPECT_EQ(window.Viewer().GridThread().State(), FillGridThread::kIdle);
  // After the resize, the rest leaves EndRow at the new row count of 20, even with no file shown.
  EXPECT_EQ(window.Viewer().GridThread().EndRow(), 20);
  EXPECT_EQ(Positions().join(QString()), "");
}

TEST_F(LogGrid, AResizeRebuildsThePageFromItsFirstItem) {
  TForm1& window = Open(scripted_);
  ShowFile(window, ThreeSectors());
  // Item index 5 of sector 3 is shown as "3 / 6". A page of 31 rows then runs to "3 / 36".
  window.Viewer().ShowWorkingFilePage(3, 5);
  window.Viewer().RestGridThread();
  ASSERT_EQ(Positions(), FlowPositions(6, 36));
  // The scroll bar holds 2, the distance of sector 3 from the oldest sector 1.
  EXPECT_EQ(Find<QScrollBar>("ScrollBar1")->value(), 2);
  Grid()->resize(600, 300);
  window.resize(979, 340);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Grid()->rowCount() == 20; }, 20000));
  window.Viewer().RestGridThread();
  // 20 rows leave 19 for items: the page keeps its first item "3 / 6" and ends at "3 / 24".
  EXPECT_EQ(Positions(), FlowPositions(6, 24));
  // The last column takes the grid's width but 5 pixels.
  EXPECT_EQ(Grid()->columnWidth(4), 600 - (31 + 44 + 27 + 35) - 5);
  window.resize(979, 700);
  // 41 rows give 40 item rows. Items 6 to 40 fill 35 of them, and the other 5 stay empty.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Grid()->rowCount() == 41; }, 20000));
  window.Viewer().RestGridThread();
  // The file ends after item 40: the rest of the page stays empty.
  EXPECT_EQ(Positions(), FlowPositions(6, 40) + QStringList(5, QString()));
  EXPECT_EQ(window.Viewer().GridThread().State(), FillGridThread::kIdle);
}

TEST_F(LogGrid, StopOnAFullPageLeavesTheState) {
  TForm1& window = Open(scripted_);
  ShowFile(window, ThreeSectors());
  window.Viewer().RestGridThread();
  // Stop on a parked thread returns the row it reached, 32, and leaves the thread idle.
  EXPECT_EQ(window.Viewer().GridThread().Stop(), 32);
  EXPECT_EQ(window.Viewer().GridThread().State(), FillGridThread::kIdle);
}

TEST_F(LogGrid, TheWindowClosesWhileTheThreadIsParkedOrFilling) {
  struct Case {
    const char* name;
    bool filling;
    // true: the fixture's window is dropped while the thread is still parked or filling.
    bool destroy;  // the window deleted without closing it
  };
  const Case cases[] = {{"parked, closed", false, false},
                        {"parked, destroyed", false, true},
                        {"filling, closed", true, false},
                        {"filling, destroyed", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TForm1& window = Open(scripted_);
    ShowFile(window, ThreeSectors());
    // Without an event loop the thread waits for its first row.
    if (c.filling) {
      // No event loop has run, so the thread is still filling.
      ASSERT_EQ(window.Viewer().GridThread().State(), FillGridThread::kFilling);
    } else {
      window.Viewer().RestGridThread();
    }
    if (c.destroy) {
      // Destroying the window must not hang or crash while the thread is parked or filling.
      window_.reset();
      continue;
    }
    Close();
    // Close ends the thread and closes the log file, clearing kOpened.
    EXPECT_TRUE(window.Viewer().GridThread().isFinished());
    EXPECT_EQ(window.Viewer().LogFile().Flags() & TLogFile::kOpened, 0u);
    window_.reset();
  }
}

int ThreadsNamed(const std::string& wanted) {
  int named = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named += name == wanted;
  }
  return named;
}

TEST_F(LogGrid, TheThreadIsNamedFillMainGrid) {
  Open(scripted_);
  // Exactly one thread has the name, not one per page.
  EXPECT_TRUE(QTest::qWaitFor([] { return ThreadsNamed("FillMainGrid") == 1; }, 20000));
}

TEST_F(LogGrid, ShowingTheWindowLetsOnlyNode21sFlowValuesPass) {
  TForm1& window = Open(scripted_);
  // Before any file is shown, the filter lets only node 21's flow values pass.
  EXPECT_EQ(window.Viewer().LogFile().Filter().classMasks[0], 1u << 21);
  TlxLogWriter everything = ThreeSectors();
  // All bits set: the shown file's own filter replaces the window's while it is open.
  everything.filter.classMasks[0] = 0xFFFFFFFF;
  ShowFile(window, everything);
  window.Viewer().RestGridThread();
  EXPECT_EQ(window.Viewer().LogFile().Filter().classMasks[0], 0xFFFFFFFFu);
  window.LanguageClick(1);
  // The language click puts node 21's mask back.
  EXPECT_EQ(window.Viewer().LogFile().Filter().classMasks[0], 1u << 21);
}

}  // namespace
}  // namespace dosiran::testing
