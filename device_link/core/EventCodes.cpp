/*
 * Maps each event code to its fixed text and its level. The text table is built at compile time
 * from the code list macro, and the static_asserts check three things: it is sorted, it holds 175
 * entries, and the client constants in quorvel.h equal the named codes. EventText depends on that
 * sort order for its binary search. LevelOf does not use the table, so codes with no entry still
 * get a level.
 */
#include "device_link/core/EventCodes.h"

#include <algorithm>
#include <array>

namespace quorvel {
namespace {

// One table entry, pairing a code with its text.
struct CodeText {
  EventCode code;
  const char* text;
};

// Each list entry becomes {name, text}: the named constant gives the code, so the numeric argument
// is not used again here.
#define QUORVEL_CODE_TEXT(name, code, text) {name, text},
constexpr CodeText kEventTexts[] = {QUORVEL_EVENT_CODES(QUORVEL_CODE_TEXT)};
#undef QUORVEL_CODE_TEXT

// Requires each code to be strictly greater than the one before it, which also rules out
// duplicates. EventText's lower_bound needs this order.
constexpr bool SortedByCode() {
  for (size_t i = 1; i < std::size(kEventTexts); ++i) {
    if (kEventTexts[i - 1].code >= kEventTexts[i].code) return false;
  }
  return true;
}
static_assert(SortedByCode(), "event table must be sorted by code");
// A code added to or removed from the list breaks the build here until this count is updated.
static_assert(std::size(kEventTexts) == 175);

// The codes quorvel.h gives clients are the table's.
static_assert(QVL_OK == kOk && QVL_ACYCLIC_PENDING == kAcyclicOperationPending);
// If the public header and the table ever differ, compilation fails instead of clients getting the
// wrong code.
static_assert(QVL_ADAPTER_NOT_LOGGED_IN == kAdapterNotLoggedIn && QVL_ADAPTER_NOT_READY == kAdapterNotReady);
static_assert(QVL_ACYCLIC_REQUESTS_PENDING == kAcyclicRequestsPending);
static_assert(QVL_ACYCLIC_RESPONSE_FAILED == kAcyclicResponseFailed);
static_assert(QVL_TTS_ERROR == kTtsError && QVL_MONITORING_CANCELED_ON_ERROR == kMonitoringCanceledOnError);
static_assert(QVL_MONITORING_ALREADY_ENABLED == kMonitoringAlreadyEnabled);
static_assert(QVL_INVALID_ADAPTER_THREAD_INDEX == kInvalidAdapterThreadIndex);
static_assert(QVL_INVALID_ARRAY_SIZE == kInvalidArraySize && QVL_NULL_POINTER == kNullPointer);
static_assert(QVL_OUT_OF_RANGE == kOutOfRange && QVL_USB_COMMUNICATION_ERROR == kUsbCommunicationError);
static_assert(QVL_ADAPTER_LOCKING_DISABLED == kAdapterLockingDisabled && QVL_ADAPTER_LOCKED == kAdapterLocked);
static_assert(QVL_ADAPTER_SELECTED == kAdapterSelected && QVL_ADAPTER_RELEASED == kAdapterReleased);
static_assert(QVL_ADAPTER_FIRMWARE_LOADING == kAdapterFirmwareLoading);
static_assert(QVL_ADAPTER_FIRMWARE_READY == kAdapterFirmwareReady);
static_assert(QVL_ADAPTER_LOGGED_IN == kAdapterLoggedIn && QVL_ADAPTER_LOGGED_OUT == kAdapterLoggedOut);
static_assert(QVL_ADAPTER_DISCONNECTED_FROM_USB == kAdapterDisconnectedFromUsb);
static_assert(QVL_MONITORING_STOPPED == kMonitoringStopped);

}  // namespace

// Chooses the level by range alone: 100502 is Error, 200302 is Warning, 300000 to 399999 is
// System, and 400000 or more is Custom.
EventLevel LevelOf(EventCode code) {
  if (code < 200000) return EventLevel::Error;
  if (code < 300000) return EventLevel::Warning;
  if (code < 400000) return EventLevel::System;
  return EventLevel::Custom;
}

const char* LevelName(EventLevel level) {
  switch (level) {
    case EventLevel::Custom:
      return "CUSTOM";
    case EventLevel::Warning:
      return "WARNING";
    case EventLevel::Error:
      return "ERROR";
    case EventLevel::System:
      return "SYSTEM";
  }
  // Reached only for an EventLevel value outside the four enumerators.
  return "ERROR";
}

const char* EventText(EventCode code) {
  // Binary search for the first entry whose code is not less than `code`.
  auto it = std::lower_bound(std::begin(kEventTexts), std::end(kEventTexts), code,
                             [](const CodeText& entry, EventCode c) { return entry.code < c; });
  // A missing code lands on a larger code or on the end, and both give null.
  if (it == std::end(kEventTexts) || it->code != code) return nullptr;
  return it->text;
}

int EventTextCount() { return static_cast<int>(std::size(kEventTexts)); }

}  // namespace quorvel
