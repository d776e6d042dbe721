// The Record machine on an adapter double: exactly the telegrams a test puts
// on the data pipe reach the machine, one worker cycle at a time on the fake
// clock. The adapter is not logged in, so a recording skips its header and
// runs from the first cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device_link/core/LibraryPaths.h"
#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/machines/StateMachineConnect.h"
#include "device_link/machines/StateMachineRecord.h"
#include "telegram/TelegramEncoder.h"
#include "tests/support/FilePermissionsApply.h"
#include "tests/support/FollowingViewer.h"
#include "tests/support/FullDiskVfs.h"
#include "tests/support/MachineRig.h"
#include "tests/support/PlantAtOpenVfs.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/PlantedThing.h"
#include "tests/support/RecorderTestSupport.h"
#include "tests/support/SlotRig.h"
#include "tests/support/TheirFile.h"
#include "tests/support/Watchdog.h"

namespace quorvel::test {
namespace {

using quorvel::testing::kDayMs;
using quorvel::testing::ReadText;
using quorvel::testing::SqliteInt;

constexpr int32_t kActive = QVL_RECORDING_MONITORING_ACTIVE;

class RecordMachine : public ::testing::Test {
 protected:
  RecordMachine() { Paths().SetOutputPath(output.Path()); }
  ~RecordMachine() override { Paths().SetOutputPath(""); }

  EventCode Start(bool toFile, bool toCallback) {
    AdapterDescriptor descriptor = rig.device->descriptor;
    return record.Start(toFile ? &path : nullptr, toCallback ? &Monitor::OnTelegrams : nullptr, monitor.Context(), true,
                        descriptor);
  }
  void Cycle(const std::vector<Frame>& frames = {}) { rig.Cycle({&record}, frames); }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) Cycle();
  }
  // `count` flow telegrams of node 21 with adapter stamps; the device time
  // stamp numbers them across the test.
  std::vector<Frame> Flow(int count) {
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i, ++sent) {
      FrameOptions options;
      options.hasAdapterStamp = true;
      options.adapterStamp = 1000 * sent;
      frames.push_back(TelegramEncoder::FloatTimestamp(21, 0, 1.25f, sent, options));
    }
    return frames;
  }
  // Device time stamps of the records delivered, in delivery order.
  std::vector<uint32_t> DeliveredNumbers() const {
    std::vector<uint32_t> numbers;
    for (const TelegramRecord& r : monitor.records) numbers.push_back(r.deviceTimestamp);
    return numbers;
  }
  static std::vector<uint32_t> Numbers(uint32_t count) {
    std::vector<uint32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i) numbers[i] = i;
    return numbers;
  }

  MachineRig rig;  // the fake clock first
  quorvel::testing::TempFolder output;
  StateMachineConnect connect{0, rig.device, rig.logger};
  StateMachineAcyclic acyclic{0, rig.device, rig.logger};
  StateMachineRecord record{0, rig.device, rig.logger, connect, acyclic};
  Monitor monitor;
  char* path = nullptr;
  uint32_t sent = 0;
};

TEST_F(RecordMachine, DeliversByCountOrPeriodAndLosesNothingAtTheEnd) {
  enum class End { kStop, kTeardown };
  struct Case {
    const char* name;
    int32_t mode;
    int32_t value;
    std::vector<int> framesPerCycle;
    std::vector<int32_t> deliveries;  // counts before the end
    End end;
    int stopCycleFrames;        // telegrams of the cycle that completes a stop
    std::vector<int32_t> last;  // counts of the end's deliveries
  };
  const std::vector<int> silent(120, 0);
  const std::vector<int> steady(80, 10);
  const Case cases[] = {
      {"count: a backlog goes one batch per cycle", 1, 100, {250, 0, 0, 0}, {100, 100}, End::kStop, 0, {50}},
      {"count: the rest waits for a full batch", 1, 100, {250, 0, 50, 0}, {100, 100, 100}, End::kStop, 0, {0}},
      {"count: the stop cycle's telegrams come last", 1, 100, {30}, {}, End::kStop, 20, {50}},
      {"period: a silent bus gets empty calls", 0, 1000, silent, {0, 0, 0}, End::kStop, 0, {0}},
      {"period: everything pending once a period", 0, 1000, steady, {400, 400}, End::kStop, 0, {0}},
      {"period: the teardown delivers the rest once",
       0,
       1000,
       std::vector<int>(50, 10),
       {400},
       End::kTeardown,
       0,
       {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    monitor = Monitor{};
    sent = 0;
    rig.clock.Advance(1000);  // a new second: a new file name
    record.SetCallbackMode(c.mode, c.value);
    ASSERT_EQ(Start(true, true), QVL_OK);
    ASSERT_NE(path, nullptr);
    std::string file = path;
    Cycle(Flow(5));  // acknowledged, header skipped: these are not monitored
    ASSERT_EQ(record.Flags() & kActive, kActive);
    sent = 0;
    for (int frames : c.framesPerCycle) Cycle(Flow(frames));
    EXPECT_EQ(monitor.counts, c.deliveries);

    size_t before = monitor.counts.size();
    if (c.end == End::kStop) {
      record.RequestStop();
      Cycle(Flow(c.stopCycleFrames));
    } else {
      record.Reset();
    }
    EXPECT_EQ(std::vector<int32_t>(monitor.counts.begin() + static_cast<long>(before), monitor.counts.end()), c.last);
    EXPECT_EQ(record.Flags(), 0);
    // Every telegram once, in order, to the callback and into the file.
    EXPECT_EQ(DeliveredNumbers(), Numbers(sent));
    EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), sent);
    EXPECT_FALSE(FileOpenInProcess(file));
  }
}

