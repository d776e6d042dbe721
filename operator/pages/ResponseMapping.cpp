#include "operator/pages/ResponseMapping.h"

#include <algorithm>
#include <cstring>

#include "telegram/LittleEndian.h"

namespace dosiran {

namespace {

constexpr uint8_t kAnswered = 0x41;
constexpr uint8_t kNotSupported = 0x88;

bool Is(const ParameterRecord& record, uint16_t objectNo, uint8_t subNo) {
  return record.objectNo == objectNo && record.subNo == subNo;
}

// Copies `count` bytes of the response into the value.
void TakeBytes(ParameterRecord& record, const AcyclicResponseFields& response, size_t count) {
  std::copy_n(response.data, std::min(count, response.dataCount), record.value.begin());
}

void TakeText(ParameterRecord& record, const AcyclicResponseFields& response) {
  TakeBytes(record, response, record.textLength);
  record.value[record.textLength] = 0;
}

void TakeHardwareVersion(ParameterRecord& record, const AcyclicResponseFields& response,
                         const QByteArray& notSupported) {
  if (response.controlByte == kAnswered) {
    TakeText(record, response);
  } else if (response.controlByte == kNotSupported) {
    size_t length = std::min(static_cast<size_t>(notSupported.size()), size_t{record.textLength});
    std::memcpy(record.value.data(), notSupported.constData(), length);
    record.value[length] = 0;
  }
}

// The data bytes a response must hold for the record to take it: what a
// read of the record copies, none where the record takes no bytes from it.
size_t BytesNeeded(const ParameterRecord& record, const AcyclicResponseFields& response) {
  if (Is(record, 15244, 29) && response.controlByte != kAnswered) return 0;
  return static_cast<size_t>(record.DataCount());
}

}  // namespace

bool ResponseFieldsAt(const uint8_t* bytes, size_t size, size_t lengthOffset, AcyclicResponseFields& fields) {
  const size_t dataOffset = lengthOffset + 5;
  if (size < dataOffset) return false;
  const uint8_t* at = bytes + lengthOffset;
  fields.subNo = at[1];
  fields.objectNo = quorvel::ReadLe16(at + 2);
  fields.controlByte = at[4];
  fields.data = bytes + dataOffset;
  fields.dataCount = std::min(size_t{at[0] < 4 ? 0u : at[0] - 4u}, size - dataOffset);
  return true;
}

bool ApplyResponse(ParameterTable& table, const AcyclicResponseFields& response, const QByteArray& notSupported) {
  ParameterRecord* record = table.Find(response.objectNo, response.subNo);
  if (record == nullptr || record->kind == ParameterKind::kCommand) return false;
  // An answer without data (a write's answer, a refusal) carries no value:
  // the record, what its controls show and what the user typed there stay as
  // they are. The hardware version's "not supported" says all by its
  // control byte.
  const bool noRevision = Is(*record, 15244, 29) && response.controlByte == kNotSupported;
  if (response.dataCount == 0 && !noRevision) return false;
  if (response.dataCount < BytesNeeded(*record, response)) {
    // As a read that failed after the ones before it: the record keeps its
    // value, and what an earlier response of the file left to be shown is
    // still shown, but unconfirmed (red), so the page shows what a write
    // would send.
    record->status = 0;
    return false;
  }
  record->status = response.controlByte;
  record->fromFile = true;
  if (Is(*record, 15244, 29)) {
    TakeHardwareVersion(*record, response, notSupported);
  } else if (record->kind == ParameterKind::kText && !Is(*record, 32518, 29)) {
    TakeText(*record, response);
  } else {
    TakeBytes(*record, response, static_cast<size_t>(record->DataCount()));
  }
  record->SetBit(record->ShowBit(), true);
  return true;
}

bool StageResponse(ParameterTable& staged, std::vector<bool>& reached, const AcyclicResponseFields& response,
                   const QByteArray& notSupported) {
  const ParameterRecord* record = staged.Find(response.objectNo, response.subNo);
  if (record == nullptr || record->kind == ParameterKind::kCommand) return false;
  reached.resize(staged.Records().size());
  reached[static_cast<size_t>(record - staged.Records().data())] = true;
  return ApplyResponse(staged, response, notSupported);
}

void TakeStagedResponses(ParameterTable& table, const ParameterTable& staged, const std::vector<bool>& reached) {
  for (size_t i = 0; i < reached.size() && i < table.Records().size(); ++i) {
    if (!reached[i]) continue;
    const ParameterRecord& from = staged.Records()[i];
    ParameterRecord& to = table.Records()[i];
    to.value = from.value;
    to.status = from.status;
    to.fromFile = from.fromFile;
    to.unshown = from.unshown;
    to.SetBit(to.ShowBit(), from.Has(from.ShowBit()));
  }
}

}  // namespace dosiran
