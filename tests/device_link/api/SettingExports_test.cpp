// The adapter setting exports on a real slot: the order of their guards,
// what each refusal reports, the request they leave for the worker, and what
// the adapter holds once the worker has carried the requests out.
#include <algorithm>

#include "device_link/machines/StateMachineAcyclic.h"
#include "device_link/machines/StateMachineConnect.h"
#include "device_link/slots/Library.h"
#include "tests/support/ExportSlot.h"

namespace quorvel::exports {
namespace {

using S = SlotState;

// Reads slot 0's connection word; every success check below compares it with a state's base word
// plus the request bit that the call should have added.
int32_t Word() { return QVL_ConnectionStatus(0); }

// Connection words that the on-bus and logged-in states show with no request pending; checks OR a
// request bit onto them.
constexpr int32_t kReadyOnBus = 0x16;
constexpr int32_t kLoggedInWord = 0x36;

// Adds a shortcut to the slot driver's connect machine, so checks can read the request fields an
// export filled in before any worker cycle runs.
class SettingExports : public ExportSlot {
 protected:
  StateMachineConnect& Connect() { return Driver().Connect(); }
};

// Each row gives a name, the slot state to bring, the call, the code it must return, the report it
// must leave and, on success, a check of what it stored.
TEST_F(SettingExports, SetTokenGuards) {
  // Returns a nullary call with both values copied in, so the row can run it after the slot
  // reaches the row's state.
  auto call = [](int32_t token, int32_t next) { return [=] { return QVL_SetToken(0, token, next); }; };
  auto report = [](int32_t code) { return Plain(code, "SetToken"); };
  // Besides the request bit, the adapter settings read back at once must already hold the new
  // pair, before the worker has sent anything.
  auto stored = [&](int32_t token, int32_t next, int32_t word) {
    return [=] {
      EXPECT_EQ(Word(), word | QVL_CONNECTION_TOKEN_REQUEST);
      // usb and hex are needed by the query but are not checked here.
      int32_t usb, hex, t, n;
      ASSERT_EQ(QVL_AdapterSettings(0, &usb, &hex, &t, &n), QVL_OK);
      EXPECT_EQ(t, token);  // the adapter object holds the new values at once
      EXPECT_EQ(n, next);
    };
  };
  // The rows fix the guard order. A pending acyclic operation refuses first, even with token 32.
  // Then token is tested before nextToken, since the row with both at 40 reports only token. Both
  // are tested before readiness, since token 32 with no adapter gives out-of-range, not not-ready.
  // Only after that is readiness tested. The accepted rows use 0 and 31 for both values and the
  // refused ones use -1 and 32, so the range is 0 to 31.
  RunGuards({
      // A pending acyclic operation is tested before the values.
      {"acyclic busy, token 32", S::kAcyclicBusy, call(32, 3), 100512, report(100512)},
      {"acyclic busy", S::kAcyclicBusy, call(2, 3), 100512, report(100512)},
      {"token 32", S::kNoAdapter, call(32, 3), QVL_OUT_OF_RANGE, OutOfRange("SetToken", "token", 32)},
      {"token -1", S::kLoggedIn, call(-1, 3), QVL_OUT_OF_RANGE, OutOfRange("SetToken", "token", -1)},
      {"both out of range", S::kLoggedIn, call(40, 40), QVL_OUT_OF_RANGE, OutOfRange("SetToken", "token", 40)},
      {"next token 32", S::kLoggedIn, call(2, 32), QVL_OUT_OF_RANGE, OutOfRange("SetToken", "nextToken", 32)},
      {"next token min", S::kNoAdapter, call(0, INT32_MIN), QVL_OUT_OF_RANGE,
       OutOfRange("SetToken", "nextToken", INT32_MIN)},
      {"no adapter", S::kNoAdapter, call(2, 3), QVL_ADAPTER_NOT_READY, report(QVL_ADAPTER_NOT_READY)},
      {"open failed", S::kOpenFailed, call(2, 3), QVL_ADAPTER_NOT_READY, report(QVL_ADAPTER_NOT_READY)},
      {"firmware failed", S::kFirmwareFailed, call(2, 3), QVL_ADAPTER_NOT_READY, report(QVL_ADAPTER_NOT_READY)},
      {"off the bus", S::kReadyOffBus, call(0, 31), QVL_OK, kNoReport, stored(0, 31, 0x6)},
      {"on the bus", S::kOnBus, call(31, 0), QVL_OK, kNoReport, stored(31, 0, kReadyOnBus)},
      {"logged in", S::kLoggedIn, call(5, 9), QVL_OK, kNoReport, stored(5, 9, kLoggedInWord)},
      // A second change before the worker sent the first: the latest values.
      {"change pending", S::kTokenPending, call(6, 7), QVL_OK, kNoReport, stored(6, 7, kLoggedInWord)},
  });
}

// Three setting exports share one rule: they are refused as not ready in the three unready states
// and accepted both off the bus and during an acyclic request, and each sets its own request bit.
TEST_F(SettingExports, ColdstartTimestampAndLogoutModeNeedAReadyAdapter) {
  // One export under test: its report source, the call, the request bit expected in the word, an
  // optional reader of the request field and the value that reader must return.
  struct Export {
    const char* source;
    std::function<int32_t()> call;
    int32_t bit;
    std::function<int32_t()> field;  // the request field, or null
    int32_t value;
  };
  // Worked values: 0x100 and 0x200 have low byte 0, so their request fields read 0. 0x101 and 1
  // have low byte 1, and their readers only test for nonzero. ForceColdstart has no field, so only
  // its bit is checked.
  const Export exports[] = {
      {"ForceColdstart", [] { return QVL_ForceColdstart(0); }, QVL_CONNECTION_COLDSTART_REQUEST, nullptr, 0},
      // Only the low byte of a flag counts.
      {"AdapterTimestamp", [] { return QVL_SetAdapterTimestamp(0, 0x100); }, QVL_CONNECTION_TIMESTAMP_REQUEST,
       [&] { return int32_t{Connect().timestampRequest}; }, 0},
      {"AdapterTimestamp", [] { return QVL_SetAdapterTimestamp(0, 0x101); }, QVL_CONNECTION_TIMESTAMP_REQUEST,
       [&] { return int32_t{Connect().timestampRequest != 0}; }, 1},
      {"SetLogoutMode", [] { return QVL_SetAdapterLogoutMode(0, 1); }, QVL_CONNECTION_LOGOUT_MODE_REQUEST,
       [&] { return int32_t{Connect().logoutOnErrorRequest != 0}; }, 1},
      {"SetLogoutMode", [] { return QVL_SetAdapterLogoutMode(0, 0x200); }, QVL_CONNECTION_LOGOUT_MODE_REQUEST,
       [&] { return int32_t{Connect().logoutOnErrorRequest}; }, 0},
  };
  // Five exports times three refusals and two successes give 25 cases.
  std::vector<GuardCase> cases;
  for (const Export& e : exports) {
    for (SlotState state : {S::kNoAdapter, S::kOpenFailed, S::kFirmwareFailed}) {
      cases.push_back({e.source, state, e.call, QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, e.source)});
    }
    // The row is copied into the check, so each check keeps the values of its own export. The
    // reference capture is for Connect, which the field readers call.
    auto effect = [&, e](int32_t word) {
      return [&, e, word] {
        EXPECT_EQ(Word(), word | e.bit);
        if (e.field) {
          EXPECT_EQ(e.field(), e.value);
        }
      };
    };
    // 0x6 is the off-bus ready word that SetTokenGuards also expects.
    cases.push_back({e.source, S::kReadyOffBus, e.call, QVL_OK, kNoReport, effect(0x6)});
    // Settings do not wait for a running acyclic request.
    cases.push_back({e.source, S::kAcyclicBusy, e.call, QVL_OK, kNoReport, effect(kLoggedInWord)});
  }
  RunGuards(cases);
}

// The first argument is fixed at 1, which the success check expects back as the check request;
// only type and threshold vary.
TEST_F(SettingExports, ChecksumControlGuards) {
  auto call = [](int32_t type, int32_t threshold) {
    return [=] { return QVL_SetAdapterChecksumControl(0, 1, type, threshold); };
  };
  const std::string source = "SetAdapterChecksumControl";
  // A success leaves the checksum request bit on the on-bus word and copies check flag, type and
  // threshold into the connect machine's request fields.
  auto requested = [&](int32_t type, int32_t threshold) {
    return [&, type, threshold] {
      EXPECT_EQ(Word(), kReadyOnBus | QVL_CONNECTION_CHECKSUM_REQUEST);
      EXPECT_EQ(Connect().checksumCheckRequest, 1);
      EXPECT_EQ(Connect().checksumAlgorithmRequest, type);
      EXPECT_EQ(Connect().checksumParameterRequest, threshold);
    };
  };
  // The type is tested first: type 2 with threshold 4 reports 100116, not the threshold, and it
  // does so with no adapter. Types 1 and 4 pass, and 0 and 2 fail. Thresholds 5 to 50 pass and 4,
  // 51 and -2 fail, all before readiness. For -1 the expected value is read inside the check,
  // after the call, from the last status the adapter reported.
  RunGuards({
      // The type is tested before the threshold, both before readiness.
      {"type 2", S::kNoAdapter, call(2, 4), 100116, Plain(100116, source)},
      {"type 2, ready", S::kOnBus, call(2, 10), 100116, Plain(100116, source)},
      {"type 0", S::kOnBus, call(0, 10), 100116, Plain(100116, source)},
      {"threshold 4", S::kNoAdapter, call(4, 4), QVL_OUT_OF_RANGE, OutOfRange(source, "checksumThreshold", 4)},
      {"threshold 4, ready", S::kOnBus, call(4, 4), QVL_OUT_OF_RANGE, OutOfRange(source, "checksumThreshold", 4)},
      {"threshold 51", S::kOnBus, call(1, 51), QVL_OUT_OF_RANGE, OutOfRange(source, "checksumThreshold", 51)},
      {"threshold -2", S::kOnBus, call(1, -2), QVL_OUT_OF_RANGE, OutOfRange(source, "checksumThreshold", -2)},
      {"not ready", S::kFirmwareFailed, call(4, 10), QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, source)},
      {"threshold 5", S::kOnBus, call(1, 5), QVL_OK, kNoReport, requested(1, 5)},
      {"threshold 50", S::kOnBus, call(4, 50), QVL_OK, kNoReport, requested(4, 50)},
      // -1 keeps the adapter's threshold: the request carries the last reported one.
      {"threshold -1", S::kOnBus, call(4, -1), QVL_OK, kNoReport,
       [&] { requested(4, Connect().LastStatus().checksumParameter)(); }},
  });
}