TEST_F(RecordMachine, RotatesDailyAndEndsAfterTheTenthFile) {
  ASSERT_EQ(Start(true, false), QVL_OK);
  const std::string first = path;
  Cycle();
  ASSERT_EQ(record.Flags(), kActive);
  rig.TakeCodes();

  std::vector<std::string> reported;
  for (int file = 2; file <= 10; ++file) {
    rig.clock.Advance(kDayMs);
    Cycle(Flow(1));
  }
  std::vector<int32_t> expected = {300070};
  expected.insert(expected.end(), 9, 300071);
  EXPECT_EQ(rig.TakeCodes(), expected);
  const std::string stem = first.substr(0, first.size() - 4);
  EXPECT_EQ(rig.EventsWith(300070)[0].text, stem + ".ttc");
  EXPECT_EQ(rig.EventsWith(300071).back().text, stem + "_10.tts");
  EXPECT_EQ(std::string(path), first);  // the client's name stays the recording's name

  // The eleventh file does not exist: the machine stops the recording itself.
  rig.clock.Advance(kDayMs);
  Cycle(Flow(1));
  EXPECT_EQ(rig.TakeCodes(), (std::vector<int32_t>{300072, 400059}));
  EXPECT_EQ(rig.EventsWith(300072)[0].text, "Max. TTS catalog size reached");
  Cycle();
  EXPECT_EQ(rig.TakeCodes(), std::vector<int32_t>{QVL_MONITORING_STOPPED});
  EXPECT_EQ(record.Flags(), 0);

  std::string catalog = ReadText(stem + ".ttc");
  std::string lines = std::filesystem::path(first).filename().string() + "\r\n";
  for (int file = 2; file <= 10; ++file) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%02d.tts", file);
    lines += std::filesystem::path(stem + suffix).filename().string() + "\r\n";
    EXPECT_EQ(SqliteInt(stem + suffix, "SELECT count(*) FROM STREAM_TelegramData"), 1) << suffix;
  }
  EXPECT_EQ(catalog, lines);
  EXPECT_FALSE(std::filesystem::exists(stem + "_11.tts"));
}

// Users' home and data folders are often reached through symbolic links:
// a recording into such a folder makes its file, its continuation file and
// its catalog there and keeps every telegram.
TEST_F(RecordMachine, RecordsIntoAFolderReachedThroughALink) {
  namespace fs = std::filesystem;
  fs::create_directories(output.Path() + "/real/data");
  fs::create_directory_symlink(output.Path() + "/real", output.Path() + "/link");
  struct Case {
    const char* name;
    std::string outputPath;  // as the client sets it
    std::string realPath;    // where the files are
  };
  const Case cases[] = {
      {"the output folder is a link", output.Path() + "/link", output.Path() + "/real"},
      {"a folder above it is a link", output.Path() + "/link/data", output.Path() + "/real/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paths().SetOutputPath(c.outputPath);
    rig.clock.Advance(1000);
    sent = 0;
    ASSERT_EQ(Start(true, false), QVL_OK);
    ASSERT_NE(path, nullptr);
    const std::string first = path;
    EXPECT_EQ(first.rfind(c.outputPath + "/", 0), 0u) << first;
    Cycle();
    ASSERT_EQ(record.Flags(), kActive);
    rig.TakeCodes();
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));
    rig.clock.Advance(kDayMs);
    Cycle(Flow(10));  // on in the continuation file
    record.RequestStop();
    Cycle(Flow(5));
    EXPECT_EQ(rig.TakeCodes(), (std::vector<int32_t>{300070, 300071, 400059, QVL_MONITORING_STOPPED}));

    const std::string stem = first.substr(0, first.size() - 4);
    EXPECT_EQ(fs::canonical(first).string().rfind(fs::canonical(c.realPath).string() + "/", 0), 0u);
    EXPECT_EQ(SqliteInt(first, "SELECT count(*) FROM STREAM_TelegramData") +
                  SqliteInt(stem + "_02.tts", "SELECT count(*) FROM STREAM_TelegramData"),
              sent);
    EXPECT_EQ(ReadText(stem + ".ttc"),
              fs::path(first).filename().string() + "\r\n" + fs::path(stem + "_02.tts").filename().string() + "\r\n");
  }
}

