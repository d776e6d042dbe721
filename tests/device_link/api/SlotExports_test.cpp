// Uses libquorvel.so as a foreign client would: dlopen and exports by name.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel.h"
#include "tests/support/ForeignLibrary.h"
#include "tests/support/Processes.h"

namespace {

// ForeignLibrary supplies the library handle and Call, which looks an export up by name. TearDown
// unloads, so each test begins with no slots.
class ForeignClient : public quorvel::testing::ForeignLibrary {
 protected:
  void TearDown() override { Call<void (*)()>("QVL_DriverUnload")(); }
};

using LoadFn = EventCode (*)(int32_t, int32_t, const char*, EventCallback, intptr_t);
using LoadVeeFn = EventCode (*)(int32_t, int32_t, const char*);
using IndexFn = int32_t (*)(int32_t);
using StatusFn = EventCode (*)(int32_t, DriverStatusRecord*);
using TextFn = EventCode (*)(int32_t, char*);
using AppendFn = void (*)(int32_t, int32_t, const char*, const char*);

TEST_F(ForeignClient, OnlyTheCInterfaceIsExported) {
  EXPECT_NE(dlsym(handle_, "QVL_DriverLoad"), nullptr);
  // Only the C names resolve; the C++ name below must give null.
  EXPECT_EQ(
      dlsym(handle_, "_ZN7quorvel10LogMessageERNS_13AdapterLoggerEiSt17basic_string_viewIcSt11char_traitsIcEES5_"),
      nullptr);
}

// Counts 1 to 32 are accepted and 0, 33 and -1 are refused. A null folder gives the null-pointer
// code. The number of slots then loaded is what EnableVerboseMode returns.
TEST_F(ForeignClient, LoadingChecksCountAndFolder) {
  auto load = Call<LoadFn>("QVL_DriverLoad");
  auto loadVee = Call<LoadVeeFn>("QVL_DriverLoad_VEE");
  auto verbose = Call<IndexFn>("QVL_EnableVerboseMode");
  auto status = Call<StatusFn>("QVL_DriverStatus");
  DriverStatusRecord record{};

  struct Case {
    int32_t count;
    const char* folder;
    EventCode result;
    int32_t slots;
  };
  const Case cases[] = {{0, "", QVL_OUT_OF_RANGE, 0},
                        {33, "", QVL_OUT_OF_RANGE, 0},
                        {-1, "", QVL_OUT_OF_RANGE, 0},
                        {1, nullptr, QVL_NULL_POINTER, 0},
                        {1, "", QVL_OK, 1},
                        {32, "fw", QVL_OK, 32},
                        {3, "fw", QVL_OK, 3}};
  for (const Case& c : cases) {
    // Two slots are loaded first, so the failing rows, which expect zero slots afterwards, show
    // that a failed load also removes slots loaded earlier.
    load(2, 0, "", nullptr, 0);  // a failing load must also remove earlier slots
    EventCode rc = load(c.count, 0, c.folder, nullptr, 0);
    // Locking may be off where no shared folder exists; that is only a warning.
    if (c.result == QVL_OK && rc == QVL_ADAPTER_LOCKING_DISABLED) rc = QVL_OK;
    EXPECT_EQ(rc, c.result) << c.count;
    EXPECT_EQ(verbose(0), c.slots) << c.count;
    // The first index past the loaded count is invalid, which confirms the exact count.
    EXPECT_EQ(status(c.slots, &record), QVL_INVALID_ADAPTER_THREAD_INDEX);
  }
  // The variant without a callback loads as well; verbose returns 2 whether its argument is 0 or
  // 1.
  EXPECT_EQ(loadVee(2, 1, ""), QVL_OK);
  EXPECT_EQ(verbose(1), 2);
  Call<void (*)()>("QVL_DriverUnload")();
  EXPECT_EQ(verbose(1), 0);
  // A second unload right after the first must return without effect.
  Call<void (*)()>("QVL_DriverUnload")();  // nothing loaded: nothing happens
}

TEST_F(ForeignClient, BadIndexesGive100500OrZero) {
  int calls = 0;
  EventCallback count = [](intptr_t ctx, const EventRecord*) -> int32_t {
    ++*reinterpret_cast<int*>(ctx);
    return 0;
  };
  ASSERT_NE(Call<LoadFn>("QVL_DriverLoad")(2, 0, "", count, reinterpret_cast<intptr_t>(&calls)), QVL_OUT_OF_RANGE);

  // These six exports answer a bad index with 0; the status record export returns the index code
  // instead.
  const char* zeroForBadIndex[] = {"QVL_ConnectionStatus",           "QVL_TestStatus",
                                   "QVL_AcyclicCommunicationStatus", "QVL_RecordingStatus",
                                   "QVL_SoftwareDownloadStatus",     "QVL_AdapterLogoutThreshold"};
  // -1, the first index past two slots, a large index and the lowest int32 value.
  for (int32_t index : {-1, 2, 1000, INT32_MIN}) {
    for (const char* name : zeroForBadIndex) EXPECT_EQ(Call<IndexFn>(name)(index), 0) << name << index;
    DriverStatusRecord record{};
    EXPECT_EQ(Call<StatusFn>("QVL_DriverStatus")(index, &record), QVL_INVALID_ADAPTER_THREAD_INDEX);
    // A bad index wins over a null record, so the index is tested before the pointer.
    EXPECT_EQ(Call<StatusFn>("QVL_DriverStatus")(index, nullptr), QVL_INVALID_ADAPTER_THREAD_INDEX);
  }
  EXPECT_EQ(calls, 0);  // a bad index is never reported

  // A null record on a good slot is reported.
  EXPECT_EQ(Call<StatusFn>("QVL_DriverStatus")(1, nullptr), QVL_NULL_POINTER);
  // The same null record on the valid slot 1 returns the null-pointer code and sends one event to
  // the callback.
  EXPECT_EQ(calls, 1);
}

TEST_F(ForeignClient, StatusOfASlotWithoutAdapter) {
  ASSERT_NE(Call<LoadVeeFn>("QVL_DriverLoad_VEE")(1, 0, ""), QVL_OUT_OF_RANGE);
  // 0x5A fills every byte, so any field the export does not write keeps that pattern.
  DriverStatusRecord record;
  std::memset(&record, 0x5A, sizeof record);
  ASSERT_EQ(Call<StatusFn>("QVL_DriverStatus")(0, &record), QVL_OK);
  EXPECT_EQ(record.usbNumber, -1);
  EXPECT_EQ(record.hexAddress, -1);
  // With no adapter the token pair reads 31 and 3, the same defaults StatusExports shows before
  // login.
  EXPECT_EQ(record.token, 31);
  EXPECT_EQ(record.nextToken, 3);
  EXPECT_EQ(record.timestampEnabled, 0);
  EXPECT_STREQ(record.firmwareVersion, "unknown");
  EXPECT_EQ(record.connectionStatus | record.testStatus | record.acyclicCommunicationStatus | record.recordingStatus |
                record.softwareDownloadStatus,
            0);
  EXPECT_EQ(record.adapterType, 0x5A5A5A5A);  // not written without an adapter
}

// The buffer's size is taken from the client's text: 511 blanks before the zero are enough, while
// 510 are refused and the first byte is left as it was.
TEST_F(ForeignClient, CodesAndTexts) {
  auto text = Call<TextFn>("QVL_TlxEventText");
  std::vector<char> buffer(512);
  auto prefill = [&](size_t blanks) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    std::fill(buffer.begin(), buffer.begin() + static_cast<long>(blanks), ' ');
  };
  prefill(511);
  EXPECT_EQ(text(100109, buffer.data()), QVL_OK);
  EXPECT_STREQ(buffer.data(), "Adapter not ready for use");
  prefill(511);
  // A code with no entry still returns OK, with a fallback text.
  EXPECT_EQ(text(123, buffer.data()), QVL_OK);
  EXPECT_STREQ(buffer.data(), "Description not found");
  prefill(510);
  EXPECT_EQ(text(0, buffer.data()), QVL_INVALID_ARRAY_SIZE);
  EXPECT_EQ(buffer[0], ' ');
  EXPECT_EQ(text(0, nullptr), QVL_NULL_POINTER);

