// The TLX log-file reader: the ring scan, loading and unpacking sectors, the
// filter, files that are damaged or lie about themselves, and the locks
// SQLite holds on a file in this process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operator/files/TLogFile.h"
#include "platform/JudgedOpen.h"
#include "platform/OutsideFile.h"
#include "tests/support/BeforeSqliteLooksAt.h"
#include "tests/support/HeldLocks.h"
#include "tests/support/KilledTransaction.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TlxLogFiles.h"
#include "tests/support/WithoutProc.h"

namespace dosiran::testing {
namespace {

class LogFile : public ::testing::Test {
 protected:
  // Writes the file, opens it and scans its ring.
  TLogFile& Open(const TlxLogWriter& writer) {
    EXPECT_NE(reader_.Open(WriteLogFile(folder_, writer)), 0u);
    reader_.ScanRing();
    return reader_;
  }

  // The sequence numbers a walk from First with Next loads.
  std::vector<uint32_t> Walk() {
    std::vector<uint32_t> loaded;
    for (uint32_t sequence = reader_.First(); sequence != 0; sequence = reader_.Next()) {
      loaded.push_back(sequence);
      if (loaded.size() > 1000) break;  // a walk that does not end
    }
    return loaded;
  }

  quorvel::testing::TempFolder folder_;
  TLogFile reader_;
};

std::vector<uint32_t> Sequences(uint32_t first, uint32_t last) {
  std::vector<uint32_t> sequences;
  for (uint64_t s = first; s <= last; ++s) sequences.push_back(static_cast<uint32_t>(s));
  return sequences;
}

TEST(Crc16, IsXmodem) {
  const char* check = "123456789";
  EXPECT_EQ(Crc16(9, reinterpret_cast<const uint8_t*>(check)), 0x31C3);
  const std::vector<uint8_t> zeros(510, 0);
  EXPECT_EQ(Crc16(510, zeros.data()), 0);
}

TEST_F(LogFile, FindsTheOldestAndNewestSectorOfTheRingAndWalksIt) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sequences;
    uint32_t oldest, newest, count;
  };
  const Case cases[] = {
      {"fresh file", std::vector<uint32_t>(10, 0), 0, 0, 0},
      {"wrapped", {21, 22, 13, 14, 15, 16, 17, 18, 19, 20}, 13, 22, 10},
      {"part used", {1, 2, 3, 4, 0, 0, 0, 0, 0, 0}, 1, 4, 4},
      {"full", Sequences(1, 10), 1, 10, 10},
      {"wrapped at the second sector", {11, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2, 11, 10},
      // The sector after the newest is empty and the count equals newest + 1:
      // not a wrap that would start the ring at an empty sector.
      {"one empty sector left", {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 1, 9, 9},
      {"first sector empty", {0, 1, 2, 3, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {"a number repeated", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 5, 5, 1},
      {"a ring of one sector", {7}, 7, 7, 1},
      {"at the top of the numbers", {0xFFFFFFFE, 0xFFFFFFFF, 0, 0}, 0xFFFFFFFE, 0xFFFFFFFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLogFile& file = Open(RingOf(c.sequences));
    EXPECT_EQ(file.Oldest(), c.oldest);
    EXPECT_EQ(file.Newest(), c.newest);
    EXPECT_EQ(file.Header().dataCount, c.count);
    EXPECT_EQ(Walk(), c.count == 0 ? std::vector<uint32_t>{} : Sequences(c.oldest, c.newest));
  }
}

TEST_F(LogFile, MapsSequenceNumbersOfAWrappedRingToTheirSectors) {
  TLogFile& file = Open(RingOf({21, 22, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(file.SequenceToSector(15), TlxLogWriter::kDataSector + 4);
  EXPECT_EQ(file.SequenceToSector(21), TlxLogWriter::kDataSector);
  EXPECT_EQ(file.SequenceToSector(20), TlxLogWriter::kDataSector + 9);
  EXPECT_EQ(file.Load(17), 17u);
  EXPECT_EQ(file.Item(0).bytes[0], TypeNode(4, 6));  // slot 6's control record
}

TEST_F(LogFile, UnpacksEveryRecordTypeByItsLength) {
  TlxLogWriter writer(4);
  const std::vector<LogRecordBytes> records = {FloatTimeRecord(21, 1.5f, 1000),
                                               FloatRecord(3, 2.0f),
                                               DoubleRecord(7, 0.25),
                                               LongStatusRecord(5, 7),
                                               ControlRecord(2),
                                               AcyclicRecord(5, 2, 33131, 33, 0xC0, {1, 2}),
                                               AcyclicRecord(6, 21, 33131, 33, 0x41),
                                               BroadcastRecord(2, 0, 0, 0, "status")};  // length byte 10
  std::vector<uint8_t> packed;
  for (const auto& record : records) packed.insert(packed.end(), record.begin(), record.end());
  writer.SetSector(0, 7, packed);
  TLogFile& file = Open(writer);
  ASSERT_EQ(file.First(), 7u);
  ASSERT_EQ(file.ItemCount(), records.size());
  const uint16_t lengths[] = {10, 6, 10, 5, 1, 8, 6, 12};
  for (size_t i = 0; i < records.size(); ++i) {
    const LogItem& item = file.Item(static_cast<int32_t>(i));
    EXPECT_EQ(item.sequence, 7u);
    EXPECT_EQ(item.recordNo, i + 1);
    EXPECT_EQ(item.length, lengths[i]) << i;
    EXPECT_EQ(std::memcmp(item.bytes, records[i].data(), records[i].size()), 0) << i;
  }
}

TEST_F(LogFile, FillsASectorWith506ControlRecords) {
  TlxLogWriter writer(2);
  writer.SetSector(0, 1, std::vector<uint8_t>(506, TypeNode(4, 9)));
  TLogFile& file = Open(writer);
  EXPECT_EQ(file.First(), 1u);
  EXPECT_EQ(file.ItemCount(), 506);
  EXPECT_EQ(file.Item(505).recordNo, 506);
}

// A record that does not fit or has a length byte out of range ends the
// sector; the records before it stay.
TEST_F(LogFile, EndsTheSectorAtARecordThatCannotBeRight) {
  auto controls = [](size_t n) { return std::vector<uint8_t>(n, TypeNode(4, 1)); };
  auto with = [](std::vector<uint8_t> bytes, std::initializer_list<uint8_t> tail) {
    bytes.insert(bytes.end(), tail);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t items;
  };
  std::vector<uint8_t> longest = AcyclicRecord(6, 21, 1, 1, 0x41, std::vector<uint8_t>(130, 0xAB));
  std::vector<uint8_t> tooLong = longest;
  tooLong[1] = 135;
  const Case cases[] = {
      {"length byte 200", with(controls(1), {TypeNode(5, 2), 200, 33, 0x6B, 0x81, 0xC0}), 1},
      {"length byte below the header", with(controls(1), {TypeNode(7, 2), 3, 0, 0, 0, 0}), 1},
      {"length byte 0", with(controls(2), {TypeNode(6, 2), 0, 0, 0, 0}), 2},
      {"136 bytes", with(longest, {}), 1},
      {"137 bytes", with(tooLong, {}), 0},
      {"past the record bytes", with(controls(500), {TypeNode(0, 21), 0, 0, 0, 0, 0}), 500},
      {"length byte would be the CRC", with(controls(505), {TypeNode(7, 1)}), 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlxLogWriter writer(2);
    ASSERT_TRUE(writer.SetSector(0, 1, c.bytes));
    TLogFile& file = Open(writer);
    file.ReadSector(TlxLogWriter::kDataSector);
    EXPECT_EQ(file.SplitSector(), c.items);
  }
}

TEST_F(LogFile, ASectorWithoutRecordsEndsTheWalk) {
  TlxLogWriter writer = RingOf({1, 2, 3, 4});
  writer.SetSector(1, 2, {});
  TLogFile& file = Open(writer);
  EXPECT_EQ(file.Newest(), 4u);
  EXPECT_EQ(Walk(), std::vector<uint32_t>{1});
  EXPECT_EQ(file.ItemCount(), 0);
}

// Loading gives items only for sectors of the ring that hold the number
// asked for, so no walk loops and no other sector is read as data.
TEST_F(LogFile, LoadsOnlyTheSectorsOfTheRing) {
  TLogFile& file = Open(RingOf({21, 22, 13, 14, 14, 16, 17, 18, 19, 20}));
  EXPECT_EQ(Walk(), (std::vector<uint32_t>{13, 14}));
  ASSERT_EQ(file.Load(22), 22u);
  for (uint32_t outside : {0u, 12u, 23u, 0xFFFFFFFFu}) {
    EXPECT_EQ(file.Load(outside), 0u) << outside;
    EXPECT_EQ(file.Loaded(), 22u) << outside;
    EXPECT_EQ(file.ItemCount(), 1) << outside;
  }
  // Unwrapped from 100: sequence 88 would be the header sector.
  TLogFile& late = Open(RingOf(Sequences(100, 109)));
  EXPECT_EQ(late.SequenceToSector(88), 0u);
  EXPECT_EQ(late.Load(88), 0u);
}

TEST_F(LogFile, ASectorThatFailedToReadIsNotTakenFromTheCache) {
  TLogFile& file = Open(RingOf({1, 2}));
  ASSERT_EQ(file.Load(1), 1u);
  EXPECT_EQ(file.ReadSector(100000), 0);
  EXPECT_EQ(file.Load(1), 1u);
  EXPECT_EQ(file.ItemCount(), 1);
}

TEST_F(LogFile, ItemsKeepNoBytesOfAnEarlierLongerRecord) {
  TlxLogWriter writer(2);
  writer.SetSector(0, 1, AcyclicRecord(6, 21, 1, 1, 0x41, std::vector<uint8_t>(100, 0xAB)));
  writer.SetSector(1, 2, ControlRecord(3));
  TLogFile& file = Open(writer);
  ASSERT_EQ(file.First(), 1u);
  ASSERT_EQ(file.Next(), 2u);
  const LogItem& item = file.Item(0);
  EXPECT_EQ(item.length, 1);
  for (uint32_t i = 1; i < kLogItemBytes; ++i) ASSERT_EQ(item.bytes[i], 0) << i;
}

TEST_F(LogFile, FilterPassesByClassMaskObjectRangeAndBroadcastWord) {
  TLogFile file;
  LogFileFilter& filter = file.Filter();
  auto item = [](const LogRecordBytes& record) {
    LogItem made{};
    std::memcpy(made.bytes, record.data(), record.size());
    made.length = static_cast<uint16_t>(record.size());
    return made;
  };
  struct Case {
    const char* name;
    LogFileFilter filter;
    LogRecordBytes record;
    int passes;
  };
  LogFileFilter node21{};
  node21.classMasks[0] = 1u << 21;
  node21.classMasks[4] = 1u << 21;
  LogFileFilter all{};
  all.requestHigh = all.responseHigh = 0xFFFF;
  all.broadcasts = 1;
  LogFileFilter narrow{};
  narrow.requestLow = narrow.requestHigh = 500;
  narrow.responseLow = 100;
  narrow.responseHigh = 200;
  const Case cases[] = {
      {"node 21", node21, FloatTimeRecord(21, 1, 1), 1},
      {"node 20", node21, FloatTimeRecord(20, 1, 1), 0},
      {"node 21, another type", node21, FloatRecord(21, 1), 0},
      {"control of node 21", node21, ControlRecord(21), 1},
      {"request for object 0", all, AcyclicRecord(5, 2, 0, 1, 0xC0), 0},
      {"request for object 65535", all, AcyclicRecord(5, 2, 65535, 1, 0xC0), 1},
      {"response for object 1", all, AcyclicRecord(6, 21, 1, 1, 0x41), 1},
      {"broadcast", all, BroadcastRecord(2, 3, 1, 1), 1},
      {"request, low equal to high", narrow, AcyclicRecord(5, 2, 500, 1, 0xC0), 0},
      {"response at the low end", narrow, AcyclicRecord(6, 21, 100, 1, 0x41), 0},
      {"response at the high end", narrow, AcyclicRecord(6, 21, 200, 1, 0x41), 1},
      {"broadcast word 0", narrow, BroadcastRecord(2, 3, 1, 1), 0},
  };
  for (const Case& c : cases) {
    filter = c.filter;
    LogItem made = item(c.record);
    EXPECT_EQ(file.FilterPasses(&made), c.passes) << c.name;
  }
  EXPECT_EQ(file.FilterPasses(nullptr), 0);
  EXPECT_EQ(file.ItemPasses(0), 0);  // no items
  EXPECT_EQ(file.ItemPasses(-1), 0);
}

// Each damage gives its result; none reads outside the file.
TEST_F(LogFile, DamagedFilesGiveAClearResult) {
  struct Case {
    const char* name;
    LogFileFault fault;
    bool opens;
    uint32_t flags;
    std::vector<uint32_t> walk;
  };
  const Case cases[] = {
      {"data sector CRC", LogFileFault::kDataSectorCrc, true, 0x1, {}},
      {"parameter CRC", LogFileFault::kParameterCrc, true, 0x5, Sequences(1, 6)},
      {"dump CRC", LogFileFault::kDumpCrc, true, 0x9, Sequences(1, 6)},
      {"wrong magic", LogFileFault::kWrongMagic, false, 0x2, {}},
      {"truncated", LogFileFault::kTruncated, true, 0x1, {1}},
      {"filter outside", LogFileFault::kFilterOutside, false, 0x2, {}},
      {"parameters past the end", LogFileFault::kParameterOutside, true, 0x5, Sequences(1, 6)},
      {"dump outside", LogFileFault::kDumpOutside, true, 0x9, Sequences(1, 6)},
      {"dump without sectors", LogFileFault::kDumpEmpty, true, 0x9, Sequences(1, 6)},
      {"dump of 0xFFFFFFFF sectors", LogFileFault::kHugeAreaCount, true, 0x9, Sequences(1, 6)},
      // No data sector: read at the end, the first is all zero, so the ring is empty.
      {"data at the file's end", LogFileFault::kDataAtEnd, true, 0x1, {}},
      {"data outside", LogFileFault::kDataOutside, false, 0x2, {}},
      {"record length byte", LogFileFault::kRecordLength, true, 0x1, Sequences(1, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlxLogWriter writer = RingOf(Sequences(1, 6));
    writer.Inject(c.fault);
    const std::string path = WriteLogFile(folder_, writer);
    const uint32_t size = reader_.Open(path);
    EXPECT_EQ(size, c.opens ? std::filesystem::file_size(path) : 0u);
    EXPECT_EQ(reader_.Flags(), c.flags);
    EXPECT_EQ(reader_.Name(), c.opens ? path : "");
    reader_.ScanRing();
    EXPECT_EQ(Walk(), c.walk);
    if (c.walk.empty()) {
      EXPECT_EQ(reader_.Header().dataCount, 0u);
    }
  }
}

TEST_F(LogFile, OpenFailsForAMissingOrShortFileAndForgetsTheLastOne) {
  Open(RingOf({1, 2}));
  ASSERT_EQ(reader_.First(), 1u);
  EXPECT_EQ(reader_.Open(folder_.File("missing.DAT")), 0u);
  EXPECT_EQ(reader_.Flags(), 0u);
  EXPECT_EQ(reader_.First(), 0u);
  quorvel::testing::WriteText(folder_.File("short.DAT"), "DM\x01");
  EXPECT_EQ(reader_.Open(folder_.File("short.DAT")), 0u);
  EXPECT_EQ(reader_.Flags(), TLogFile::kNotALogFile);
  EXPECT_EQ(reader_.Open(folder_.Path()), 0u);  // a folder
}

// Nothing of the file opened before decides why this one failed.
TEST_F(LogFile, EveryOpenStartsFromClearFlags) {
  struct Case {
    const char* before;
    const char* name;
    uint32_t flags;
    int error;
  };
  const Case cases[] = {
      {"short.DAT", "missing.DAT", 0, ENOENT},        {"short.DAT", "locked.DAT", 0, EACCES},
      {"LOG.DAT", "missing.DAT", 0, ENOENT},          {"missing.DAT", "short.DAT", TLogFile::kNotALogFile, 0},
      {"short.DAT", "LOG.DAT", TLogFile::kOpened, 0},
  };
  WriteLogFile(folder_, RingOf({1, 2}));
  quorvel::testing::WriteText(folder_.File("short.DAT"), "DM\x01");
  quorvel::testing::WriteText(folder_.File("locked.DAT"), "");
  std::filesystem::permissions(folder_.File("locked.DAT"), std::filesystem::perms::none);
  const bool privileged = geteuid() == 0;  // reads whatever the permissions say
  for (const Case& c : cases) {
    if (c.error == EACCES && privileged) continue;
    SCOPED_TRACE(std::string(c.before) + " then " + c.name);
    reader_.Open(folder_.File(c.before));
    EXPECT_EQ(reader_.Open(folder_.File(c.name)) != 0, (c.flags & TLogFile::kOpened) != 0);
    EXPECT_EQ(reader_.Flags(), c.flags);
    EXPECT_EQ(reader_.OpenError(), c.error);
  }
}

// A folder, a named pipe or a device is no log file, also at a link's end,
// and opening one never waits for a writer.
TEST_F(LogFile, RefusesWhatIsNoRegularFile) {
  quorvel::testing::PlantedPipe pipe(folder_.File("pipe.DAT"));
  std::filesystem::create_symlink(pipe.Path(), folder_.File("link.DAT"));
  for (const std::string& name : {folder_.Path(), pipe.Path(), folder_.File("link.DAT"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reader_.Open(name), 0u);
    EXPECT_EQ(reader_.Flags(), 0u);
    EXPECT_EQ(reader_.OpenError(), quorvel::kNotARegularFile);
    EXPECT_EQ(reader_.Name(), "");
  }
  EXPECT_FALSE(pipe.Released()) << "the open waited for the pipe's writer";
}

// Another program that puts a named pipe in the log file's place in the
// moment between the reader's look at the name and SQLite's open of it: the
// pipe is refused as no regular file, as SQLite opens it, never waited on.
TEST_F(LogFile, APipePutInTheFilesPlaceAsSqliteOpensItIsRefusedWithoutWaiting) {
  const std::string path = std::filesystem::canonical(WriteLogFile(folder_, RingOf({1, 2, 3}))).string();
  std::optional<quorvel::testing::PlantedPipe> pipe;
  {
    quorvel::testing::BeforeSqliteLooksAt planting(path, [&] {
      std::filesystem::rename(path, path + ".moved");
      pipe.emplace(path, std::chrono::seconds(2));
    });
    EXPECT_EQ(reader_.Open(path), 0u);
    ASSERT_TRUE(planting.Planted()) << "SQLite never came to the file's name";
  }
  EXPECT_EQ(reader_.OpenError(), quorvel::kNotARegularFile);
  EXPECT_EQ(reader_.Name(), "");
  EXPECT_FALSE(pipe->Released()) << "the open waited for the pipe's writer";
}

// Where /proc is not mounted, a file that is there cannot be judged as it is
// opened: the reader says so, not that the file is missing.
TEST_F(LogFile, WithoutProcAFileThatIsThereCannotBeJudged) {
  const std::string path = WriteLogFile(folder_, RingOf({1, 2, 3}));
  const quorvel::testing::WithoutProcOutcome outcome =
      quorvel::testing::WithoutProc([] { return true; },
                                    [&] {
                                      const uint32_t size = reader_.Open(path);
                                      return std::to_string(size) + " " + std::to_string(reader_.OpenError());
                                    });
  if (!outcome.skipped.empty()) GTEST_SKIP() << "no mount namespace of its own: " << outcome.skipped;
  ASSERT_TRUE(outcome.ok) << outcome.said;
  EXPECT_EQ(outcome.said, "0 " + std::to_string(quorvel::kNotJudged));
}

// A link is read as the file it leads to, under the name it was given.
TEST_F(LogFile, ReadsALogFileThroughALink) {
  const std::string path = WriteLogFile(folder_, RingOf({1, 2, 3}));
  const std::string link = folder_.File("link.DAT");
  std::filesystem::create_symlink(path, link);
  EXPECT_EQ(reader_.Open(link), std::filesystem::file_size(path));
  EXPECT_EQ(reader_.OpenError(), 0);
  EXPECT_EQ(reader_.Name(), link);
  reader_.ScanRing();
  EXPECT_EQ(Walk(), Sequences(1, 3));
}

// The locks that SQLite holds on a file in this process stay held, for
// other programs to meet, while the reader opens, reads and closes that
// file: the kernel drops all of a process's locks of a file when the
// process closes any descriptor of it opened for reading. The recording the
// library makes, chosen with the filter of log files, is refused as no log
// file; a log file that a file of SQLite's own holds a read lock on is read,
// then closed by the next file's open and by the reader's end.
TEST_F(LogFile, TheLocksThisProcessHoldsOnTheFileOutliveItsOpenAndClose) {
  using quorvel::testing::HeldLock;
  struct Case {
    const char* what;
    bool recording;
    std::vector<HeldLock> locks;
  };
  const Case cases[] = {
      {"a recording inside a writer's transaction",
       true,
       {{"", quorvel::testing::kReservedByte, 1, "a write lock"},
        {"", quorvel::testing::kSharedFirst, quorvel::testing::kSharedBytes, "a read lock"}}},
      {"a log file SQLite reads",
       false,
       {{"", quorvel::testing::kSharedFirst, quorvel::testing::kSharedBytes, "a read lock"}}},
  };
  const std::string next = WriteLogFile(folder_, RingOf({1}), "NEXT.DAT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.recording ? folder_.File("recording.tts") : WriteLogFile(folder_, RingOf({1, 2, 3}));
    quorvel::testing::HeldLocks held(path, c.locks);
    if (c.recording) {
      ASSERT_NO_FATAL_FAILURE(quorvel::testing::WriteCommittedFlowValues(path, 100));
      ASSERT_NO_FATAL_FAILURE(held.HoldAsWriter("BEGIN IMMEDIATE"));
    } else {
      ASSERT_NO_FATAL_FAILURE(held.HoldAsReader());
    }
    held.ExpectHeld("before the open");
    {
      TLogFile file;
      EXPECT_EQ(file.Open(path) != 0, !c.recording);
      EXPECT_EQ(file.Flags(), c.recording ? TLogFile::kNotALogFile : TLogFile::kOpened);
      held.ExpectHeld("opened");
      file.ScanRing();
      EXPECT_EQ(file.First(), c.recording ? 0u : 1u);
      held.ExpectHeld("read");
      EXPECT_NE(file.Open(next), 0u);
      held.ExpectHeld("the next file opened");
      file.Open(path);
    }
    held.ExpectHeld("the reader ended");
  }
}

TEST_F(LogFile, KeepsTheParameterAreasFirstSector) {
  TlxLogWriter writer(2);
  writer.parameters[0] = 0x5A;
  writer.parameters[509] = 0xA5;
  TLogFile& file = Open(writer);
  EXPECT_EQ(file.Flags(), TLogFile::kOpened);
  EXPECT_EQ(file.ParameterCopy()[0], 0x5A);
  EXPECT_EQ(file.ParameterCopy()[509], 0xA5);
}

TEST_F(LogFile, CloseForgetsTheRingAndTheItems) {
  TLogFile& file = Open(RingOf({21, 22, 13, 14, 15, 16, 17, 18, 19, 20}));
  ASSERT_EQ(file.First(), 13u);
  file.Close();
  EXPECT_EQ(file.Flags() & TLogFile::kOpened, 0u);
  EXPECT_EQ(file.ItemCount(), 0);
  EXPECT_EQ(file.Loaded(), 0u);
  EXPECT_EQ(file.Oldest(), 0u);
  EXPECT_EQ(file.Newest(), 0u);
  EXPECT_EQ(file.Name(), "");
  EXPECT_EQ(file.First(), 0u);
  EXPECT_EQ(file.Next(), 0u);
}

// The build's sample: a wrapped ring of 48 sectors of the flowmeter's
// traffic, every record passing the filter it was logged under.
TEST_F(LogFile, ReadsTheSampleFile) {
  ASSERT_NE(reader_.Open(QUORVEL_TEST_BINARY_DIR "/samples/sample.dat"), 0u);
  EXPECT_EQ(reader_.Flags(), TLogFile::kOpened);
  reader_.ScanRing();
  EXPECT_EQ(reader_.Header().dataCount, 48u);
  EXPECT_GT(reader_.Oldest(), 1u);
  EXPECT_EQ(Walk(), Sequences(reader_.Oldest(), reader_.Newest()));
  int passing = 0;
  int types = 0;
  for (uint32_t s = reader_.First(); s != 0; s = reader_.Next()) {
    for (int32_t i = 0; i < reader_.ItemCount(); ++i) {
      passing += reader_.ItemPasses(i);
      types |= 1 << (reader_.Item(i).bytes[0] >> 5);
    }
  }
  EXPECT_GT(passing, 48 * 40);
  EXPECT_EQ(types, 0xFF);
}

}  // namespace
}  // namespace dosiran::testing