// Something has the catalog's name before the first rotation: the catalog
// is not made, and the report says why instead of "TTS catalog created". No
// one waits on a named pipe, and what has the name (or what a link there
// points to) stays as it is. The recording goes on in its continuation file,
// unlisted, and not a telegram is lost. A folder that takes no new file any
// more takes no journal either: the old file cannot end, and the recording
// ends with the batch that was due, reported lost.
TEST_F(RecordMachine, ACatalogThatCannotBeMadeIsReportedAndCostsNoTelegram) {
  namespace fs = std::filesystem;
  using quorvel::testing::FilePermissionsApply;
  using quorvel::testing::PlantedPipe;
  using quorvel::testing::WriteText;
  quorvel::testing::Watchdog watchdog("a rotation with something at the catalog's name", std::chrono::seconds(240));
  quorvel::testing::TempFolder elsewhere;
  const std::string victim = elsewhere.File("notes.txt");
  const std::string foreign = "another program's list\r\n";
  enum class Planted { kPipe, kLinkToVictim, kForeignFile, kFolder, kReadOnlyFolder };
  struct Case {
    const char* name;
    Planted planted;
    std::vector<int32_t> codes;  // of the rotation's cycle
    const char* reason;          // of the 100301 report; none without one
    int lost;                    // telegrams of the batch that was due
  };
  const std::vector<int32_t> goesOn = {100301, 300071};
  const Case cases[] = {
      {"a named pipe", Planted::kPipe, goesOn, "its name is taken", 0},
      {"a link to another file", Planted::kLinkToVictim, goesOn, "its name is taken", 0},
      {"another program's file", Planted::kForeignFile, goesOn, "its name is taken", 0},
      {"a folder", Planted::kFolder, goesOn, "its name is taken", 0},
      {"a read-only folder", Planted::kReadOnlyFolder, {100302, 400059, 100303}, nullptr, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(victim, "the user's own notes\n");
    rig.clock.Advance(1000);
    sent = 0;
    ASSERT_EQ(Start(true, false), QVL_OK);
    const std::string first = path;
    const std::string stem = first.substr(0, first.size() - 4);
    const std::string catalog = stem + ".ttc";
    const std::string folder = first.substr(0, first.rfind('/'));
    Cycle();
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));

    std::unique_ptr<PlantedPipe> pipe;
    switch (c.planted) {
      case Planted::kPipe:
        pipe = std::make_unique<PlantedPipe>(catalog);
        break;
      case Planted::kLinkToVictim:
        fs::create_symlink(victim, catalog);
        break;
      case Planted::kForeignFile:
        WriteText(catalog, foreign);
        break;
      case Planted::kFolder:
        fs::create_directory(catalog);
        break;
      case Planted::kReadOnlyFolder:
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        break;
    }
    rig.TakeCodes();
    const size_t reported = rig.EventsWith(100301).size();
    rig.clock.Advance(kDayMs);
    {
      FilePermissionsApply permissions;
      Cycle(Flow(10));
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(rig.TakeCodes(), c.codes);
    const std::vector<Event> reports = rig.EventsWith(100301);
    EXPECT_EQ(reports.size(), reported + (c.reason ? 1 : 0));
    if (c.reason && !reports.empty()) {
      EXPECT_EQ(reports.back().text, "Could not create the TTS catalog " + catalog + ": " + c.reason);
      EXPECT_EQ(reports.back().source, "Quorvel - StateMachine 'Record'");
    }
    // The stop's telegrams, unless the recording has ended already.
    const bool ended = (record.Flags() & QVL_RECORDING_STOP_REQUESTED) != 0;
    record.RequestStop();
    Cycle(Flow(ended ? 0 : 5));
    EXPECT_EQ(record.Flags(), 0);

    int64_t rows = SqliteInt(first, "SELECT count(*) FROM STREAM_TelegramData");
    if (fs::exists(stem + "_02.tts")) rows += SqliteInt(stem + "_02.tts", "SELECT count(*) FROM STREAM_TelegramData");
    EXPECT_EQ(rows, sent - c.lost) << "no telegram lost but the batch reported";
    EXPECT_EQ(ReadText(victim), "the user's own notes\n");
    switch (c.planted) {
      case Planted::kPipe:
        EXPECT_FALSE(pipe->Released()) << "somebody waited on the pipe";
        EXPECT_TRUE(fs::is_fifo(catalog));
        break;
      case Planted::kLinkToVictim:
        EXPECT_TRUE(fs::is_symlink(catalog));
        break;
      case Planted::kForeignFile:
        EXPECT_EQ(ReadText(catalog), foreign);
        break;
      case Planted::kFolder:
        EXPECT_TRUE(fs::is_directory(catalog));
        break;
      case Planted::kReadOnlyFolder:
        EXPECT_FALSE(fs::exists(catalog));
        break;
    }
    pipe.reset();
    fs::remove_all(catalog);
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), ".tts") << entry.path() << ": nothing else is left";
    }
  }
}

