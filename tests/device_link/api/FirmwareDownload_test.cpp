// The firmware download jobs through the C interface on the simulated
// flowmeter, on the fake clock: each job's whole callback trace, the image in
// the device and the software that runs afterwards, every way a job fails
// with the codes it reports, and the device data of a main-processor
// download kept safe when its flash fails.
#include <algorithm>
#include <filesystem>
#include <map>

#include "device_link/core/EventCodes.h"
#include "download/DbHeader.h"
#include "tests/support/DownloadCalls.h"
#include "tests/support/ExportSlot.h"
#include "tests/support/HexText.h"
#include "tests/support/TempFolder.h"

namespace quorvel::exports {
namespace {

using S = SlotState;
using Call = testing::DownloadCall;
using testing::Folded;

// The source the download machine logs under; JobCodes keeps only events with this exact source.
constexpr const char* kMachineSource = "Quorvel - StateMachine 'SoftwareDownload'";
// These texts end a job: success and up-to-date come with kind 4 and failure with kind 5, as the
// traces below expect.
constexpr const char* kSucceeded = "Software download was successful";
constexpr const char* kUpToDate = "Software is up-to-date, no download required";
constexpr const char* kFailed = "Software Download failed. See console for more details";
// Load address of every HEX image unless WriteHex gets another base; the tests read the flashed
// bytes back from here.
constexpr uint32_t kImageBase = 0x8000;
// Each image has 40000 bytes; the 'block transfer fails' case stops the adapter after 20000 of
// them, halfway through.
constexpr size_t kImageSize = 40000;
// Build string written into images by default; the success test expects the device to run exactly
// this build afterwards.
constexpr const char* kNewBuild = "B0020000";
// Keys removed from a target section.
constexpr const char* kRemoved = "";

using Keys = std::map<std::string, std::string>;

// 15232 = 0x3B80 and 15233 = 0x3B81 are the software and bootloader identity objects, both at
// sub-index 29 = 0x1D, which the failure cases silence or redefine; SoftwareType 5 matches the
// default Image.
Keys GenericKeys() {
  return {{"DownloadType", "4"},          {"SoftwareType", "5"},           {"AddressPointerObjectNo", "32512"},
          {"AddressPointerSubNo", "58"},  {"DataPointerObjectNo", "32512"}, {"DataPointerSubNo", "59"},
          {"SWIdentObjectNo", "15232"},   {"SWIdentSubNo", "29"},          {"BLIdentObjectNo", "15233"},
          {"BLIdentSubNo", "29"},         {"BLStartObjectNo", "15248"},    {"BLStartText", "StartBootloader"},
          {"BLStopObjectNo", "15249"}};
}

[[maybe_unused]] Keys MainKeys() {
  // Takes the generic keys, then switches the download type and adds the staging offset.
  Keys keys = GenericKeys();
  keys["DownloadType"] = "3";
  keys["AddressOffset"] = "262144";  // 0x40000: the staging area
  return keys;
}

class FirmwareDownload : public ExportSlot {
 protected:
  // The base fixture is set up first, so the output path is set on a ready slot; every file the
  // job writes lands in the test's temporary folder.
  void SetUp() override {
    ExportSlot::SetUp();
    QVL_SetOutputPath(folder.Path().c_str());
  }
  void TearDown() override {
    // The slot is torn down first, and only then are the library-wide output path and
    // configuration file overwritten, so the next test doesn't inherit this folder.
    ExportSlot::TearDown();
    QVL_SetOutputPath("");
    QVL_SetDownloadConfigFile("");
  }

  // The target section `target` with `keys` (a value of kRemoved leaves the
  // key out), and the download configuration switched to it.
  void Configure(const std::string& target, const Keys& keys) {
    // For target "Module" the text starts "[Targets]\nTarget1=Module\n[Module]\n", then one
    // "key=value" line for each kept key in the map's alphabetical order, so
    // "AddressPointerObjectNo=32512" comes first.
    std::string text = "[Targets]\nTarget1=" + target + "\n[" + target + "]\n";
    for (const auto& [key, value] : keys) {
      if (value != kRemoved) text += key + "=" + value + "\n";
    }
    testing::WriteText(folder.File("SoftwareDownload.ini"), text);
    // A configuration the library refuses fails the test here, before any job starts.
    ASSERT_EQ(QVL_SetDownloadConfigFile(folder.File("SoftwareDownload.ini").c_str()), QVL_OK);
  }

