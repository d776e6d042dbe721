// The firmware download jobs through the C interface on the simulated
// flowmeter, on the fake clock: each job's whole callback trace, the image in
// the device and the software that runs afterwards, every way a job fails
// with the codes it reports, the device data of a main-processor download
// kept safe when its flash fails, and the status word a step mask at every
// read, whatever road the job takes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "device_link/core/EventCodes.h"
#include "device_link/download/files/DbHeader.h"
#include "device_link/download/files/HexImage.h"
#include "device_link/download/jobs/DownloadZR4Main.h"
#include "telegram/Checksum.h"
#include "tests/support/DownloadCalls.h"
#include "tests/support/ExportSlot.h"
#include "tests/support/HexText.h"
#include "tests/support/PlantedPipe.h"
#include "tests/support/TempFolder.h"

namespace quorvel::exports {
namespace {

using S = SlotState;
using Call = testing::DownloadCall;
using testing::Folded;

// Only events under this source count in JobCodes.
constexpr const char* kMachineSource = "Quorvel - StateMachine 'SoftwareDownload'";
constexpr const char* kSucceeded = "Software download was successful";
constexpr const char* kUpToDate = "Software is up-to-date, no download required";
constexpr const char* kFailed = "Software Download failed. See console for more details";
// The image's load address and size. kNewBuild differs from the simulator's running build
// "B0010000", so a download is needed.
constexpr uint32_t kImageBase = 0x8000;
constexpr size_t kImageSize = 40000;
constexpr const char* kNewBuild = "B0020000";
// Keys removed from a target section.
constexpr const char* kRemoved = "";

using Keys = std::map<std::string, std::string>;

// Every key a generic target (DownloadType 4) reads. SoftwareType 5 matches Image()'s default
// type. 15232 and 15233 are objects 0x3B80 and 0x3B81, which the failure cases silence, both with
// sub number 29 = 0x1D.
Keys GenericKeys() {
  return {{"DownloadType", "4"},
          {"SoftwareType", "5"},
          {"AddressPointerObjectNo", "32512"},
          {"AddressPointerSubNo", "58"},
          {"DataPointerObjectNo", "32512"},
          {"DataPointerSubNo", "59"},
          {"SWIdentObjectNo", "15232"},
          {"SWIdentSubNo", "29"},
          {"BLIdentObjectNo", "15233"},
          {"BLIdentSubNo", "29"},
          {"BLStartObjectNo", "15248"},
          {"BLStartText", "StartBootloader"},
          {"BLStopObjectNo", "15249"}};
}

// A main-processor target reads the generic keys too, plus the offset at which the image is
// staged.
Keys MainKeys() {
  Keys keys = GenericKeys();
  keys["DownloadType"] = "3";
  keys["AddressOffset"] = "262144";  // 0x40000: the staging area
  return keys;
}

// Runs the jobs on the slot fixture's simulated flowmeter and adapter. The INI and HEX files go
// into a temporary folder that is also the output path, so backup files land there as well.
class FirmwareDownload : public ExportSlot {
 protected:
  void SetUp() override {
    ExportSlot::SetUp();
    QVL_SetOutputPath(folder.Path().c_str());
  }
  void TearDown() override {
    ExportSlot::TearDown();
    // The output path and configuration file belong to the C interface, not to this fixture, so
    // each test clears them for the next.
    QVL_SetOutputPath("");
    QVL_SetDownloadConfigFile("");
  }

  // The target section `target` with `keys` (a value of kRemoved leaves the
  // key out), and the download configuration switched to it.
  void Configure(const std::string& target, const Keys& keys) {
    // Target1 as the first key makes the section a download section. The target's own section
    // follows, with every key not marked kRemoved.
    std::string text = "[Targets]\nTarget1=" + target + "\n[" + target + "]\n";
    for (const auto& [key, value] : keys) {
      if (value != kRemoved) text += key + "=" + value + "\n";
    }
    testing::WriteText(folder.File("SoftwareDownload.ini"), text);
    ASSERT_EQ(QVL_SetDownloadConfigFile(folder.File("SoftwareDownload.ini").c_str()), QVL_OK);
  }

  std::string WriteHex(const std::vector<uint8_t>& image, uint32_t base = kImageBase) {
    std::string path = folder.File("image.hex");
    testing::WriteText(path, testing::HexFile(base, image));
    return path;
  }

  static std::vector<uint8_t> Image(uint16_t type = 5, const char* build = kNewBuild) {
    return testing::FirmwareImage(kImageSize, build, type);
  }

  EventCode Start(const std::string& target, const std::string& file) {
    QVL_EnableVerboseMode(1);  // the job's detail lines too
    words.clear();
    const EventCode rc =
        QVL_InitialiseDownload(0, target.c_str(), file.c_str(), OnDownload, reinterpret_cast<intptr_t>(this));
    // The word right after the start is noted first: 1 in the traces below.
    NoteWord();
    return rc;
  }

  // Cycles until the job has made its final report, noting the status word
  // after each cycle and the step masks at which it showed a progress.
  bool FinishJob(int limit = 40000) {
    return CycleUntil(
        [&] {
          // Noted every cycle. The word is also kept in progressWords while a progress shows, so
          // that set holds the masks of steps that move data.
          NoteWord();
          if (QVL_DownloadProgress(0) != 0) progressWords.insert(QVL_SoftwareDownloadStatus(0));
          return !calls.empty() &&
                 (calls.back().kind == QVL_DOWNLOAD_SUCCEEDED || calls.back().kind == QVL_DOWNLOAD_FAILED);
        },
        limit);
  }
  // Cycles until the job's step mask is `word`.
  bool RunTo(int32_t word) {
    return CycleUntil(
        [&] {
          NoteWord();
          return QVL_SoftwareDownloadStatus(0) == word;
        },
        20000);
  }

  // The job's reports, and the status word as the client reads it in each.
  static void OnDownload(intptr_t context, int32_t, int32_t kind, const char* text) {
    // The context given to QVL_InitialiseDownload is this fixture, so each report lands in the
    // test that started the job.
    auto* self = reinterpret_cast<FirmwareDownload*>(context);
    self->calls.push_back({kind, text});
    // Also noted inside the callback, so a word that lasts for a single report is still seen.
    self->NoteWord();
  }
  // `words` gets the status word when it differs from the last one read.
  void NoteWord() {
    const int32_t word = QVL_SoftwareDownloadStatus(0);
    // Only changes are kept, so words is the sequence of distinct masks.
    if (words.empty() || words.back() != word) words.push_back(word);
  }