// The day's continuation file is made, but cannot take the batch that was
// due: its journal's name holds another user's file, or the disk runs full
// once the file has its name, or while a viewer that took the new file at
// once holds up its first commit. The batch goes into the first file, as for
// a continuation file that cannot be made at all: the new file is removed and
// never listed, what has its journal's name stays as it is, and the recording
// ends with 100302 naming the cause and 100303. Every telegram that reached
// the callback is in the first file.
TEST_F(RecordMachine, AContinuationFileThatCannotTakeTheBatchCostsNoTelegram) {
  namespace fs = std::filesystem;
  using quorvel::testing::FollowingViewer;
  using quorvel::testing::FullDiskVfs;
  using quorvel::testing::PlantAtOpenVfs;
  using quorvel::testing::TheirFile;
  FullDiskVfs disk;
  quorvel::testing::TempFolder elsewhere;
  enum class Fault { kTheirJournal, kFullOnceNamed, kFullWhileViewed };
  struct Case {
    const char* name;
    Fault fault;
    std::vector<int32_t> codes;  // from the rotation to the end
    const char* cause;           // in the 100302 report
  };
  const std::vector<int32_t> ends = {300070, 100302, 400059, 100303, QVL_MONITORING_STOPPED};
  const Case cases[] = {
      {"another user's file at its journal's name", Fault::kTheirJournal, ends,
       "-journal is in the way (a file that belongs to another user)"},
      {"the disk runs full once it has its name", Fault::kFullOnceNamed, ends, "database or disk is full"},
      {"the disk runs full while a viewer holds its first commit",
       Fault::kFullWhileViewed,
       {300070, 300071, 100302, 400059, 100303, QVL_MONITORING_STOPPED},
       "database or disk is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.clock.Advance(1000);
    sent = 0;
    monitor = Monitor{};
    ASSERT_EQ(Start(true, true), QVL_OK);
    const std::string first = path;
    const std::string stem = first.substr(0, first.size() - 4);
    const std::string second = stem + "_02.tts";
    const std::string journal = second + "-journal";
    const std::string folder = first.substr(0, first.rfind('/'));
    Cycle();
    ASSERT_EQ(record.Flags() & kActive, kActive);
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));
    ASSERT_EQ(SqliteInt(first, "SELECT count(*) FROM STREAM_TelegramData"), 40);

    TheirFile theirs(elsewhere.File("planted"), "");
    std::unique_ptr<PlantAtOpenVfs> atTheOpen;
    std::unique_ptr<FollowingViewer> viewer;
    switch (c.fault) {
      case Fault::kTheirJournal:
        theirs.PutAt(journal);
        break;
      case Fault::kFullOnceNamed:
        atTheOpen = std::make_unique<PlantAtOpenVfs>(second, [&] { disk.SetFreeBytes(0); });
        break;
      case Fault::kFullWhileViewed:
        viewer = std::make_unique<FollowingViewer>(folder);
        break;
    }
    rig.TakeCodes();
    rig.clock.Advance(kDayMs);
    // Rows enough to need pages that the new file does not have yet.
    Cycle(Flow(200));
    if (viewer) {
      ASSERT_EQ(viewer->Held().count(second), 1u);
      disk.SetFreeBytes(0);
      viewer->LetGo();
      rig.clock.Advance(600);
      Cycle(Flow(10));
    }
    Cycle();
    EXPECT_EQ(rig.TakeCodes(), c.codes);
    EXPECT_EQ(record.Flags(), 0);
    const std::vector<Event> reports = rig.EventsWith(100302);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().text.rfind("Could not create the TTS file " + second + ": ", 0), 0u)
        << reports.back().text;
    EXPECT_NE(reports.back().text.find(c.cause), std::string::npos) << reports.back().text;
    atTheOpen.reset();
    viewer.reset();
    disk.SetFreeBytes(std::nullopt);

    EXPECT_EQ(DeliveredNumbers(), Numbers(sent));
    EXPECT_EQ(SqliteInt(first, "SELECT count(*) FROM STREAM_TelegramData"), sent);
    EXPECT_EQ(quorvel::testing::MetaData(first, "Total telegram count"), std::to_string(sent));
    EXPECT_EQ(
        SqliteInt(first,
                  "SELECT count(*) FROM STREAM_TelegramData a JOIN STREAM_TelegramData b ON b.rowid = a.rowid + 1 "
                  "WHERE b.adapterTimestamp <= a.adapterTimestamp OR a.duration != b.adapterTimestamp - "
                  "a.adapterTimestamp"),
        0)
        << "in order, each duration reaching the next row";
    EXPECT_FALSE(fs::exists(fs::symlink_status(second))) << "the new file is left";
    EXPECT_EQ(ReadText(stem + ".ttc"), fs::path(first).filename().string() + "\r\n");
    if (c.fault == Fault::kTheirJournal) theirs.ExpectUntouched();
    fs::remove(journal);
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_TRUE(entry.path().extension() == ".tts" || entry.path().extension() == ".ttc")
          << entry.path() << ": nothing else is left";
    }
    record.Reset();
  }
}

