// The status and query exports on a real slot in each of its states, the
// version texts into client buffers, and the index test that every
// slot-bound export makes before anything else.
#include <climits>
#include <cstring>

#include "tests/support/ExportSlot.h"

namespace quorvel::exports {
namespace {

using S = SlotState;

class StatusExports : public ExportSlot {};

// For each state, the connection word, readiness, the connected and logged-in queries, and the
// firmware version, together with what each of them reports.
TEST_F(StatusExports, AnswersFollowTheSlotState) {
  struct Row {
    SlotState state;
    int32_t word;
    int32_t ready;
    int32_t connected;  // 100109: not ready, reported
    int32_t loggedIn;
    const char* version;  // null: not ready, "unknown" and 100109
  };
  // Here not ready is both a return value of the queries and the code that they report.
  const int32_t notReady = QVL_ADAPTER_NOT_READY;
  const Row rows[] = {
      {S::kNoAdapter, 0, 0, notReady, notReady, nullptr},
      {S::kOpenFailed, 0x1, 0, notReady, notReady, nullptr},
      {S::kFirmwareFailed, 0xA, 2, notReady, notReady, nullptr},
      {S::kReadyOffBus, 0x6, 1, 0, 0, "3.24"},
      {S::kOnBus, 0x16, 1, 1, 0, "3.24"},
      {S::kLoggedIn, 0x36, 1, 1, 1, "3.24"},
      // Still logged in (0x20), but not usable while the token changes.
      {S::kTokenPending, 0xB6, 1, 1, 0, "3.24"},
      {S::kEzUsbReady, 0x16, 1, 1, 0, "2.67"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(StateName(row.state));
    ASSERT_NO_FATAL_FAILURE(Bring(row.state));
    EXPECT_EQ(QVL_ConnectionStatus(0), row.word);
    EXPECT_EQ(QVL_IsAdapterReadyForUse(0), row.ready);
    // Neither bringing the state nor reading the word or readiness reports anything.
    ExpectReported(kNoReport);

    // Forget drops earlier reports, so only this call's report is compared. A report is expected
    // only when the query answers not ready.
    auto query = [&](int32_t (*call)(int32_t), const char* source, int32_t expected) {
      Forget();
      EXPECT_EQ(call(0), expected) << source;
      ExpectReported(expected == notReady ? Plain(notReady, source) : kNoReport);
    };
    query(QVL_IsAdapterConnected, "IsAdapterConnected", row.connected);
    query(QVL_IsAdapterLoggedIn, "IsAdapterLoggedIn", row.loggedIn);

    Forget();
    // Eleven characters of room, which is more than the seven a version needs.
    char buffer[] = "xxxxxxxxxxx";
    if (row.version) {
      EXPECT_EQ(QVL_AdapterFirmwareVersion(0, buffer), QVL_OK);
      EXPECT_STREQ(buffer, row.version);
      ExpectReported(kNoReport);
    } else {
      // Even when the call is refused, the buffer receives "unknown".
      EXPECT_EQ(QVL_AdapterFirmwareVersion(0, buffer), notReady);
      EXPECT_STREQ(buffer, "unknown");
      ExpectReported(Plain(notReady, "AdapterFirmwareVersion"));
    }
  }
}

// In both states, a null or too-short buffer is refused and reported before the adapter's
// readiness is considered.
TEST_F(StatusExports, FirmwareVersionChecksItsBufferBeforeTheAdapter) {
  for (SlotState state : {S::kNoAdapter, S::kOnBus}) {
    SCOPED_TRACE(StateName(state));
    ASSERT_NO_FATAL_FAILURE(Bring(state));
    EXPECT_EQ(QVL_AdapterFirmwareVersion(0, nullptr), QVL_NULL_POINTER);
    ExpectReported(Plain(QVL_NULL_POINTER, "AdapterFirmwareVersion"));

    Forget();
    char shortText[] = "abcdef";
    // Six characters are too few; the text is refused and left unchanged.
    EXPECT_EQ(QVL_AdapterFirmwareVersion(0, shortText), QVL_INVALID_ARRAY_SIZE);
    EXPECT_STREQ(shortText, "abcdef");
    ExpectReported(Plain(QVL_INVALID_ARRAY_SIZE, "AdapterFirmwareVersion"));
  }
  // Seven characters are enough; the text and its zero fit into them.
  char exact[] = "1234567";
  // The slot is still in the on-bus state from the last loop pass.
  EXPECT_EQ(QVL_AdapterFirmwareVersion(0, exact), QVL_OK);
  EXPECT_STREQ(exact, "3.24");
}

TEST_F(StatusExports, AdapterSettingsByState) {
  struct Row {
    SlotState state;
    int32_t usbNumber, hexAddress, token, nextToken;
  };
  const Row rows[] = {
      {S::kNoAdapter, -1, -1, 31, 3},
      {S::kOpenFailed, -1, -1, 31, 3},
      {S::kFirmwareFailed, kUsbNumber, kHexAddress, 31, 3},
      {S::kOnBus, kUsbNumber, kHexAddress, 31, 3},
      {S::kLoggedIn, kUsbNumber, kHexAddress, 2, 3},
      {S::kEzUsbReady, 0, kHexAddress, 31, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(StateName(row.state));
    ASSERT_NO_FATAL_FAILURE(Bring(row.state));
    // 99 is not an expected value, so a field that was never written shows.
    int32_t v[4] = {99, 99, 99, 99};
    EXPECT_EQ(QVL_AdapterSettings(0, &v[0], &v[1], &v[2], &v[3]), QVL_OK);
    EXPECT_EQ(v[0], row.usbNumber);
    EXPECT_EQ(v[1], row.hexAddress);
    EXPECT_EQ(v[2], row.token);
    EXPECT_EQ(v[3], row.nextToken);
    ExpectReported(kNoReport);
  }

  // Any null pointer is refused before anything is written.
  for (int missing = 0; missing < 4; ++missing) {
    // Each pass makes one of the four pointers null in turn.
    SCOPED_TRACE(missing);
    Forget();
    int32_t v[4] = {99, 99, 99, 99};
    int32_t* p[4] = {&v[0], &v[1], &v[2], &v[3]};
    p[missing] = nullptr;
    EXPECT_EQ(QVL_AdapterSettings(0, p[0], p[1], p[2], p[3]), QVL_NULL_POINTER);
    ExpectReported(Plain(QVL_NULL_POINTER, "AdapterSettings"));
    for (int32_t value : v) EXPECT_EQ(value, 99);
  }
}

TEST_F(StatusExports, DriverStatusOfAnOpenedAndOfAReadyAdapter) {
  DriverStatusRecord record;
  ASSERT_NO_FATAL_FAILURE(Bring(S::kFirmwareFailed));
  // 0x5A fills every byte, so fields that are not written keep that pattern.
  std::memset(&record, 0x5A, sizeof record);
  ASSERT_EQ(QVL_DriverStatus(0, &record), QVL_OK);
  EXPECT_EQ(record.usbNumber, kUsbNumber);
  EXPECT_EQ(record.hexAddress, kHexAddress);
  EXPECT_EQ(record.adapterType, QVL_ADAPTER_CYUSB);
  EXPECT_EQ(record.connectionStatus, 0xA);
  // Opened but not ready: version, tokens and time stamps are not written.
  EXPECT_EQ(record.token, 0x5A5A5A5A);
  EXPECT_EQ(record.nextToken, 0x5A5A5A5A);
  // This field is compared with the single byte 0x5A, unlike the int32 fields above it.
  EXPECT_EQ(record.timestampEnabled, 0x5A);
  EXPECT_EQ(static_cast<uint8_t>(record.firmwareVersion[0]), 0x5A);

  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  std::memset(&record, 0x5A, sizeof record);
  ASSERT_EQ(QVL_DriverStatus(0, &record), QVL_OK);
  EXPECT_EQ(record.usbNumber, kUsbNumber);
  EXPECT_EQ(record.token, 2);
  EXPECT_EQ(record.nextToken, 3);
  EXPECT_EQ(record.timestampEnabled, 1);
  EXPECT_STREQ(record.firmwareVersion, "3.24");
  EXPECT_EQ(record.connectionStatus, 0x36);
  // The logged-in state starts with CRC16 checking on.
  EXPECT_EQ(record.checksumAlgorithm, QVL_CHECKSUM_CRC_16);
  EXPECT_EQ(record.checksumCheck, 1);
  EXPECT_EQ(
      record.testStatus | record.acyclicCommunicationStatus | record.recordingStatus | record.softwareDownloadStatus,
      0);
  ExpectReported(kNoReport);
}

// Every slot-bound export compares the index before anything else and
// reports nothing for a bad one, even where the call would succeed.
TEST_F(StatusExports, EveryExportTestsTheIndexFirst) {
  // Logged in, so on slot 0 most of these calls would succeed; only the index decides the result.
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  AcyclicRequest request = Request(33019, 33);
  CustomCyclicTelegram cyclic{0, 5, 1, {1}};
  CustomAcyclicTelegram custom{136, {}};
  uint8_t data[136] = {};
  char text[] = "unknown";
  int32_t a = 0, b = 0, c = 0, d = 0;
  DriverStatusRecord record{};
  struct Export {
    const char* name;
    std::function<int32_t(int32_t)> call;
    int32_t badIndex;
  };
  const int32_t kBad = QVL_INVALID_ADAPTER_THREAD_INDEX;
  // The six status getters answer 0 for a bad index and all other exports return the invalid index
  // code.
  const Export exports[] = {
      {"ConnectionStatus", QVL_ConnectionStatus, 0},
      {"TestStatus", QVL_TestStatus, 0},
      {"AcyclicCommunicationStatus", QVL_AcyclicCommunicationStatus, 0},
      {"RecordingStatus", QVL_RecordingStatus, 0},
      {"SoftwareDownloadStatus", QVL_SoftwareDownloadStatus, 0},
      {"AdapterLogoutThreshold", QVL_AdapterLogoutThreshold, 0},
      {"IsAdapterReadyForUse", QVL_IsAdapterReadyForUse, kBad},
      {"IsAdapterConnected", QVL_IsAdapterConnected, kBad},
      {"IsAdapterLoggedIn", QVL_IsAdapterLoggedIn, kBad},
      {"AdapterFirmwareVersion", [&](int32_t i) { return QVL_AdapterFirmwareVersion(i, text); }, kBad},
      {"AdapterSettings", [&](int32_t i) { return QVL_AdapterSettings(i, &a, &b, &c, &d); }, kBad},
      {"DriverStatus", [&](int32_t i) { return QVL_DriverStatus(i, &record); }, kBad},
      {"SetToken", [](int32_t i) { return QVL_SetToken(i, 2, 3); }, kBad},
      {"ForceColdstart", QVL_ForceColdstart, kBad},
      {"SetAdapterTimestamp", [](int32_t i) { return QVL_SetAdapterTimestamp(i, 1); }, kBad},
      {"SetAdapterStatusInput", [](int32_t i) { return QVL_SetAdapterStatusInput(i, 1, nullptr, 0); }, kBad},
      {"SetAdapterChecksumControl", [](int32_t i) { return QVL_SetAdapterChecksumControl(i, 1, 4, 10); }, kBad},
      {"SetAdapterLogoutMode", [](int32_t i) { return QVL_SetAdapterLogoutMode(i, 1); }, kBad},
      {"SetAdapterLogoutThreshold", [](int32_t i) { return QVL_SetAdapterLogoutThreshold(i, 500); }, kBad},
      {"SendAcyclicRequest", [&](int32_t i) { return QVL_SendAcyclicRequest(i, &request, nullptr, 0); }, kBad},
      {"SendAcyclicRequest_VEE", [](int32_t i) { return QVL_SendAcyclicRequest_VEE(i, 5, 1, 1, 0xC0, 0, nullptr); },
       kBad},
      {"SendAcyclicSequence", [&](int32_t i) { return QVL_SendAcyclicSequence(i, 1, &request, 0, nullptr, 0); }, kBad},
      {"AcyclicResponse", [&](int32_t i) { return QVL_AcyclicResponse(i, &a, &b, &c); }, kBad},
      {"AcyclicResponseData", [&](int32_t i) { return QVL_AcyclicResponseData(i, 128, data); }, kBad},
      {"TEST_SendCustomCyclicTelegram", [&](int32_t i) { return TEST_SendCustomCyclicTelegram(i, &cyclic); }, kBad},
      {"TEST_SendCustomCyclicTelegram_VEE",
       [&](int32_t i) { return TEST_SendCustomCyclicTelegram_VEE(i, 0, 5, 1, data); }, kBad},
      {"TEST_SendCustomAcyclicTelegram",
       [&](int32_t i) { return TEST_SendCustomAcyclicTelegram(i, &custom, nullptr, 0); }, kBad},
      {"TEST_SendCustomAcyclicTelegram_VEE",
       [&](int32_t i) { return TEST_SendCustomAcyclicTelegram_VEE(i, 136, data); }, kBad},
  };
  // Index 1 counts as bad, as does 32, so slot 0 is the only slot loaded.
  for (int32_t index : {-1, 1, 32, INT32_MIN}) {
    for (const Export& e : exports) EXPECT_EQ(e.call(index), e.badIndex) << e.name << " " << index;
  }
  // None of the 112 calls reported anything.
  ExpectReported(kNoReport);
  // Slot 0 is as it was: still logged in, and no test or acyclic activity was started.
  EXPECT_EQ(QVL_ConnectionStatus(0), 0x36);
  EXPECT_EQ(QVL_TestStatus(0), 0);
  EXPECT_EQ(QVL_AcyclicCommunicationStatus(0), 0);
}

}  // namespace
}  // namespace quorvel::exports