// Thresholds 100 to 10000 pass. 99 is refused even with no adapter, so the range is tested before
// readiness. These rows expect the report source "SetLogoutMode".
TEST_F(SettingExports, LogoutThresholdGuards) {
  auto call = [](int32_t threshold) { return [=] { return QVL_SetAdapterLogoutThreshold(0, threshold); }; };
  // A success leaves the threshold request bit on the on-bus word and the threshold in the request
  // field.
  auto requested = [&](int32_t threshold) {
    return [&, threshold] {
      EXPECT_EQ(Word(), kReadyOnBus | QVL_CONNECTION_LOGOUT_THRESHOLD_REQUEST);
      EXPECT_EQ(Connect().logoutThresholdRequest, threshold);
    };
  };
  RunGuards({
      {"99", S::kNoAdapter, call(99), QVL_OUT_OF_RANGE, OutOfRange("SetLogoutMode", "logoutThreshold", 99)},
      {"10001", S::kOnBus, call(10001), QVL_OUT_OF_RANGE, OutOfRange("SetLogoutMode", "logoutThreshold", 10001)},
      {"-100", S::kOnBus, call(-100), QVL_OUT_OF_RANGE, OutOfRange("SetLogoutMode", "logoutThreshold", -100)},
      {"not ready", S::kNoAdapter, call(100), QVL_ADAPTER_NOT_READY, Plain(QVL_ADAPTER_NOT_READY, "SetLogoutMode")},
      {"100", S::kOnBus, call(100), QVL_OK, kNoReport, requested(100)},
      {"10000", S::kOnBus, call(10000), QVL_OK, kNoReport, requested(10000)},
  });
}