  std::string WriteHex(const std::vector<uint8_t>& image, uint32_t base = kImageBase) {
    // Every image goes to the same image.hex, so a later call overwrites the earlier file.
    std::string path = folder.File("image.hex");
    testing::WriteText(path, testing::HexFile(base, image));
    return path;
  }

  static std::vector<uint8_t> Image(uint16_t type = 5, const char* build = kNewBuild) {
    // The default type 5 matches SoftwareType=5 in GenericKeys; a case that uses another type has
    // to change both, as the type-2 case does.
    return testing::FirmwareImage(kImageSize, build, type);
  }

  EventCode Start(const std::string& target, const std::string& file) {
    QVL_EnableVerboseMode(1);  // the job's detail lines too
    // The address of calls is passed as the context value, which lets CollectDownloadCall append
    // each report to this fixture's list.
    return QVL_InitialiseDownload(0, target.c_str(), file.c_str(), testing::CollectDownloadCall,
                                  reinterpret_cast<intptr_t>(&calls));
  }

  // Cycles until the job has made its final report.
  bool FinishJob(int limit = 40000) {
    return CycleUntil([&] {
      // Stops at the first point where the newest report is a success or a failure; the limit is
      // handed to CycleUntil so a job that hangs ends the wait.
      return !calls.empty() && (calls.back().kind == QVL_DOWNLOAD_SUCCEEDED || calls.back().kind == QVL_DOWNLOAD_FAILED);
    }, limit);
  }
  // Cycles until the job's step mask is `word`.
  bool RunTo(int32_t word) { return CycleUntil([&] { return QVL_SoftwareDownloadStatus(0) == word; }, 20000); }

  // The codes the job and the worker logged under the download machine's name.
  std::vector<int32_t> JobCodes(int32_t below = 400000) const {
    std::vector<int32_t> codes;
    for (const EventRecord& e : Events()) {
      // The default bound drops the verbose detail lines, such as 400160 and 400199 in the
      // successful run, so a clean job gives an empty list.
      if (std::string(e.source) == kMachineSource && e.code < below) codes.push_back(e.code);
    }
    return codes;
  }
  bool Logged(int32_t code, const std::string& text) const {
    return std::any_of(Events().begin(), Events().end(), [&](const EventRecord& e) {
      // Both the code and the whole text must match.
      return e.code == code && std::string(e.text) == text;
    });
  }
  std::vector<std::string> StepReports() const {
    std::vector<std::string> steps;
    for (const Call& c : calls) {
      // Keeps only the "NN/08" prefix, so "03/08 Bootloader checked" becomes "03/08".
      if (c.kind == QVL_DOWNLOAD_STEP_DONE) steps.push_back(c.text.substr(0, 5));
    }
    return steps;
  }

  // A new temporary folder for each test, holding the INI file, the image and the job's output.
  testing::TempFolder folder;
  // Every report of the job in the order it arrived; Run clears it before each case.
  std::vector<Call> calls;
};

// ---- DownloadGeneric ---------------------------------------------------------

TEST_F(FirmwareDownload, GenericDownloadRunsThroughItsEightSteps) {
  Bring(S::kLoggedIn);
  Configure("Module", GenericKeys());
  std::vector<uint8_t> image = Image();
  ASSERT_EQ(Start("Module", WriteHex(image)), QVL_OK);
  // Start alone, before any cycle, already sets the status word to 1; once the job has ended the
  // word is back to 0, as the last check shows.
  EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 1);
  ASSERT_TRUE(FinishJob());