// The folder of the recording is removed under it (with the file in it):
// nothing is kept any more, so the recording ends with an error, at the
// next batch or at the stop, whichever comes first.
TEST_F(RecordMachine, AFolderRemovedUnderTheRecordingEndsItWithAnError) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool batchDue;
    std::vector<int32_t> codes;  // after the removal
  };
  const Case cases[] = {
      {"a batch is due", true, {100302, 400059, 100303, QVL_MONITORING_STOPPED}},
      {"the stop comes first", false, {400059, 100302, QVL_MONITORING_STOPPED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paths().SetOutputPath(output.Path() + "/" + std::to_string(static_cast<int>(c.batchDue)));
    fs::create_directory(output.Path() + "/" + std::to_string(static_cast<int>(c.batchDue)));
    rig.clock.Advance(1000);
    ASSERT_EQ(Start(true, false), QVL_OK);
    const std::string file = path;
    Cycle();
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));
    rig.TakeCodes();

    fs::remove_all(output.Path() + "/" + std::to_string(static_cast<int>(c.batchDue)));
    if (c.batchDue) {
      rig.clock.Advance(600);
      Cycle(Flow(10));
    } else {
      record.RequestStop();
    }
    Cycle();
    EXPECT_EQ(rig.TakeCodes(), c.codes);
    const std::vector<Event> reports = rig.EventsWith(100302);
    EXPECT_FALSE(reports.empty());
    if (!reports.empty()) {
      EXPECT_EQ(reports.back().text,
                "The TTS file " + file + " was removed while it was recorded (its folder too?); nothing more is kept");
    }
    EXPECT_EQ(record.Flags(), 0);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      EXPECT_NE(fs::read_symlink(entry.path(), ignored).string(), file + " (deleted)") << "left open";
    }
    record.Reset();  // the next case starts afresh, whatever happened in this one
  }
}

// Another program plants a named pipe at the name of the recorded file's
// journal. Neither the worker nor a teardown on the client's thread waits
// on it: the transaction that would need the journal fails, the recording
// ends with 100302 saying what is in the way, and the pipe stays as it is.
// The file keeps every batch written before, whole.
TEST_F(RecordMachine, APipeAtTheJournalsNameEndsTheRecordingWithAnError) {
  using quorvel::testing::PlantedPipe;
  quorvel::testing::Watchdog watchdog("a recording with a pipe at its journal's name", std::chrono::seconds(240));
  enum class End { kBatch, kStop, kTeardown };
  struct Case {
    const char* name;
    End end;
    std::vector<int32_t> codes;  // after the pipe is planted
  };
  const Case cases[] = {
      // The batch; the "Stop" of the stop that follows meets the same pipe.
      {"a batch is due", End::kBatch, {100302, 400059, 100303, QVL_MONITORING_STOPPED}},
      // The "Stop" at the stop; the close tries it again.
      {"the stop comes first", End::kStop, {400059, 100302, QVL_MONITORING_STOPPED}},
      {"a teardown", End::kTeardown, {100302, QVL_MONITORING_STOPPED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.clock.Advance(1000);
    sent = 0;
    ASSERT_EQ(Start(true, false), QVL_OK);
    const std::string file = path;
    const std::string journal = file + "-journal";
    Cycle();
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));
    ASSERT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), 40);
    rig.TakeCodes();

    auto pipe = std::make_unique<PlantedPipe>(journal, std::chrono::seconds(5));
    switch (c.end) {
      case End::kBatch:
        rig.clock.Advance(600);
        Cycle(Flow(10));
        Cycle();
        break;
      case End::kStop:
        record.RequestStop();
        Cycle(Flow(10));
        Cycle();
        break;
      case End::kTeardown:
        Cycle(Flow(10));
        record.Reset();
        break;
    }
    EXPECT_EQ(rig.TakeCodes(), c.codes);
    const std::vector<Event> reports = rig.EventsWith(100302);
    EXPECT_FALSE(reports.empty());
    if (!reports.empty()) {
      EXPECT_NE(reports.back().text.find(journal + " is in the way (not a regular file)"), std::string::npos)
          << reports.back().text;
    }
    EXPECT_EQ(record.Flags(), 0);
    EXPECT_FALSE(pipe->Released()) << "somebody waited on the pipe";
    EXPECT_TRUE(std::filesystem::is_fifo(journal));
    pipe.reset();
    EXPECT_EQ(quorvel::testing::Sqlite(file, "PRAGMA integrity_check"), "'ok'\n");
    EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), 40);
    record.Reset();
  }
}