// Switching the status input on or off is refused when the adapter is not ready, and switching it
// on is also refused while a custom cyclic telegram is active or pending.
TEST_F(SettingExports, StatusInputGuards) {
  // On passes the fixture's callback and context; the later test checks which context the callback
  // receives.
  auto on = [&] { return QVL_SetAdapterStatusInput(0, 1, OnStatusInput, Context()); };
  auto off = [] { return QVL_SetAdapterStatusInput(0, 0x100, nullptr, 0); };  // low byte 0: off
  auto notReady = Plain(QVL_ADAPTER_NOT_READY, "StatusInput");
  auto busy = Plain(100118, "StatusInput");
  // Checks the word, the on/off request, and the test status word that starting, stopping or an
  // active status input leaves.
  auto requested = [&](int32_t word, int32_t request, int32_t testWord) {
    return [&, word, request, testWord] {
      EXPECT_EQ(Word(), word | QVL_CONNECTION_STATUS_INPUT_REQUEST);
      EXPECT_EQ(Connect().statusInputRequest, request);
      EXPECT_EQ(QVL_TestStatus(0), testWord);
    };
  };
  // Runs as the row's extra step before the call, so telegram B is pending when switching on is
  // tried. ASSERT works here because the lambda returns void.
  auto sendTelegramB = [] {
    CustomCyclicTelegram telegram{1, 5, 1, {7}};
    ASSERT_EQ(TEST_SendCustomCyclicTelegram(0, &telegram), QVL_OK);
  };
  // Switching off while telegram A is active is accepted and leaves both A's bit and the stop bit
  // in the test word. Switching on again while active keeps only the active bit, and switching off
  // adds stop to it.
  RunGuards({
      {"on, no adapter", S::kNoAdapter, on, QVL_ADAPTER_NOT_READY, notReady},
      {"off, firmware failed", S::kFirmwareFailed, off, QVL_ADAPTER_NOT_READY, notReady},
      // Custom cyclic telegrams, pending or active, block switching it on only.
      {"on, telegram A active", S::kCustomCyclic, on, 100118, busy},
      {"on, telegram B pending", S::kOnBus, on, 100118, busy, nullptr, sendTelegramB},
      {"off, telegram A active", S::kCustomCyclic, off, QVL_OK, kNoReport,
       requested(kReadyOnBus, 0, QVL_TEST_CYCLIC_A_ACTIVE | QVL_TEST_STATUS_INPUT_STOP)},
      {"on", S::kOnBus, on, QVL_OK, kNoReport, requested(kReadyOnBus, 1, QVL_TEST_STATUS_INPUT_START)},
      {"on while active", S::kStatusInput, on, QVL_OK, kNoReport,
       requested(kReadyOnBus, 1, QVL_TEST_STATUS_INPUT_ACTIVE)},
      {"off while active", S::kStatusInput, off, QVL_OK, kNoReport,
       requested(kReadyOnBus, 0, QVL_TEST_STATUS_INPUT_ACTIVE | QVL_TEST_STATUS_INPUT_STOP)},
  });
}

