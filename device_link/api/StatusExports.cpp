// Status-word, version and event-text exports.
#include <cstring>

#include "device_link/core/EventCodes.h"
#include "device_link/slots/AdapterDriver.h"
#include "device_link/slots/Library.h"
#include "quorvel.h"

namespace quorvel {
namespace {

// Seven characters long, so it fills exactly kVersionCapacity.
constexpr char kQuorvelVersion[] = "1.5.1  ";
constexpr size_t kVersionCapacity = 7;
// A client buffer passes the check below only when its text is at least this long, so it holds at
// least 512 bytes.
constexpr size_t kEventTextCapacity = 511;

// A text output into a client buffer whose capacity is the length of the
// text it holds on entry.
EventCode WriteClientText(char* buffer, size_t required, const char* text) {
  // A null buffer is refused before strlen can read it.
  if (!buffer) return QVL_NULL_POINTER;
  // The client signals capacity by filling the buffer with at least `required` non-zero
  // characters; a buffer with a 6-character string is refused for the version even if it is
  // larger.
  if (std::strlen(buffer) < required) return QVL_INVALID_ARRAY_SIZE;
  std::strcpy(buffer, text);
  return QVL_OK;
}

// `read` runs only while `use` lives, so the driver reference is never used after it ends.
template <typename Read>
int32_t StatusOf(int32_t driverIndex, Read read) {
  LibraryState::Use use;
  AdapterDriver* driver = use.Driver(driverIndex);
  // No driver for the index yields 0, which callers cannot tell apart from a real status of 0.
  return driver ? read(*driver) : 0;
}

}  // namespace
}  // namespace quorvel

using quorvel::AdapterDriver;
using quorvel::StatusOf;

extern "C" {

QVL_EXPORT int32_t QVL_ConnectionStatus(int32_t driverIndex) {
  return StatusOf(driverIndex, [](AdapterDriver& d) { return d.ConnectionStatus(); });
}

QVL_EXPORT int32_t QVL_TestStatus(int32_t driverIndex) {
  return StatusOf(driverIndex, [](AdapterDriver& d) { return d.TestStatus(); });
}

QVL_EXPORT int32_t QVL_AcyclicCommunicationStatus(int32_t driverIndex) {
  return StatusOf(driverIndex, [](AdapterDriver& d) { return d.AcyclicCommunicationStatus(); });
}

QVL_EXPORT int32_t QVL_RecordingStatus(int32_t driverIndex) {
  return StatusOf(driverIndex, [](AdapterDriver& d) { return d.RecordingStatus(); });
}

QVL_EXPORT int32_t QVL_SoftwareDownloadStatus(int32_t driverIndex) {
  return StatusOf(driverIndex, [](AdapterDriver& d) { return d.SoftwareDownloadStatus(); });
}

QVL_EXPORT int32_t QVL_AdapterLogoutThreshold(int32_t driverIndex) {
  return StatusOf(driverIndex, [](AdapterDriver& d) { return d.LogoutThreshold(); });
}

QVL_EXPORT EventCode QVL_QuorvelVersion(char* buffer) {
  return quorvel::WriteClientText(buffer, quorvel::kVersionCapacity, quorvel::kQuorvelVersion);
}

// An unknown code still succeeds, with a fixed fallback text, and is subject to the same capacity
// check.
QVL_EXPORT EventCode QVL_TlxEventText(int32_t code, char* buffer) {
  const char* text = quorvel::EventText(code);
  return quorvel::WriteClientText(buffer, quorvel::kEventTextCapacity, text ? text : "Description not found");
}

}  // extern "C"