// Another program puts something at the name of the recorded file's
// write-ahead log, a name that a rollback-journal file never uses, in the
// middle of a recording (the output folder is shared): a named pipe, a
// folder, another user's file, a link to nothing. It changes nothing: the
// recording goes on to its stop without an error, every telegram that
// reached the callback is in the file, and what was put there stays as it
// is.
TEST_F(RecordMachine, SomethingAtTheLogsNameChangesNothing) {
  using quorvel::testing::Planted;
  quorvel::testing::Watchdog watchdog("a recording with something at its log's name", std::chrono::seconds(240));
  quorvel::testing::TempFolder elsewhere;
  struct Case {
    const char* name;
    Planted planted;
  };
  const Case cases[] = {
      {"a named pipe", Planted::kPipe},
      {"a folder", Planted::kFolder},
      {"another user's file", Planted::kTheirFile},
      {"a link to nothing", Planted::kDanglingLink},
  };
  const std::string theirBytes = "their bytes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.clock.Advance(1000);
    sent = 0;
    monitor = Monitor{};
    ASSERT_EQ(Start(true, true), QVL_OK);
    const std::string file = path;
    const std::string log = file + "-wal";
    Cycle();
    ASSERT_EQ(record.Flags() & kActive, kActive);
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));
    rig.TakeCodes();

    auto planted = std::make_unique<quorvel::testing::PlantedThing>(c.planted, log, elsewhere, theirBytes);
    for (int batch = 0; batch < 4; ++batch) {
      rig.clock.Advance(600);
      Cycle(Flow(30));
    }
    record.RequestStop();
    Cycle(Flow(5));
    EXPECT_EQ(rig.TakeCodes(), (std::vector<int32_t>{400059, QVL_MONITORING_STOPPED}));
    EXPECT_EQ(record.Flags(), 0);

    planted->ExpectAsPlanted();
    planted.reset();
    EXPECT_EQ(DeliveredNumbers(), Numbers(sent));
    EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), sent);
    EXPECT_EQ(quorvel::testing::MetaData(file, "Total telegram count"), std::to_string(sent));
    record.Reset();
  }
}

// A journal that fails (the disk is full, a pipe or a link has its name) is
// one incident: it ends the recording, and it is reported once, to the
// client and in the log, however long the file then takes to be given up
// and whatever ends the recording first.
TEST_F(RecordMachine, AFailingJournalIsReportedOncePerIncident) {
  namespace fs = std::filesystem;
  using quorvel::testing::PlantedPipe;
  quorvel::testing::Watchdog watchdog("a recording whose journal fails", std::chrono::seconds(240));
  quorvel::testing::FullDiskVfs disk;
  quorvel::testing::TempFolder elsewhere;
  const std::string victim = elsewhere.File("victim");
  enum class Fault { kFullDisk, kPipe, kLink };
  enum class End { kBatch, kStop, kTeardown };
  struct Case {
    const char* name;
    Fault fault;
    End end;
  };
  const Case cases[] = {
      {"a full disk, a batch due", Fault::kFullDisk, End::kBatch},
      {"a full disk, the stop first", Fault::kFullDisk, End::kStop},
      {"a full disk, a teardown", Fault::kFullDisk, End::kTeardown},
      {"a pipe, a batch due", Fault::kPipe, End::kBatch},
      {"a pipe, the stop first", Fault::kPipe, End::kStop},
      {"a pipe, a teardown", Fault::kPipe, End::kTeardown},
      {"a link, a batch due", Fault::kLink, End::kBatch},
      {"a link, the stop first", Fault::kLink, End::kStop},
  };
  ASSERT_TRUE(rig.logger.logFile.Open(rig.device->descriptor.hexAddress, rig.device->descriptor.usbNumber));
  const std::string log = rig.logger.logFile.Path();
  size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel::testing::WriteText(victim, "not ours");
    rig.clock.Advance(1000);
    ASSERT_EQ(Start(true, false), QVL_OK);
    const std::string journal = std::string(path) + "-journal";
    Cycle();
    Cycle(Flow(20));
    rig.clock.Advance(600);
    Cycle(Flow(20));
    const size_t before = rig.EventsWith(100302).size();

    std::unique_ptr<PlantedPipe> pipe;
    switch (c.fault) {
      case Fault::kFullDisk:
        disk.SetFreeBytes(0);
        break;
      case Fault::kPipe:
        pipe = std::make_unique<PlantedPipe>(journal, std::chrono::seconds(5));
        break;
      case Fault::kLink:
        fs::create_symlink(victim, journal);
        break;
    }
    switch (c.end) {
      case End::kBatch:
        rig.clock.Advance(600);
        Cycle(Flow(10));
        break;
      case End::kStop:
        record.RequestStop();
        Cycle(Flow(10));
        break;
      case End::kTeardown:
        Cycle(Flow(10));
        record.Reset();
        break;
    }
    // Long past the time a held file waits for its reader.
    const uint32_t since = rig.clock.TickMs();
    while (rig.clock.TickMs() - since < TlxTelegramStream::kBusyTimeoutMs + 2000) Cycle();
    EXPECT_EQ(record.Flags(), 0);
    EXPECT_EQ(rig.EventsWith(100302).size() - before, 1u);

    disk.SetFreeBytes(std::nullopt);
    pipe.reset();
    fs::remove(journal);
    EXPECT_EQ(quorvel::testing::ReadText(victim), "not ours");
    record.Reset();
  }
  rig.logger.logFile.Close();
  std::istringstream lines(ReadText(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" 100302 ERROR ") != std::string::npos) ++logged;
  }
  EXPECT_EQ(logged, std::size(cases)) << "one line per incident in the log";
}