// End to end: five requests are queued back to back, worker cycles carry them out, and the
// simulated adapter, the connection word and the status record must then agree.
TEST_F(SettingExports, SettingsReachTheAdapter) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kLoggedIn));
  // The logged-in state starts with time stamps and CRC16 on, so the checks below can see both
  // turned off.
  SimAdapter& sim = adapter->Protocol();
  ASSERT_TRUE(sim.TimestampsOn());
  ASSERT_TRUE(sim.Crc16());

  EXPECT_EQ(QVL_SetAdapterLogoutMode(0, 1), QVL_OK);
  EXPECT_EQ(QVL_SetAdapterLogoutThreshold(0, 500), QVL_OK);
  EXPECT_EQ(QVL_SetAdapterChecksumControl(0, 0, QVL_CHECKSUM_ADDITIVE, 20), QVL_OK);
  EXPECT_EQ(QVL_SetAdapterTimestamp(0, 0), QVL_OK);
  EXPECT_EQ(QVL_ForceColdstart(0), QVL_OK);
  // Runs worker cycles until no bit of mask 0x3F80 is left in the word and the adapter reports
  // that it is logged in.
  ASSERT_TRUE(CycleUntil([] { return (Word() & 0x3F80) == 0 && QVL_IsAdapterLoggedIn(0) == 1; }));
  // The two extra cycles let the status packets after the last command bring the driver's own
  // copies up to date.
  Cycles(2);  // status packets after the last command

  // Check flag 0 turned checking off, and the additive algorithm replaced CRC16.
  EXPECT_TRUE(sim.LogoutOnError());
  EXPECT_EQ(sim.LogoutThreshold(), 500);
  EXPECT_FALSE(sim.ChecksumCheck());
  EXPECT_FALSE(sim.Crc16());
  EXPECT_EQ(sim.ChecksumParameter(), 20);
  EXPECT_FALSE(sim.TimestampsOn());
  // The logout mode shows as a word bit, and the threshold shows both through its getter and in
  // the driver status record.
  EXPECT_TRUE(Word() & QVL_CONNECTION_LOGOUT_ON_ERROR);
  EXPECT_EQ(QVL_AdapterLogoutThreshold(0), 500);
  DriverStatusRecord status{};
  ASSERT_EQ(QVL_DriverStatus(0, &status), QVL_OK);
  EXPECT_EQ(status.logoutThreshold, 500);
  EXPECT_EQ(status.checksumParameter, 20);
  EXPECT_EQ(status.checksumCheck, 0);
  EXPECT_EQ(status.checksumAlgorithm, QVL_CHECKSUM_ADDITIVE);

  // Threshold -1 sends no threshold command, only the algorithm.
  sim.ClearPacketLog();
  // Check flag 0 again with CRC16 and threshold -1; only the algorithm differs from the settings
  // now in force.
  EXPECT_EQ(QVL_SetAdapterChecksumControl(0, 0, QVL_CHECKSUM_CRC_16, -1), QVL_OK);
  ASSERT_TRUE(CycleUntil([] { return (Word() & QVL_CONNECTION_CHECKSUM_REQUEST) == 0; }));
  // Codes of every command sent since the log was cleared.
  std::vector<uint8_t> codes;
  for (const SimPacket& p : sim.Commands()) codes.push_back(p.Code());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xDE), 0);  // threshold
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xDA), 0);  // check flag unchanged
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xDC), 1);  // algorithm
  // CRC16 is back on, while the threshold of 20 stays because no threshold command went out.
  EXPECT_TRUE(sim.Crc16());
  EXPECT_EQ(sim.ChecksumParameter(), 20);

  // A new token: the adapter logs out and in again with it.
  EXPECT_EQ(QVL_SetToken(0, 5, 9), QVL_OK);
  // The slot reads as logged out immediately after the call, before any cycle, as StatusExports
  // shows for a pending token change.
  EXPECT_EQ(QVL_IsAdapterLoggedIn(0), 0);
  ASSERT_TRUE(CycleUntil([] { return QVL_IsAdapterLoggedIn(0) == 1; }));
  // The simulator received both tokens on the new login, and the driver's settings report the same
  // pair.
  EXPECT_EQ(sim.Token(), 5);
  EXPECT_EQ(sim.NextToken(), 9);
  int32_t usb, hex, token, next;
  ASSERT_EQ(QVL_AdapterSettings(0, &usb, &hex, &token, &next), QVL_OK);
  EXPECT_EQ(token, 5);
  EXPECT_EQ(next, 9);
}