  auto version = Call<EventCode (*)(char*)>("QVL_QuorvelVersion");
  char unknown[] = "unknown";
  EXPECT_EQ(version(unknown), QVL_OK);
  // The seven characters of "unknown" receive the version padded with blanks and then a zero,
  // eight bytes in all.
  EXPECT_EQ(std::memcmp(unknown, "1.5.1  ", 8), 0);
  char shortText[] = "abc";
  EXPECT_EQ(version(shortText), QVL_INVALID_ARRAY_SIZE);
  // A three-character text is refused and left untouched.
  EXPECT_STREQ(shortText, "abc");
  EXPECT_EQ(version(nullptr), QVL_NULL_POINTER);
}

// Holds copies of the events passed to Collect, which finds this struct through the context.
struct Seen {
  std::vector<EventRecord> events;
};

int32_t Collect(intptr_t context, const EventRecord* record) {
  reinterpret_cast<Seen*>(context)->events.push_back(*record);
  return 0;
}

TEST_F(ForeignClient, AppendToLogFileReachesOneOrEverySlot) {
  Seen seen;
  ASSERT_NE(Call<LoadFn>("QVL_DriverLoad")(2, 0, "", Collect, reinterpret_cast<intptr_t>(&seen)), QVL_OUT_OF_RANGE);
  auto append = Call<AppendFn>("QVL_AppendToLogFile");

  // Index -1 reaches every slot, in slot order. With empty text, code 300000 is given the
  // library's own text while the source is the one passed in.
  append(-1, 300000, "client", "");
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0].driverIndex, 0);
  EXPECT_EQ(seen.events[1].driverIndex, 1);
  EXPECT_STREQ(seen.events[0].text, "Adapter selected");
  EXPECT_STREQ(seen.events[0].source, "client");

  // A given text is used as it stands and reaches only the named slot.
  append(1, 100907, "client", "own text");
  ASSERT_EQ(seen.events.size(), 3u);
  EXPECT_EQ(seen.events[2].driverIndex, 1);
  EXPECT_STREQ(seen.events[2].text, "own text");

  append(0, 0, "client", "never");          // code 0 is never reported
  append(0, 400000, "client", "detail");    // not verbose: filtered
  append(0, 300000, nullptr, "no source");  // bad client pointers: nothing
  append(0, 300000, "client", nullptr);
  // None of the four calls above added an event.
  EXPECT_EQ(seen.events.size(), 3u);

  // Once verbose mode is on, the detail code that was filtered before is reported, at the custom
  // level.
  Call<IndexFn>("QVL_EnableVerboseMode")(1);
  append(0, 400000, "client", "detail");
  ASSERT_EQ(seen.events.size(), 4u);
  EXPECT_EQ(seen.events[3].level, QVL_LEVEL_CUSTOM);
}