TEST_F(RecordMachine, AFailingBatchStopsTheRecording) {
  ASSERT_EQ(Start(true, false), QVL_OK);
  const std::string file = path;
  Cycle();
  rig.TakeCodes();
  quorvel::testing::Sqlite(file, "DROP TABLE STREAM_TelegramData");
  rig.clock.Advance(600);
  Cycle(Flow(3));
  EXPECT_EQ(rig.TakeCodes(), (std::vector<int32_t>{100302, 400059, 100303}));
  EXPECT_NE(rig.EventsWith(100302)[0].text.find("no such table"), std::string::npos);
  EXPECT_EQ(rig.EventsWith(100303)[0].source, "Quorvel - StateMachine 'Record'");
  Cycle();
  EXPECT_EQ(rig.TakeCodes(), std::vector<int32_t>{QVL_MONITORING_STOPPED});
  EXPECT_EQ(record.Flags(), 0);
}

TEST_F(RecordMachine, AStartNotYetAcknowledged) {
  // A second start would replace the first one's file.
  ASSERT_EQ(Start(true, true), QVL_OK);
  const std::string first = path;
  char* second = nullptr;
  EXPECT_EQ(record.Start(&second, nullptr, 0, true, rig.device->descriptor), 100310);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(std::string(path), first);

  // A stop is not taken before the worker has acknowledged the start.
  rig.TakeCodes();
  record.RequestStop();
  EXPECT_TRUE(rig.TakeCodes().empty());
  EXPECT_EQ(record.Flags(), QVL_RECORDING_START_REQUESTED | QVL_RECORDING_CALLBACK);

  // A teardown before the acknowledgement closes the file and forgets the start.
  record.Reset();
  EXPECT_EQ(record.Flags(), 0);
  EXPECT_TRUE(rig.TakeCodes().empty());
  EXPECT_TRUE(monitor.counts.empty());
  EXPECT_FALSE(FileOpenInProcess(first));
  Cycle(Flow(3));
  EXPECT_TRUE(monitor.counts.empty());

  rig.clock.Advance(1000);
  ASSERT_EQ(Start(true, true), QVL_OK);
  record.RequestStop();
  Cycle();
  EXPECT_EQ(record.Flags(), kActive | QVL_RECORDING_CALLBACK);
  EXPECT_EQ(rig.EventsWith(300045).size(), 1u);
}

TEST_F(RecordMachine, StartsWithoutFileOrWithoutCallback) {
  // Neither file nor callback: nothing happens.
  EXPECT_EQ(Start(false, false), QVL_OK);
  EXPECT_EQ(record.Flags(), 0);
  EXPECT_TRUE(rig.TakeCodes().empty());

  // A stream folder that cannot be created.
  std::string blocker = output.Path() + "/not-a-folder";
  std::fclose(std::fopen(blocker.c_str(), "w"));
  Paths().SetOutputPath(blocker);
  path = reinterpret_cast<char*>(&path);  // overwritten with null
  EXPECT_EQ(Start(true, false), 100303);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(record.Flags(), 0);
  EXPECT_EQ(rig.TakeCodes(), (std::vector<int32_t>{400050, 100302}));
  EXPECT_EQ(rig.EventsWith(100302)[0].text, "Could not create TTS folder, check permissions");

  // With a callback monitoring runs without the file.
  EXPECT_EQ(Start(true, true), QVL_OK);
  EXPECT_EQ(record.Flags(), QVL_RECORDING_START_REQUESTED | QVL_RECORDING_CALLBACK);
  Cycle();
  rig.clock.Advance(1000);
  Cycle(Flow(7));
  EXPECT_EQ(monitor.counts, std::vector<int32_t>{7});
}

// Files of stopped recordings that a reader holds: each waits for its reader
// its own full time from its own stop, whatever later recordings of the slot
// do, and is written complete once its reader lets go.
TEST_F(RecordMachine, EachHeldFileWaitsForItsReaderItsOwnTimeFromItsStop) {
  using quorvel::testing::MetaData;
  using quorvel::testing::StreamFileReader;
  const uint32_t timeOut = TlxTelegramStream::kBusyTimeoutMs;
  ASSERT_EQ(Start(true, false), QVL_OK);
  const std::string a = path;
  Cycle();
  StreamFileReader readerA(a);
  readerA.Hold();
  Cycle(Flow(101));
  Cycle(Flow(101));
  record.RequestStop();
  Cycle();
  const uint32_t stopA = rig.clock.TickMs();
  ASSERT_EQ(record.Flags(), 0);

  rig.clock.Advance(1000);
  ASSERT_EQ(Start(true, false), QVL_OK);
  const std::string b = path;
  ASSERT_NE(b, a);
  Cycle();
  Cycle(Flow(50));
  StreamFileReader readerB(b);
  readerB.Hold();
  rig.clock.Advance(stopA + 2000 - rig.clock.TickMs());
  record.RequestStop();
  Cycle();
  const uint32_t stopB = rig.clock.TickMs();

  while (rig.clock.TickMs() - stopA < 4000) Cycle();
  readerA.LetGo();
  Cycle();
  EXPECT_EQ(SqliteInt(a, "SELECT count(*) FROM STREAM_TelegramData"), 202);
  EXPECT_EQ(MetaData(a, "Total telegram count"), "202");
  EXPECT_NE(MetaData(a, "Stop"), "unknown");

  while (rig.clock.TickMs() - stopB < timeOut - 25) Cycle();
  EXPECT_TRUE(rig.EventsWith(kTtsTelegramsDropped).empty()) << "B has its time too";
  Cycles(2);
  EXPECT_EQ(rig.EventsWith(kTtsTelegramsDropped).size(), 1u);
}