// A second switch-on with another context is accepted and resends the adapter command, but the
// callback and context stay those of the first switch-on.
TEST_F(SettingExports, StatusInputSwitchedOnTwiceKeepsTheFirstCallback) {
  ASSERT_NO_FATAL_FAILURE(Bring(S::kStatusInput));
  SimAdapter& sim = adapter->Protocol();
  ASSERT_TRUE(sim.StatusInputOn());
  sim.ClearPacketLog();

  // A separate receiver whose address is the second context; it must stay empty.
  Received other;
  EXPECT_EQ(QVL_SetAdapterStatusInput(0, 1, OnStatusInput, reinterpret_cast<intptr_t>(&other)), QVL_OK);
  ASSERT_TRUE(CycleUntil([] { return (Word() & QVL_CONNECTION_STATUS_INPUT_REQUEST) == 0; }));
  std::vector<SimPacket> commands = sim.Commands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const SimPacket& p) { return p.Code() == 0xE0; }),
            1);  // the adapter command is sent again

  // A status input from the flowmeter must reach the first context with value 1 within 20 cycles.
  flowmeter->SendStatusInput(true);
  ASSERT_TRUE(CycleUntil([&] { return !received.statusInput.empty(); }, 20));
  EXPECT_EQ(received.statusInput, (std::vector<std::pair<intptr_t, int32_t>>{{Context(), 1}}));
  EXPECT_TRUE(other.statusInput.empty());

  // Off: the machine stops and the adapter's status input goes off.
  EXPECT_EQ(QVL_SetAdapterStatusInput(0, 0, nullptr, 0), QVL_OK);
  // Waits until the test status is 0 and bit 0x400 of the word is clear.
  ASSERT_TRUE(CycleUntil([] { return QVL_TestStatus(0) == 0 && (Word() & 0x400) == 0; }));
  EXPECT_FALSE(sim.StatusInputOn());
}