  // The codes the job and the worker logged under the download machine's name.
  std::vector<int32_t> JobCodes(int32_t below = 400000) const {
    std::vector<int32_t> codes;
    for (const EventRecord& e : Events()) {
      if (std::string(e.source) == kMachineSource && e.code < below) codes.push_back(e.code);
    }
    return codes;
  }
  bool Logged(int32_t code, const std::string& text) const {
    return std::any_of(Events().begin(), Events().end(),
                       [&](const EventRecord& e) { return e.code == code && std::string(e.text) == text; });
  }
  std::vector<std::string> StepReports() const {
    std::vector<std::string> steps;
    for (const Call& c : calls) {
      // The first five characters are the step number "NN/NN".
      if (c.kind == QVL_DOWNLOAD_STEP_DONE) steps.push_back(c.text.substr(0, 5));
    }
    return steps;
  }

  testing::TempFolder folder;
  std::vector<Call> calls;
  std::set<int32_t> progressWords;
  // The status words read since the job's start, each change once.
  std::vector<int32_t> words;
};

// Every word read while the job ran was a step mask 2^n - 1, none below the
// one before, and the job ended at 0.
::testing::AssertionResult StepMasksOnly(const std::vector<int32_t>& words) {
  std::string trace;
  for (int32_t word : words) trace += " " + std::to_string(word);
  // Every word but the last must be a mask 2^n - 1, meaning n steps are done. The last must be 0,
  // the idle word.
  if (words.empty() || words.back() != 0) return ::testing::AssertionFailure() << "no end at 0:" << trace;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const uint32_t word = static_cast<uint32_t>(words[i]);
    // word & (word + 1) is 0 only for a run of ones from bit 0: 7 & 8 = 0 passes, while 5 & 6 = 4
    // fails.
    if (word == 0 || (word & (word + 1)) != 0) {
      return ::testing::AssertionFailure() << words[i] << " is no step mask:" << trace;
    }
    // No word may fall below the one before, so no step is taken back while the job runs.
    if (i > 0 && words[i] < words[i - 1]) return ::testing::AssertionFailure() << "goes down at " << i << ":" << trace;
  }
  return ::testing::AssertionSuccess();
}

// ---- DownloadGeneric ---------------------------------------------------------

TEST_F(FirmwareDownload, GenericDownloadRunsThroughItsEightSteps) {
  Bring(S::kLoggedIn);
  Configure("Module", GenericKeys());
  std::vector<uint8_t> image = Image();
  ASSERT_EQ(Start("Module", WriteHex(image)), QVL_OK);
  EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 1);
  ASSERT_TRUE(FinishJob());

  // Kind 0 names all steps first, kind 1 marks each finished step, kind 2 the block that moves,
  // kind 3 its progress, and kind 4 the success.
  EXPECT_EQ(Folded(calls), (std::vector<Call>{
                               {0,
                                "01/08 Download initialised,02/08 HEX file analysed,03/08 Bootloader checked,"
                                "04/08 Download prepared,05/08 Bootloader prepared,06/08 Bootloader started,"
                                "07/08 Software downloaded,08/08 Download finished,"},
                               {1, "01/08 Download initialised"},
                               {1, "02/08 HEX file analysed"},
                               {1, "03/08 Bootloader checked"},
                               {1, "04/08 Download prepared"},
                               {1, "05/08 Bootloader prepared"},
                               {1, "06/08 Bootloader started"},
                               {2, "Module"},
                               {3, "000..100"},
                               {1, "07/08 Software downloaded"},
                               {1, "08/08 Download finished"},
                               {4, kSucceeded},
                           }));
  // 63 = steps 1 to 6 done: only the transfer in step 7 shows a progress.
  EXPECT_EQ(progressWords, (std::set<int32_t>{63})) << "a progress only while the image goes";
  EXPECT_TRUE(JobCodes().empty());
  EXPECT_TRUE(Logged(400160, "Bootloader 2.1.7 BL-ZR4 found"));
  EXPECT_TRUE(Logged(400199, "Software download successful, current software build number = target software build"));
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
  EXPECT_EQ(flowmeter->ReadMemory(kImageBase, image.size()), image);
  EXPECT_EQ(flowmeter->Mode(), FlowmeterMode::kApplication);
  // The adapter stays on the bus with the bootloader's token.
  EXPECT_EQ(adapter->Protocol().Token(), 31);
  EXPECT_EQ(QVL_IsAdapterLoggedIn(0), 1);
  EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 0);
}