// Two viewers take turns reading the file, so that one of them always reads
// or waits to: each wants it again before the other lets go. Neither keeps
// the recording out: a batch whose commit meets a viewer waits for it alone
// (the other one waits meanwhile), goes in when it lets go, and at the stop
// every telegram and the "Stop" are in the file, however long the viewers
// go on.
TEST_F(RecordMachine, ViewersTakingTurnsDoNotKeepTheRecordingOut) {
  using quorvel::testing::MetaData;
  using quorvel::testing::StreamFileReader;
  ASSERT_EQ(Start(true, false), QVL_OK);
  const std::string file = path;
  Cycle();
  ASSERT_EQ(record.Flags(), kActive);
  StreamFileReader first(file), second(file);
  StreamFileReader* viewers[] = {&first, &second};
  ASSERT_TRUE(first.TryHold());
  int64_t seen = first.HeldRows();
  // Each viewer holds the file for longer than a batch period.
  const int holdCycles = static_cast<int>(TlxTelegramStream::kBatchPeriodMs / 25) + 4;
  uint32_t stop = 0;
  for (int turn = 1; stop == 0 || rig.clock.TickMs() - stop < TlxTelegramStream::kBusyTimeoutMs + 1000; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    StreamFileReader& reading = *viewers[(turn + 1) % 2];
    StreamFileReader& next = *viewers[turn % 2];
    for (int i = 0; i < holdCycles; ++i) Cycle(Flow(stop == 0 ? 4 : 0));
    if (turn == 8) {
      record.RequestStop();
      Cycle(Flow(4));
      stop = rig.clock.TickMs();
    }
    const bool early = next.TryHold();
    reading.LetGo();
    if (!early) {
      Cycle();
      ASSERT_TRUE(next.TryHold());
    }
    if (stop == 0) {
      EXPECT_FALSE(early) << "a viewer that comes while a commit waits waits for it";
      EXPECT_GT(next.HeldRows(), seen) << "the batches went in";
      seen = next.HeldRows();
    }
  }
  first.LetGo();
  second.LetGo();
  EXPECT_EQ(record.Flags(), 0);
  EXPECT_EQ(SqliteInt(file, "SELECT count(*) FROM STREAM_TelegramData"), sent);
  EXPECT_EQ(MetaData(file, "Total telegram count"), std::to_string(sent));
  EXPECT_NE(MetaData(file, "Stop"), "unknown");
  EXPECT_TRUE(rig.EventsWith(kTtsTelegramsDropped).empty());
}

// A teardown with two held files, a stopped recording's and the running
// one's: it waits for both readers at once, each file at most its own time,
// all of it within one busy time-out.
TEST_F(RecordMachine, ATeardownWaitsForAllHeldFilesWithinOneBusyTimeOut) {
  using quorvel::testing::StreamFileReader;
  const uint32_t timeOut = TlxTelegramStream::kBusyTimeoutMs;
  struct Case {
    const char* name;
    uint32_t letGoB;  // after the teardown's start
    int64_t rowsB;
    size_t dropped;  // 200302 reports
  };
  const Case cases[] = {
      {"the running file's reader lets go in time", timeOut - 100, 30, 1},
      {"the running file's reader lets go too late", timeOut + 100, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.clock.Advance(1000);
    ASSERT_EQ(Start(true, false), QVL_OK);
    const std::string a = path;
    Cycle();
    StreamFileReader readerA(a);
    readerA.Hold();
    Cycle(Flow(20));
    record.RequestStop();
    Cycle();

    rig.clock.Advance(1000);
    ASSERT_EQ(Start(true, false), QVL_OK);
    const std::string b = path;
    Cycle();
    StreamFileReader readerB(b);
    readerB.Hold();
    Cycle(Flow(30));
    const size_t before = rig.EventsWith(kTtsTelegramsDropped).size();
    const uint32_t start = rig.clock.TickMs();
    rig.clock.RunAfter(c.letGoB, [&] { readerB.LetGo(); });
    record.Reset();
    EXPECT_LE(rig.clock.TickMs() - start, timeOut);
    EXPECT_EQ(record.Flags(), 0);
    EXPECT_EQ(rig.EventsWith(kTtsTelegramsDropped).size() - before, c.dropped);
    EXPECT_EQ(SqliteInt(a, "SELECT count(*) FROM STREAM_TelegramData"), 0);
    EXPECT_EQ(SqliteInt(b, "SELECT count(*) FROM STREAM_TelegramData"), c.rowsB);
    rig.clock.Advance(timeOut);  // the late let-go
  }
}

}  // namespace
}  // namespace quorvel::test