// The acyclic retry setting takes no slot index; it applies to every loaded slot and reports a
// refusal once to each slot.
TEST_F(SettingExports, AcyclicParameterReachesEveryLoadedSlot) {
  std::vector<EventRecord> events;
  // Appends a copy of each event to the vector whose address is the context.
  EventCallback collect = [](intptr_t ctx, const EventRecord* r) -> int32_t {
    reinterpret_cast<std::vector<EventRecord>*>(ctx)->push_back(*r);
    return 0;
  };
  // Reads the retry limit of a slot's acyclic machine through the library.
  auto retries = [](int32_t slot) { return Library().Driver(slot)->Acyclic().MaxRetries(); };
  // Only out-of-range counts as failure; other codes, such as the locking warning that SlotExports
  // accepts, still leave two slots loaded.
  ASSERT_NE(QVL_DriverLoad(2, 0, "", collect, reinterpret_cast<intptr_t>(&events)), QVL_OUT_OF_RANGE);
  EXPECT_EQ(retries(0), StateMachineAcyclic::kDefaultMaxRetries);

  // 11 and -1 each give exactly two events, one per slot and in slot order, and leave the default
  // in place. With 0 and 10 accepted below, the range is 0 to 10.
  for (int32_t bad : {11, -1}) {
    SCOPED_TRACE(bad);
    events.clear();
    EXPECT_EQ(QVL_SetAcyclicParameter(bad), QVL_OUT_OF_RANGE);
    ASSERT_EQ(events.size(), 2u);
    for (int32_t slot : {0, 1}) {
      EXPECT_EQ(events[slot].driverIndex, slot);
      EXPECT_EQ(events[slot].code, QVL_OUT_OF_RANGE);
      EXPECT_STREQ(events[slot].source, "Quorvel - SetAcyclicParameter");
      EXPECT_EQ(std::string(events[slot].text),
                "Value 'maxAcyclicRetries': <" + std::to_string(bad) + "> is out of range");
      EXPECT_EQ(retries(slot), StateMachineAcyclic::kDefaultMaxRetries);
    }
  }
  events.clear();
  // Both ends of the range are applied to both slots, and a success reports nothing.
  for (int32_t good : {0, 10}) {
    EXPECT_EQ(QVL_SetAcyclicParameter(good), QVL_OK);
    EXPECT_EQ(retries(0), good);
    EXPECT_EQ(retries(1), good);
  }
  EXPECT_TRUE(events.empty());

  // Slots loaded later start with the default again; without slots there is
  // nothing to set and nobody to report to.
  ASSERT_NE(QVL_DriverLoad(1, 0, "", collect, reinterpret_cast<intptr_t>(&events)), QVL_OUT_OF_RANGE);
  // The reload replaced the slots, so the limit set earlier is gone.
  EXPECT_EQ(retries(0), StateMachineAcyclic::kDefaultMaxRetries);
  QVL_DriverUnload();
  // With no slots, 0 still returns OK and 11 still returns out-of-range, but there is no slot to
  // hold the value or receive the event.
  EXPECT_EQ(QVL_SetAcyclicParameter(0), QVL_OK);
  EXPECT_EQ(QVL_SetAcyclicParameter(11), QVL_OUT_OF_RANGE);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace quorvel::exports