TEST_F(FirmwareDownload, GenericDownloadOfTheRunningBuildEndsUpToDate) {
  Bring(S::kLoggedIn);
  Configure("Module", GenericKeys());
  SimFirmwareSettings firmware = flowmeter->Firmware();
  firmware.buildNumber = kNewBuild;
  flowmeter->SetFirmware(firmware);
  ASSERT_EQ(Start("Module", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  // Equal builds end after step 4. The bootloader never starts, so the mode and token stay as they
  // were.
  EXPECT_EQ(StepReports(), (std::vector<std::string>{"01/08", "02/08", "03/08", "04/08"}));
  EXPECT_EQ(calls.back(), (Call{4, kUpToDate}));
  EXPECT_EQ(flowmeter->Mode(), FlowmeterMode::kApplication);
  EXPECT_EQ(adapter->Protocol().Token(), 2);  // no token change either
}

TEST_F(FirmwareDownload, GenericDownloadIntoARunningBootloaderSkipsItsStart) {
  Bring(S::kLoggedIn);
  // A bootloader that runs already needs no start broadcast, nor its keys.
  Keys keys = GenericKeys();
  keys["BLStartObjectNo"] = kRemoved;
  keys["BLStartText"] = kRemoved;
  Configure("Module", keys);
  flowmeter->SetMode(FlowmeterMode::kBootloader);
  ASSERT_EQ(Start("Module", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  // The identity request fails while the bootloader runs, and the job goes on without comparing
  // builds.
  EXPECT_TRUE(Logged(400135,
                     "SW IdentStructure request failed => bootloader already running, comparison of "
                     "current and target software version skipped"));
  EXPECT_EQ(Count(400132), 0u);  // no start broadcast
  EXPECT_EQ(adapter->Protocol().Token(), 2);
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
}

// Integer keys are read as INI_ParameterUInt reads them: a comment behind
// the number, a sign or quotes do not make a stored configuration unusable.
TEST_F(FirmwareDownload, KeysAreReadAsTheIniLayerReadsThem) {
  Bring(S::kLoggedIn);
  Keys keys = GenericKeys();
  keys["AddressPointerObjectNo"] = "32512 ; memory object";
  keys["AddressPointerSubNo"] = "+58";
  keys["DataPointerObjectNo"] = "'32512'";
  keys["DataPointerSubNo"] = "59\t; data pointer";
  keys["SWIdentObjectNo"] = "15232;identity";
  keys["BLIdentSubNo"] = "29 (bootloader)";
  keys["BLStartObjectNo"] = "15248 ; start";
  Configure("Module", keys);
  for (const char* key : {"AddressPointerObjectNo", "AddressPointerSubNo", "DataPointerObjectNo", "DataPointerSubNo",
                          "SWIdentObjectNo", "BLIdentSubNo", "BLStartObjectNo"}) {
    // Each odd form must give the plain number the generic keys hold, so the job sees the same
    // values as in a normal run.
    EXPECT_EQ(INI_ParameterUInt("Module", key), std::stoi(GenericKeys()[key])) << key;
  }
  ASSERT_EQ(Start("Module", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  EXPECT_TRUE(JobCodes().empty());
  EXPECT_EQ(adapter->Protocol().Pointers(), (std::array<uint32_t, 4>{32512, 58, 32512, 59}));
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
}

// "switch measureing mode on" that comes after the wait has ended: the
// module's identity still decides, and it reports the new build.
TEST_F(FirmwareDownload, AMissedRestartBroadcastAloneIsNoFailure) {
  Bring(S::kLoggedIn);
  Configure("Module", GenericKeys());
  ASSERT_EQ(Start("Module", WriteHex(Image())), QVL_OK);
  // 127 = steps 1 to 7 done, with the image transferred. The restart is then delayed 20000 ms,
  // past the job's wait. That logs 200430, but the identity decides and the job succeeds.
  ASSERT_TRUE(RunTo(127));
  flowmeter->SetRestartMs(20000);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(JobCodes(), (std::vector<int32_t>{200430}));
  EXPECT_EQ(StepReports().back(), "08/08");
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  EXPECT_TRUE(Logged(400199, "Software download successful, current software build number = target software build"));
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
}

// What a failure case changes.
struct World {
  // The simulated devices, held by reference so a case changes the ones the job uses.
  SimFlowmeter& flowmeter;
  SimUsbAdapter& adapter;
};

// How a generic download fails: the codes logged under the machine's name
// (the job's own and the worker's) and the last step reported.
struct FailureCase {
  std::string what;
  std::function<void(World&, Keys&, std::vector<uint8_t>&)> prepare;
  std::vector<int32_t> codes;
  std::string lastStep;
  int32_t whenStatus = 0;  // with `during`: applied once the job's word is this
  std::function<void(World&)> during = nullptr;
  std::string firstText = {};  // the text of the first code, where it matters
};

class GenericFailures : public FirmwareDownload {
 protected:
  // Each case starts from a fresh login with the generic keys. prepare may change the devices,
  // keys and image before the start. during changes the devices once the word reaches whenStatus.
  void Run(const FailureCase& c) {
    SCOPED_TRACE(c.what);
    calls.clear();
    ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
    Keys keys = GenericKeys();
    std::vector<uint8_t> image = Image();
    World world{*flowmeter, *adapter};
    if (c.prepare) c.prepare(world, keys, image);
    Configure("Module", keys);
    // An image emptied by prepare stands for no file, so the job gets a path that does not exist.
    std::string file = image.empty() ? folder.File("missing.hex") : WriteHex(image);
    ASSERT_EQ(Start("Module", file), QVL_OK);
    if (c.during) {
      ASSERT_TRUE(RunTo(c.whenStatus));
      c.during(world);
    }
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(JobCodes(), c.codes);
    if (!c.firstText.empty()) {
      EXPECT_TRUE(Logged(c.codes.front(), c.firstText));
    }
    EXPECT_EQ(calls.back(), (Call{5, kFailed}));
    // Exactly one final report, kind 4 or 5, whatever road the failure takes.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& x) { return x.kind >= 4; }), 1);
    EXPECT_EQ(StepReports().back(), c.lastStep);
    EXPECT_TRUE(StepMasksOnly(words));
  }
};

TEST_F(GenericFailures, EachFailureIsReportedWithItsCodes) {
  using F = World;
  // Leaves objectNo with sub 0x1D unanswered. Applied to 0x3B81 it silences the bootloader
  // identity named by BLIdentObjectNo.
  auto silence = [](uint16_t objectNo) {
    return [objectNo](F& f) {
      SimFirmwareFaults faults;
      faults.silentObjects = {{objectNo, 0x1D}};
      f.flowmeter.SetFirmwareFaults(faults);
    };
  };
  // Turns a setter of SimFirmwareFaults into a prepare step that applies it before the job starts.
  auto fault = [](auto set) {
    return [set](F& f, Keys&, std::vector<uint8_t>&) {
      SimFirmwareFaults faults;
      set(faults);
      f.flowmeter.SetFirmwareFaults(faults);
    };
  };
  // A missing key reads -1, and "256 ; sub" lies outside the sub number's range. Both fail in step
  // 1. The start object is read only when the bootloader must start, so its absence fails after
  // step 4 with <-1> in the text.
  const std::vector<FailureCase> cases = {
      {"no HEX file", [](F&, Keys&, std::vector<uint8_t>& image) { image.clear(); }, {100482, 100494}, "01/08"},
      {"software type of the INI file",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["SoftwareType"] = "7"; },
       {100450, 100404},
       "01/08"},
      {"software type missing",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["SoftwareType"] = kRemoved; },
       {100450, 100404},
       "01/08"},
      {"identity key missing",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["BLIdentSubNo"] = kRemoved; },
       {100520, 100520},
       "01/08"},
      {"pointer key out of range",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["DataPointerSubNo"] = "256 ; sub"; },
       {100520, 100520},
       "01/08",
       0,
       nullptr,
       "Value 'DataPointerSubNo': <256 ; sub> is out of range"},
      // Read only when the bootloader is to be started.
      {"start object missing",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["BLStartObjectNo"] = kRemoved; },
       {100520, 100520},
       "04/08",
       0,
       nullptr,
       "Value 'BLStartObjectNo': <-1> is out of range"},
      {"bootloader identity unanswered", [&](F& f, Keys&, std::vector<uint8_t>&) { silence(0x3B81)(f); }, {}, "02/08"},
      {"bootloader identity of 31 bytes",
       [](F& f, Keys&, std::vector<uint8_t>&) {
         // A 31-byte bootloader identity ends the job after step 2 with 200214, then 100405.
         f.flowmeter.DefineObject(0x3B81, 0x1D, ObjectAccess::kReadOnly, std::vector<uint8_t>(31, 0));
       },
       {200214, 100405},
       "02/08"},
      {"bootloader for another software type",
       [](F& f, Keys&, std::vector<uint8_t>&) {
         SimFirmwareSettings firmware = f.flowmeter.Firmware();
         firmware.acceptedSoftwareType = 6;
         f.flowmeter.SetFirmware(firmware);
       },
       {100450, 100404},
       "02/08"},
      {"start text missing",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["BLStartText"] = kRemoved; },
       {100701, 100414},
       "04/08"},
      {"start text too long",
       [](F&, Keys& k, std::vector<uint8_t>&) { k["BLStartText"] = std::string(48, 'x'); },
       {100502, 100414},
       "04/08"},
      {"bootloader does not start",
       fault([](SimFirmwareFaults& x) { x.ignoreBootloaderStart = true; }),
       {100430},
       "05/08"},
      {"block transfer fails",
       [](F& f, Keys&, std::vector<uint8_t>&) { f.adapter.Protocol().Faults().failAfterBytes = 20000; },
       {100426, 100426, 200425},
       "06/08"},
      {"software does not start again",
       fault([](SimFirmwareFaults& x) { x.softwareDoesNotStart = true; }),
       {200430, 200431},
       "08/08"},
      {"module that restarts by itself does not",
       [](F& f, Keys& k, std::vector<uint8_t>& image) {
         // A type-2 image on a device whose bootloader accepts type 2. The case name says such a
         // module restarts by itself, and the codes are those of a software that does not start.
         image = Image(2);
         k["SoftwareType"] = "2";
         SimFirmwareSettings firmware = f.flowmeter.Firmware();
         firmware.acceptedSoftwareType = 2;
         f.flowmeter.SetFirmware(firmware);
       },
       {200430, 200431},
       "08/08"},
      {"identity unanswered after the restart", nullptr, {200431}, "08/08", 127, silence(0x3B80)},
      {"identity of 30 bytes after the restart",
       nullptr,
       {200214, 200431},
       "08/08",
       127,
       [](F& f) { f.flowmeter.DefineObject(0x3B80, 0x1D, ObjectAccess::kReadOnly, std::vector<uint8_t>(30, 0)); }},
      // A corrupted image is refused by the bootloader: the old software starts.
      {"another build after the restart",
       nullptr,
       {100495},
       "08/08",
       127,
       [](F& f) {
         f.flowmeter.WriteMemory(kImageBase + 100, {0x00, 0x11});
       }},
  };
  // Stops at the first case whose Run failed fatally, so later cases do not run on a broken slot.
  for (const FailureCase& c : cases) ASSERT_NO_FATAL_FAILURE(Run(c));
}