// Passes if neither a null path nor an empty one ends the process.
TEST_F(ForeignClient, OutputPathAcceptsNull) {
  auto setPath = Call<void (*)(const char*)>("QVL_SetOutputPath");
  setPath(nullptr);
  setPath("");
}

// Runs the test that calls it again, alone, in a new process of this
// program, whose outcome becomes the test's.
void RunInAProcessOfItsOwn() {
  // The child reruns this program with a filter that names only the current test.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // Flushes every stdio stream before the fork, so the child does not write the parent's pending
  // output a second time.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Runs this very program again. If exec fails, the child exits with 127 and the parent's check
    // fails.
    execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The test passes only if the child exited normally with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test in a process of its own: status " << status;
}

// Another process holds the adapter lock file's lock for good (stuck, or
// hostile). Loading the library must not wait for it (the dynamic loader runs
// the library's start-up), a selection gives the lock's code after its
// bounded wait instead of hanging, unloading returns, and once the lock is
// free again selections work. The library settles its lock file's path as
// it loads: where an earlier test of this program has loaded it already
// (it stays loaded), the test runs in a process of its own.
TEST(ForeignClientWithTheLockHeldElsewhere, NothingWaitsForever) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded; dlclose drops the extra
  // reference this call took.
  if (void* loaded = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(loaded);
    RunInAProcessOfItsOwn();
    return;
  }
  namespace fs = std::filesystem;
  // A folder named "held" under the PUBLIC folder serves as the shared folder, and the lock file
  // path is built inside it.
  const fs::path shared = fs::path(getenv("PUBLIC")) / "held";
  fs::create_directories(shared / "HARVOLT" / "Quorvel");
  const std::string lockFile = (shared / "HARVOLT" / "Quorvel" / "LockedAdapters.ini.lock").string();
  // Holds the lock on that file until Release.
  quorvel::testing::LockHolder holder(lockFile);
  ASSERT_TRUE(holder.Held());

  // PUBLIC must point at the shared folder before dlopen, because the library settles its lock
  // file path as it loads.
  setenv("PUBLIC", shared.c_str(), 1);
  void* handle = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto load = reinterpret_cast<EventCode (*)(int32_t, int32_t, const char*, EventCallback, intptr_t)>(
      dlsym(handle, "QVL_DriverLoad"));
  auto scan = reinterpret_cast<int32_t (*)()>(dlsym(handle, "QVL_ScanUSB"));
  auto select = reinterpret_cast<EventCode (*)(int32_t, int32_t, int32_t, int32_t)>(dlsym(handle, "QVL_SelectAdapter"));
  auto unload = reinterpret_cast<void (*)()>(dlsym(handle, "QVL_DriverUnload"));
  ASSERT_TRUE(load && scan && select && unload);

  // OK rather than the locking-disabled warning shows that locking is on.
  EXPECT_EQ(load(1, 0, "", nullptr, 0), QVL_OK) << "locking stays on";
  ASSERT_GE(scan(), 1);
  // Both the plain selection by hex address 1 and the forced one, with last argument 1, return the
  // locked code after their wait.
  EXPECT_EQ(select(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_ADAPTER_LOCKED);
  EXPECT_EQ(select(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 1), QVL_ADAPTER_LOCKED) << "forced: still not marked as ours";
  unload();

  // Once the lock is free, a fresh load and the same selection succeed.
  holder.Release();
  EXPECT_EQ(load(1, 0, "", nullptr, 0), QVL_OK);
  EXPECT_EQ(select(0, QVL_ADAPTER_BY_HEX_ADDRESS, 1, 0), QVL_OK);
  unload();
  dlclose(handle);
}

}  // namespace