  // Kind 0 lists all eight step names up front. Then comes one kind-1 report for each finished
  // step, with the target name (kind 2) and the progress range (kind 3) just before step 07, and
  // the kind-4 success text last.
  EXPECT_EQ(Folded(calls), (std::vector<Call>{
                               {0, "01/08 Download initialised,02/08 HEX file analysed,03/08 Bootloader checked,"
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
  EXPECT_TRUE(JobCodes().empty());
  EXPECT_TRUE(Logged(400160, "Bootloader 2.1.7 BL-ZR4 found"));
  EXPECT_TRUE(Logged(400199, "Software download successful, current software build number = target software build"));
  // The flash is checked three ways: the device runs the new build, its memory at kImageBase holds
  // the image byte for byte, and it is back in application mode.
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
  // The device already runs kNewBuild, so the comparison finds nothing to download.
  firmware.buildNumber = kNewBuild;
  flowmeter->SetFirmware(firmware);
  ASSERT_EQ(Start("Module", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  // No step after 04/08 is reported, so the bootloader is never prepared or started.
  EXPECT_EQ(StepReports(), (std::vector<std::string>{"01/08", "02/08", "03/08", "04/08"}));
  EXPECT_EQ(calls.back(), (Call{4, kUpToDate}));
  EXPECT_EQ(flowmeter->Mode(), FlowmeterMode::kApplication);
  EXPECT_EQ(adapter->Protocol().Token(), 2);  // no token change either
}

TEST_F(FirmwareDownload, GenericDownloadIntoARunningBootloaderSkipsItsStart) {
  Bring(S::kLoggedIn);
  Configure("Module", GenericKeys());
  // The device already answers as a bootloader, so the request for the running software's identity
  // fails and the job carries on without the start broadcast.
  flowmeter->SetMode(FlowmeterMode::kBootloader);
  ASSERT_EQ(Start("Module", WriteHex(Image())), QVL_OK);
  ASSERT_TRUE(FinishJob());
  EXPECT_EQ(calls.back(), (Call{4, kSucceeded}));
  EXPECT_TRUE(Logged(400135, "SW IdentStructure request failed => bootloader already running, comparison of "
                             "current and target software version skipped"));
  EXPECT_EQ(Count(400132), 0u);  // no start broadcast
  EXPECT_EQ(adapter->Protocol().Token(), 2);
  EXPECT_EQ(flowmeter->RunningBuild(), kNewBuild);
}

// What a failure case changes.
struct World {
  // References to the fixture's simulator objects, so a case's lambdas change the very devices the
  // job talks to.
  SimFlowmeter& flowmeter;
  SimUsbAdapter& adapter;
};

// How a generic download fails: the codes logged under the machine's name
// (the job's own and the worker's) and the last step reported.
struct FailureCase {
  std::string what;
  // Can change the device, the keys and the image before the configuration is written; clearing
  // the image makes Run point the job at a HEX file that is never written.
  std::function<void(World&, Keys&, std::vector<uint8_t>&)> prepare;
  // The exact sequence JobCodes must return, duplicates included, such as {100520, 100520}.
  std::vector<int32_t> codes;
  // The prefix of the last step reported, such as "02/08".
  std::string lastStep;
  int32_t whenStatus = 0;  // with `during`: applied once the job's word is this
  // Runs once, after RunTo has seen whenStatus; the table uses 127, which has the seven lowest
  // bits set, and each of those cases ends with 08/08 as its last step.
  std::function<void(World&)> during = nullptr;
};

class GenericFailures : public FirmwareDownload {
 protected:
  void Run(const FailureCase& c) {
    SCOPED_TRACE(c.what);
    // Run is called once per case inside a single test, so the previous case's reports are dropped
    // and the slot is brought back to logged in.
    calls.clear();
    ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
    Keys keys = GenericKeys();
    std::vector<uint8_t> image = Image();
    World world{*flowmeter, *adapter};
    if (c.prepare) c.prepare(world, keys, image);
    Configure("Module", keys);
    // An empty image means the 'no HEX file' case: the job is given missing.hex, which nothing
    // writes.
    std::string file = image.empty() ? folder.File("missing.hex") : WriteHex(image);
    ASSERT_EQ(Start("Module", file), QVL_OK);
    if (c.during) {
      // The change lands between cycles, once the word has reached whenStatus; a job that never
      // gets there fails the case here.
      ASSERT_TRUE(RunTo(c.whenStatus));
      c.during(world);
    }
    ASSERT_TRUE(FinishJob());
    EXPECT_EQ(JobCodes(), c.codes);
    // Every failure ends with the same kind-5 text, so only the logged codes tell the cases apart.
    EXPECT_EQ(calls.back(), (Call{5, kFailed}));
    // Exactly one final report: a job may not report both failure and success, or fail twice.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const Call& x) { return x.kind >= 4; }), 1);
    EXPECT_EQ(StepReports().back(), c.lastStep);
    EXPECT_EQ(QVL_SoftwareDownloadStatus(0), 0);
  }
};

TEST_F(GenericFailures, EachFailureIsReportedWithItsCodes) {
  using F = World;
  // silence(objectNo) builds a World-only change that leaves objectNo at sub-index 0x1D
  // unanswered; it serves directly as a during step and, wrapped, as a prepare step.
  auto silence = [](uint16_t objectNo) {
    return [objectNo](F& f) {
      SimFirmwareFaults faults;
      faults.silentObjects = {{objectNo, 0x1D}};
      f.flowmeter.SetFirmwareFaults(faults);
    };
  };
  // fault(set) turns a setter for one SimFirmwareFaults field into a prepare step, each time
  // starting from a default-constructed fault set.
  auto fault = [](auto set) {
    return [set](F& f, Keys&, std::vector<uint8_t>&) {
      SimFirmwareFaults faults;
      set(faults);
      f.flowmeter.SetFirmwareFaults(faults);
    };
  };
  // The cases run in table order, one job each, inside this one test.
  const std::vector<FailureCase> cases = {
      {"no HEX file", [](F&, Keys&, std::vector<uint8_t>& image) { image.clear(); }, {100482, 100494}, "01/08"},
      {"software type of the INI file", [](F&, Keys& k, std::vector<uint8_t>&) { k["SoftwareType"] = "7"; },
       {100450, 100404}, "01/08"},
      {"software type missing", [](F&, Keys& k, std::vector<uint8_t>&) { k["SoftwareType"] = kRemoved; },
       {100450, 100404}, "01/08"},
      {"identity key missing", [](F&, Keys& k, std::vector<uint8_t>&) { k["BLIdentSubNo"] = kRemoved; },
       {100520, 100520}, "01/08"},
      {"pointer key out of range", [](F&, Keys& k, std::vector<uint8_t>&) { k["DataPointerSubNo"] = "256"; },
       {100520, 100520}, "01/08"},
      {"bootloader identity unanswered",
       [&](F& f, Keys&, std::vector<uint8_t>&) { silence(0x3B81)(f); }, {}, "02/08"},
      {"bootloader identity of 31 bytes",
       [](F& f, Keys&, std::vector<uint8_t>&) {
         // The bootloader identity object (15233, sub-index 29) is redefined as 31 zero bytes,
         // which the job rejects at step 02/08 with 200214 followed by 100405.
         f.flowmeter.DefineObject(0x3B81, 0x1D, ObjectAccess::kReadOnly, std::vector<uint8_t>(31, 0));
       },
       {200214, 100405}, "02/08"},
      {"bootloader for another software type",
       [](F& f, Keys&, std::vector<uint8_t>&) {
         SimFirmwareSettings firmware = f.flowmeter.Firmware();
         // The bootloader now accepts type 6 while the keys and the image stay at 5, so the
         // mismatch is found during step 02/08.
         firmware.acceptedSoftwareType = 6;
         f.flowmeter.SetFirmware(firmware);
       },
       {100450, 100404}, "02/08"},
      {"start text missing", [](F&, Keys& k, std::vector<uint8_t>&) { k["BLStartText"] = kRemoved; },
       {100701, 100414}, "04/08"},
      {"start text too long", [](F&, Keys& k, std::vector<uint8_t>&) { k["BLStartText"] = std::string(48, 'x'); },
       {100502, 100414}, "04/08"},
      {"bootloader does not start", fault([](SimFirmwareFaults& x) { x.ignoreBootloaderStart = true; }),
       {100430}, "05/08"},
      {"block transfer fails",
       [](F& f, Keys&, std::vector<uint8_t>&) { f.adapter.Protocol().Faults().failAfterBytes = 20000; },
       {100426, 100426, 200425}, "06/08"},
      {"software does not start again", fault([](SimFirmwareFaults& x) { x.softwareDoesNotStart = true; }),
       {200430}, "08/08"},
      {"module that restarts by itself does not", [](F& f, Keys& k, std::vector<uint8_t>& image) {
         // Image, keys and device all agree on type 2, so only the restart at the end fails.
         image = Image(2);
         k["SoftwareType"] = "2";
         SimFirmwareSettings firmware = f.flowmeter.Firmware();
         firmware.acceptedSoftwareType = 2;
         f.flowmeter.SetFirmware(firmware);
       },
       {200430}, "08/08"},
      {"identity unanswered after the restart", nullptr, {200431}, "08/08", 127, silence(0x3B80)},
      {"identity of 30 bytes after the restart", nullptr, {200214, 200431}, "08/08", 127,
       [](F& f) { f.flowmeter.DefineObject(0x3B80, 0x1D, ObjectAccess::kReadOnly, std::vector<uint8_t>(30, 0)); }},
      // A corrupted image is refused by the bootloader: the old software starts.
      {"another build after the restart", nullptr, {100495}, "08/08", 127,
       [](F& f) { f.flowmeter.WriteMemory(kImageBase + 100, {0x00, 0x11}); }},
  };
  // A fatal failure in one case stops the loop, so the later cases don't run on a slot left in an
  // unknown state.
  for (const FailureCase& c : cases) ASSERT_NO_FATAL_FAILURE(Run(c));
}

}  // namespace
}  // namespace quorvel::exports