// A path that names no HEX file to read ends the job in its first step, with
// the file's name and the reason in the log; a FIFO does not hold up the
// worker (and with it the slot's unload) waiting for a writer.
TEST_F(FirmwareDownload, AHexPathThatNamesNoFileEndsTheJobWithTheReason) {
  // A FIFO, a missing file and a folder each fail in step 1 with 100482 and its reason, then
  // 100494.
  testing::PlantedPipe fifo(folder.File("pipe.hex"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder.File("missing.hex"), "No such file or directory"},
      {fifo.Path(), "not a regular file"},
      {folder.Path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    calls.clear();
    ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
    Configure("Module", GenericKeys());
    ASSERT_EQ(Start("Module", c.path), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(JobCodes(), (std::vector<int32_t>{100482, 100494}));
    EXPECT_TRUE(Logged(100482, "HEX file access denied: \"" + c.path + "\" (" + c.reason + ")"));
    EXPECT_EQ(StepReports(), std::vector<std::string>{"01/08"});
    EXPECT_EQ(calls.back(), (Call{5, kFailed}));
  }
}

// ---- DownloadZR4Main ---------------------------------------------------------

constexpr uint32_t kStaging = kImageBase + 0x40000;
constexpr uint32_t kTextEnd = 0x4FFFF;  // the database ends inside the staging area
// The checked region runs from 0x38000 to kTextEnd. Its last 0x4FFFF + 1 - 0x48000 = 0x8000 bytes,
// from kStaging = 0x48000, lie where the image is staged.
constexpr uint32_t kDatabaseFrom = 0x38000;
constexpr uint32_t kWorkAddress = 0x60000;
// The five device values saved and restored. Value(0) is read as float operating hours, and 0x2803
// is counter 1, as the tests below show.
constexpr uint16_t kValueObjects[] = {0x7E03, 0x2803, 0x2903, 0x7F06, 0x7F04};

class MainDownload : public FirmwareDownload {
 protected:
  // Before each job: log in, write a valid header naming kTextEnd, fill the region with a pattern,
  // and take snapshots of the database, WORK data and values to compare afterwards.
  void SetUp() override {
    FirmwareDownload::SetUp();
    ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
    Configure("ZR4 Main", MainKeys());
    // A database whose header at 0 names its TEXT end, and contents below it.
    WriteDatabaseHeader(kTextEnd);
    flowmeter->WriteMemory(kDatabaseFrom, testing::Pattern(kTextEnd + 1 - kDatabaseFrom, 3));
    database = Database();
    work = flowmeter->ReadMemory(kWorkAddress, 4096);
    for (uint16_t objectNo : kValueObjects) values.push_back(*flowmeter->ObjectValue(objectNo, 0x1D));
  }

  // The device's data header, naming `textEnd` as the end of its TEXT block.
  void WriteDatabaseHeader(uint32_t textEnd) {
    std::vector<uint8_t> header(DbHeader::kSize, 0);
    // TEXT end as little-endian 32 bits at 216..219, so 0x4FFFF gives FF FF 04 00. Crc16Xmodem
    // over bytes 0..251 goes low byte first into 252..253.
    for (size_t i = 0; i < 4; ++i) header[216 + i] = static_cast<uint8_t>(textEnd >> (8 * i));
    const uint16_t crc = Crc16Xmodem(252, header.data());
    header[252] = static_cast<uint8_t>(crc);
    header[253] = static_cast<uint8_t>(crc >> 8);
    flowmeter->WriteMemory(0, header);
  }

  // Both ends inclusive: 0x4FFFF + 1 - 0x38000 = 0x18000 bytes.
  std::vector<uint8_t> Database() const { return flowmeter->ReadMemory(kDatabaseFrom, kTextEnd + 1 - kDatabaseFrom); }
  std::vector<uint8_t> Value(size_t i) const { return *flowmeter->ObjectValue(kValueObjects[i], 0x1D); }
  // The device values; the operating hours go on counting from the
  // 8,640,000 they had at power-on (a flash starts them from 0).
  void ExpectValuesAsBefore() const {
    for (size_t i = 1; i < values.size(); ++i) EXPECT_EQ(Value(i), values[i]) << "value " << i;
    float hours = 0;
    std::memcpy(&hours, Value(0).data(), 4);
    EXPECT_GE(hours, 8'640'000.0f);
    EXPECT_LT(hours, 8'640'000.0f + 600);
  }

  // The backup files of the job, by the end of their names.
  std::map<std::string, std::string> BackupFiles() const {
    std::map<std::string, std::string> files;
    const std::string backup = folder.Path() + "/Driver00_Adapter-HEX07-USB04/Backup";
    std::error_code error;
    // The error_code overload makes a missing folder give an empty map instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(backup, error)) {
      const std::string name = entry.path().filename().string();
      // The time stamp has its own '_' at index 10, so searching from 11 finds the one before the
      // suffix, giving keys such as "WORK-data.bin".
      files[name.substr(name.find('_', 11) + 1)] = testing::ReadText(entry.path().string());
    }
    return files;
  }

  std::vector<uint8_t> database;
  std::vector<uint8_t> work;
  std::vector<std::vector<uint8_t>> values;
};

TEST_F(MainDownload, MainDownloadSavesFlashesAndRestores) {
  std::vector<uint8_t> image = Image();
  ASSERT_EQ(Start("ZR4 Main", WriteHex(image)), QVL_OK);
  ASSERT_TRUE(FinishJob());

  EXPECT_EQ(Folded(calls), (std::vector<Call>{
                               {0,
                                "01/13 Download initialised,02/13 HEX file analysed,03/13 Bootloader checked,"
                                "04/13 Download prepared,05/13 Data backup finished,06/13 Database backup finished,"
                                "07/13 Bootloader prepared,08/13 Bootloader started,09/13 Software downloaded,"
                                "10/13 ROM flash finished,11/13 Database backup restored,"
                                "12/13 Data backup restored,13/13 Download finished,"},
                               {1, "01/13 Download initialised"},
                               {1, "02/13 HEX file analysed"},
                               {1, "03/13 Bootloader checked"},
                               {1, "04/13 Download prepared"},
                               {2, "WORK data"},
                               {3, "000..100"},
                               {1, "05/13 Data backup finished"},
                               {2, "Data header"},
                               {3, "000..100"},
                               {2, "Database"},
                               {3, "000..100"},
                               {1, "06/13 Database backup finished"},
                               {2, "Command structure"},
                               {3, "000..100"},
                               {1, "07/13 Bootloader prepared"},
                               {1, "08/13 Bootloader started"},
                               {2, "ZR4 Main"},
                               {3, "000..100"},
                               {1, "09/13 Software downloaded"},
                               {1, "10/13 ROM flash finished"},
                               {2, "Database"},
                               {3, "000..100"},
                               {1, "11/13 Database backup restored"},
                               {2, "WORK data"},
                               {3, "000..100"},
                               {1, "12/13 Data backup restored"},
                               {1, "13/13 Download finished"},
                               {4, kSucceeded},
                           }));
  // A progress in the steps that move blocks, never in the bootloader's
  // start, the flash or the last restart.
  EXPECT_EQ(progressWords, (std::set<int32_t>{15, 31, 63, 255, 1023, 2047}));
  // After n steps the word is 2^n - 1, up to 4095 after 12, then 0. Progress shows at 15 (WORK
  // backup), 31 (header and database), 63 (command structure), 255 (image), 1023 (database
  // restore) and 2047 (WORK restore).
  EXPECT_EQ(words, (std::vector<int32_t>{1, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 0}));
  EXPECT_TRUE(JobCodes().empty());
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
  EXPECT_EQ(flowmeter->RomImage(), image);
  EXPECT_EQ(flowmeter->RomBase(), kImageBase);
  // The flash wiped what the new software does not know; the job put it back.
  EXPECT_EQ(Database(), database);
  EXPECT_EQ(flowmeter->ReadMemory(kWorkAddress, 4096), work);
  ExpectValuesAsBefore();
  // The command structure the bootloader flashed from.
  std::vector<uint8_t> command = flowmeter->ReadMemory(0x500, 20);
  // The records test below checks the same 20-byte layout from CommandStructure directly.
  EXPECT_EQ(command, (std::vector<uint8_t>{0x05,
                                           0x00,
                                           0x16,
                                           0x00,
                                           0x03,
                                           0x00,
                                           image[kImageSize - 2],
                                           image[kImageSize - 1],
                                           0x00,
                                           0x00,
                                           0x04,
                                           0x00,
                                           0x40,
                                           0x1C,
                                           0x01,
                                           0x00,
                                           0x00,
                                           0x80,
                                           0x00,
                                           0x00}));
}

// CommandStructure turns a loaded image and an offset into 128 bytes: 20 bytes of fields,
// Crc16Xmodem of them low byte first at 20..21, then zeros.
TEST(MainDownloadRecords, CommandStructureOfTheDocumentedExample) {
  testing::TempFolder folder;
  const std::string path = folder.File("example.hex");
  std::vector<uint8_t> bytes = testing::FirmwareImage(0x30000 - 0x8000, "B0000001", 0x0102);
  testing::WriteText(path, testing::HexFile(0x8000, bytes));
  HexImage image(path);
  ASSERT_EQ(image.Load(), 0);
  // Offset 0x10000. The image's type 0x0102 appears low byte first as 02 01.
  std::vector<uint8_t> command = DownloadZR4Main::CommandStructure(image, 0x10000);
  ASSERT_EQ(command.size(), 128u);
  std::vector<uint8_t> expected{0x02,
                                0x01,
                                0x16,
                                0x00,
                                0x03,
                                0x00,
                                static_cast<uint8_t>(image.Crc()),
                                static_cast<uint8_t>(image.Crc() >> 8),
                                0x00,
                                0x00,
                                0x01,
                                0x00,
                                0x00,
                                0x00,
                                0x03,
                                0x00,
                                0x00,
                                0x80,
                                0x00,
                                0x00};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), command.begin()));
  const uint16_t crc = Crc16Xmodem(20, command.data());
  EXPECT_EQ(command[20], static_cast<uint8_t>(crc));
  EXPECT_EQ(command[21], static_cast<uint8_t>(crc >> 8));
  EXPECT_TRUE(std::all_of(command.begin() + 22, command.end(), [](uint8_t b) { return b == 0; }));
}

// WorkAddress works from the 12-byte storage record alone, shown with two records and the address
// each gives.
TEST(MainDownloadRecords, StorageInformationGivesTheWorkAddress) {
  std::vector<uint8_t> storage(12, 0);
  storage[4] = 0x02;
  storage[5] = 0x96;
  EXPECT_EQ(DownloadZR4Main::WorkAddress(storage), 0x44000u);
  storage = {0x00, 0x20, 0x01, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DownloadZR4Main::WorkAddress(storage), 0x12000u);
}

TEST_F(MainDownload, AFailedFlashStillRestoresTheDatabaseAndTheData) {
  SimFirmwareFaults faults;
  faults.flashFails = true;
  flowmeter->SetFirmwareFaults(faults);
  ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  // The software kept its read-only values, so it refuses to have them written.
  EXPECT_EQ(JobCodes(), (std::vector<int32_t>{100424, 200440, 200440, 200440, 200425}));
  EXPECT_TRUE(Logged(200440, "Restoration of elec. SN failed"));
  // Step 10 is never reported. The restore steps 11 and 12 still run, and step 13 does not.
  EXPECT_EQ(StepReports(), (std::vector<std::string>{"01/13", "02/13", "03/13", "04/13", "05/13", "06/13", "07/13",
                                                     "08/13", "09/13", "11/13", "12/13"}));
  EXPECT_EQ(calls.back(), (Call{5, kFailed}));
  EXPECT_EQ(flowmeter->RunningBuild(), "B0010000");
  EXPECT_EQ(flowmeter->Mode(), FlowmeterMode::kApplication);
  EXPECT_EQ(Database(), database);  // the staging area had overwritten its end
  EXPECT_EQ(flowmeter->ReadMemory(kWorkAddress, 4096), work);
  ExpectValuesAsBefore();
}

// Once the image is staged it has overwritten the database region: whatever
// fails after that, the database and the data go back before the job ends.
// Meanwhile the status word stays the step mask of the steps done before the
// failure, and the job ends with the failure's own code.
TEST_F(MainDownload, AFailureOnceTheImageIsStagedRestoresAndClaimsNoFailedStep) {
  struct Case {
    std::string what;
    std::function<void(SimFlowmeter&, SimAdapterFaults&)> fault;
    std::vector<int32_t> words;
    std::vector<int32_t> codes;
    std::vector<std::string> steps;
  };
  auto firmwareFault = [](auto set) {
    return [set](SimFlowmeter& f, SimAdapterFaults&) {
      SimFirmwareFaults faults;
      set(faults);
      f.SetFirmwareFaults(faults);
    };
  };
  // The bootloader keeps what it was given, so the old software with its
  // read-only values starts again and refuses to have three of them written.
  const std::vector<int32_t> refusedValues{200440, 200440, 200440};
  // The failure's own codes, then the three refused writes, then the job's last codes.
  auto with = [&](std::vector<int32_t> before, std::vector<int32_t> after) {
    before.insert(before.end(), refusedValues.begin(), refusedValues.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const std::vector<std::string> beforeTransfer{"01/13", "02/13", "03/13", "04/13", "05/13", "06/13", "07/13", "08/13"};
  auto steps = [&](std::vector<std::string> more) {
    std::vector<std::string> all = beforeTransfer;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // After a failed transfer the words stop at 255 (8 steps done), and after a failed flash at 511
  // (9 done), before the final 0.
  const std::vector<int32_t> untilTransfer{1, 3, 7, 15, 31, 63, 127, 255, 0};
  const std::vector<int32_t> untilFlash{1, 3, 7, 15, 31, 63, 127, 255, 511, 0};
  const std::vector<Case> cases = {
      // The image (40000 bytes) fails; the smaller backups and restores pass.
      {
          "transfer fails",
          [](SimFlowmeter&, SimAdapterFaults& a) { a.failAfterBytes = 36000; },
          untilTransfer,
          with({100426, 100426}, {200425}),
          steps({"11/13", "12/13"}),
      },
      {
          "start vector refused",
          firmwareFault([](SimFirmwareFaults& x) {
            // A refused or unanswered object 0x2324 adds no code of its own, only the three
            // refusals.
            x.refusedObjects = {{0x2324, 0x1D}};
          }),
          untilFlash,
          with({}, {}),
          steps({"09/13", "11/13", "12/13"}),
      },
      {
          "start vector unanswered",
          firmwareFault([](SimFirmwareFaults& x) {
            x.silentObjects = {{0x2324, 0x1D}};
          }),
          untilFlash,
          with({}, {}),
          steps({"09/13", "11/13", "12/13"}),
      },
      {
          "no Flashing done",
          firmwareFault([](SimFirmwareFaults& x) { x.flashFails = true; }),
          untilFlash,
          with({100424}, {200425}),
          steps({"09/13", "11/13", "12/13"}),
      },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown and SetUp between cases give each one a fresh simulation and fresh snapshots. calls
    // is cleared by hand because the fixture object lives on.
    TearDown();
    calls.clear();
    SetUp();
    c.fault(*flowmeter, adapter->Protocol().Faults());
    ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(words, c.words);
    EXPECT_TRUE(StepMasksOnly(words));
    EXPECT_EQ(JobCodes(), c.codes);
    EXPECT_EQ(StepReports(), c.steps);
    EXPECT_EQ(calls.back(), (Call{5, kFailed}));
    // A strict request: no tolerant report of its failure.
    EXPECT_FALSE(std::any_of(Events().begin(), Events().end(), [](const EventRecord& e) {
      const std::string text = e.text;
      return text.starts_with("Set start vector to bootloader: ") &&
             (text.find("Error code") != std::string::npos || text.find("failed") != std::string::npos);
    }));
    EXPECT_EQ(flowmeter->RunningBuild(), "B0010000");
    EXPECT_EQ(Database(), database);
    EXPECT_EQ(flowmeter->ReadMemory(kWorkAddress, 4096), work);
  }
}

// The restore's own roads after a failure: a step with nothing to restore is
// skipped, a step that fails ends the job. The status word keeps the steps
// done before the first failure all the way.
TEST_F(MainDownload, TheRestoreAfterAFailureKeepsTheStepsDoneInTheWord) {
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::vector<int32_t> words;
    std::vector<int32_t> codes;
    std::vector<std::string> steps;
    std::string logged = {};             // a step line of the restore, where it matters
    std::function<void()> atFlash = {};  // once steps 1 to 9 are done
  };
  // The flash fails, and softwareStarts decides whether the software runs again afterwards.
  auto noFlashingDone = [this](bool softwareStarts) {
    SimFirmwareFaults faults;
    faults.flashFails = true;
    faults.softwareDoesNotStart = !softwareStarts;
    flowmeter->SetFirmwareFaults(faults);
  };
  const std::vector<std::string> throughTransfer{"01/13", "02/13", "03/13", "04/13", "05/13",
                                                 "06/13", "07/13", "08/13", "09/13"};
  auto steps = [&](std::vector<std::string> more) {
    std::vector<std::string> all = throughTransfer;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // With the bootloader running, steps 5 and 8 are skipped, so the word jumps from 7 to 31 and
  // from 63 to 255. A TEXT end of kStaging - 1 puts the database below the staging area, so step
  // 11 has nothing to restore.
  const std::vector<Case> cases = {
      {"bootloader running, no data to restore",
       [&] {
         flowmeter->SetMode(FlowmeterMode::kBootloader);
         noFlashingDone(true);
       },
       {1, 3, 7, 31, 63, 255, 511, 0},
       {100424, 200425},
       steps({"11/13", "12/13"}),
       "12/13 Data restoration skipped"},
      {"database untouched, transfer fails",
       [this] {
         WriteDatabaseHeader(kStaging - 1);
         adapter->Protocol().Faults().failAfterBytes = 36000;
       },
       {1, 3, 7, 15, 31, 63, 127, 255, 0},
       {100426, 100426, 200440, 200440, 200440, 200425},
       {"01/13", "02/13", "03/13", "04/13", "05/13", "06/13", "07/13", "08/13", "11/13", "12/13"},
       "11/13 Database restoration skipped"},
      {"software does not start again",
       [&] { noFlashingDone(false); },
       {1, 3, 7, 15, 31, 63, 127, 255, 511, 0},
       {100424, 100429},
       steps({"11/13"})},
      {"database write fails",
       [&] { noFlashingDone(true); },
       {1, 3, 7, 15, 31, 63, 127, 255, 511, 0},
       {100424, 100426, 100426},
       steps({}),
       {},
       [this] { adapter->Protocol().Faults().failAfterBytes = 1000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    calls.clear();
    SetUp();
    c.prepare();
    ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
    // In the last case the transfer limit is set to 1000 bytes once step 9 is done, so the
    // database restore is the write that fails. No step after 09/13 is reported.
    if (c.atFlash) {
      ASSERT_TRUE(RunTo(511));
      c.atFlash();
    }
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(words, c.words);
    EXPECT_TRUE(StepMasksOnly(words));
    EXPECT_EQ(JobCodes(), c.codes);
    EXPECT_EQ(StepReports(), c.steps);
    if (!c.logged.empty()) {
      // 400140 is the code of the restore's step lines.
      EXPECT_TRUE(Logged(400140, c.logged));
    }
    EXPECT_EQ(calls.back(), (Call{5, kFailed}));
  }
}

TEST_F(MainDownload, WhatCannotBeRestoredIsKeptInTheBackupFiles) {
  SimFirmwareFaults faults;
  faults.flashFails = true;
  faults.softwareDoesNotStart = true;
  flowmeter->SetFirmwareFaults(faults);
  ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(JobCodes(), (std::vector<int32_t>{100424, 100429}));
  EXPECT_EQ(calls.back(), (Call{5, kFailed}));
  EXPECT_EQ(Database(), database);  // this part went back before the software was to start

  std::map<std::string, std::string> files = BackupFiles();
  ASSERT_EQ(files.size(), 3u);
  // Only what the staging overwrote is saved: kStaging to kTextEnd, 0x8000 bytes, matched against
  // the snapshot from offset 0x48000 - 0x38000 = 0x10000.
  const uint32_t start = kStaging;
  const std::string text = files["Database-0x00048000.bin"];
  const std::vector<uint8_t> region(text.begin(), text.end());
  ASSERT_EQ(region.size(), kTextEnd + 1 - start);
  const auto first = database.begin() + (start - kDatabaseFrom);
  EXPECT_TRUE(std::equal(region.begin(), region.end(), first))
      << std::distance(region.begin(), std::mismatch(region.begin(), region.end(), first).first);
  EXPECT_EQ(files["WORK-data.bin"], std::string(work.begin(), work.end()));
  const std::string lines = files["Device-data.txt"];
  // One line per value: its name, '=', then its bytes in hex.
  EXPECT_NE(lines.find("Counter 1=10 27 00 00\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Elec. SN=4E 61 BC 00\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Operating hours="), std::string::npos);
  EXPECT_NE(lines.find("CG production="), std::string::npos);
}

// Backup files go into the adapter's own folder, never through a link planted
// in its place; without them the job stops before the bootloader starts.
TEST_F(MainDownload, ABackupFolderThatIsALinkStopsTheJobBeforeTheBootloader) {
  testing::TempFolder elsewhere;
  const std::string adapterFolder = folder.Path() + "/Driver00_Adapter-HEX07-USB04";
  std::filesystem::create_directory(adapterFolder);
  std::filesystem::create_directory_symlink(elsewhere.Path(), adapterFolder + "/Backup");
  // 128 bytes at 0x500, where the command structure goes. If they are unchanged, no write reached
  // the device.
  const std::vector<uint8_t> command = flowmeter->ReadMemory(0x500, 128);
  ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  // 200440 names the folder, and 100498 ends the job after step 5.
  EXPECT_EQ(JobCodes(), (std::vector<int32_t>{200440, 100498}));
  EXPECT_TRUE(Logged(200440, "Backup files cannot be written (" + adapterFolder +
                                 "/Backup: a symbolic link) => download stopped before the bootloader starts"));
  EXPECT_EQ(StepReports().back(), "05/13");
  EXPECT_EQ(calls.back(), (Call{5, kFailed}));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
  EXPECT_EQ(flowmeter->ReadMemory(0x500, 128), command);
  EXPECT_EQ(Database(), database);
  EXPECT_EQ(flowmeter->RunningBuild(), "B0010000");
}

TEST_F(MainDownload, AValueWhoseBackupFailedIsNotWrittenBack) {
  SimFirmwareFaults faults;
  faults.refusedObjects = {{0x2803, 0x1D}};
  flowmeter->SetFirmwareFaults(faults);
  ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
  // 1023 = 10 steps done, after the flash. The fault is cleared so that a write of counter 1 would
  // now succeed, and the new software's count is set.
  ASSERT_TRUE(RunTo(1023));
  flowmeter->SetFirmwareFaults({});
  // What the new software counts from now on must stay.
  flowmeter->StoreObject(0x2803, 0x1D, {7, 7, 7, 7});
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  EXPECT_TRUE(Logged(200440, "Backup of counter 1 failed"));
  EXPECT_TRUE(Logged(200440, "Counter 1 not restored: its backup could not be read"));
  // Counter 1 keeps the new count because its backup failed, while counter 2 is restored.
  EXPECT_EQ(Value(1), (std::vector<uint8_t>{7, 7, 7, 7}));
  EXPECT_EQ(Value(2), values[2]);
}

TEST_F(MainDownload, WithoutTheWorkAddressTheValuesStillGoBack) {
  ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
  // 2047 = 11 steps done, with the database restored. Object 0x7FF7 is then refused, so step 12
  // lacks the WORK address.
  ASSERT_TRUE(RunTo(2047));
  SimFirmwareFaults faults;
  faults.refusedObjects = {{0x7FF7, 0x1D}};
  flowmeter->SetFirmwareFaults(faults);
  ASSERT_TRUE(FinishJob());
  // 200427 is logged, yet the job succeeds.
  EXPECT_EQ(JobCodes(), (std::vector<int32_t>{200427}));
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  ExpectValuesAsBefore();
  // The WORK data the flash wiped stays in its backup file.
  EXPECT_EQ(flowmeter->ReadMemory(kWorkAddress, 4096), std::vector<uint8_t>(4096, 0xFF));
  EXPECT_EQ(BackupFiles()["WORK-data.bin"], std::string(work.begin(), work.end()));
}

TEST_F(MainDownload, ARunningBootloaderSkipsTheDataBackupAndTheStart) {
  // Nor does it need the start broadcast's keys.
  Keys keys = MainKeys();
  keys["BLStartObjectNo"] = kRemoved;
  keys["BLStartText"] = kRemoved;
  Configure("ZR4 Main", keys);
  flowmeter->SetMode(FlowmeterMode::kBootloader);
  ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  // The skipped steps are logged as step lines under 400140.
  EXPECT_TRUE(Logged(400140, "05/13 Data backup skipped"));
  EXPECT_TRUE(Logged(400140, "12/13 Data restoration skipped"));
  EXPECT_EQ(Count(400132), 0u);
  EXPECT_EQ(Database(), database);
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
}

TEST_F(MainDownload, EachFailureIsReportedWithItsCodes) {
  struct Case {
    std::string what;
    std::function<void(SimFlowmeter&, Keys&)> prepare;
    std::vector<int32_t> codes;
    std::string lastStep;
  };
  const std::vector<Case> cases = {
      {"address offset missing",
       [](SimFlowmeter&, Keys& k) { k["AddressOffset"] = kRemoved; },
       {100520, 100520},
       "01/13"},
      {"image moved below address 0",
       [](SimFlowmeter&, Keys& k) { k["AddressOffset"] = "-32769"; },
       {100520, 100520},
       "01/13"},
      {"storage information of 11 bytes",
       [](SimFlowmeter& f, Keys&) {
         // 11 bytes where the storage record has 12.
         f.DefineObject(0x7FF7, 0x1D, ObjectAccess::kReadOnly, std::vector<uint8_t>(11, 0));
       },
       {200214, 100413},
       "04/13"},
      {"operating hours unreadable",
       [](SimFlowmeter& f, Keys&) {
         SimFirmwareFaults faults;
         faults.refusedObjects = {{0x7E03, 0x1D}};
         f.SetFirmwareFaults(faults);
       },
       {},
       "04/13"},
      {"device header invalid",
       [](SimFlowmeter& f, Keys&) {
         // Zeroing the header CRC invalidates the device header, which fails in step 5 with
         // 100422.
         f.WriteMemory(252, {0, 0});
       },
       {100422},
       "05/13"},
      {"start text missing", [](SimFlowmeter&, Keys& k) { k["BLStartText"] = kRemoved; }, {100701, 100414}, "06/13"},
      {"start object missing",
       [](SimFlowmeter&, Keys& k) { k["BLStartObjectNo"] = kRemoved; },
       {100520, 100520},
       "06/13"},
      {"no BOOTLDR",
       [](SimFlowmeter& f, Keys&) {
         SimFirmwareFaults faults;
         faults.silentBootloaderStart = true;
         f.SetFirmwareFaults(faults);
       },
       {100423},
       "07/13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    calls.clear();
    SetUp();
    Keys keys = MainKeys();
    c.prepare(*flowmeter, keys);
    Configure("ZR4 Main", keys);
    const std::vector<uint8_t> command = flowmeter->ReadMemory(0x500, 128);
    ASSERT_EQ(Start("ZR4 Main", WriteHex(Image())), QVL_OK);
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(JobCodes(), c.codes);
    EXPECT_EQ(calls.back(), (Call{5, kFailed}));
    EXPECT_EQ(StepReports().back(), c.lastStep);
    EXPECT_TRUE(StepMasksOnly(words));
    // Step numbers are zero-padded "NN/13", so string order is step order. Cases that end before
    // 07/13 must leave the device untouched.
    if (c.lastStep < "07/13") {
      // Before the bootloader starts, nothing is written to the device.
      EXPECT_EQ(flowmeter->ReadMemory(0x500, 128), command);
      EXPECT_EQ(Database(), database);
    }
  }
}

}  // namespace
}  // namespace quorvel::exports
