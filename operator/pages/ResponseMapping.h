// ResponseMapping: an acyclic response found in a recorded file (a
// telegram-stream file or a TLX log file) taken into the parameter table, as
// a read of that parameter would have taken it.
//
// The record with the response's object and sub number (any but the
// calibration command 1102/13) gets the control byte as its status, the
// first data bytes as its value and its show mark, and counts as taken from
// a file (a calibration result so taken is not marked for writing). A record
// takes as many bytes as a read of it copies; texts get their terminating
// zero behind their characters (the device identity 32518/29 has none). The
// hardware version 15244/29 takes its text only with control byte 0x41; with
// 0x88 (the device does not have it) it holds the caller's "not supported"
// text instead. An answer that carries no data bytes (a write's answer, or a
// refusal; all but that "not supported") changes nothing at all. A response
// with some data, but fewer bytes than the record takes, is not taken, as a
// read refuses it: the record keeps its value (what an earlier response of
// the file gave, still to be shown, or what the page shows) and is no longer
// confirmed, so its controls stay red.
//
// Plain functions on the caller's table; GUI thread, like the table.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "operator/pages/ParameterTable.h"

namespace dosiran {

// The fields of one acyclic response; `data` points into the caller's bytes.
struct AcyclicResponseFields {
  uint8_t subNo = 0;
  uint16_t objectNo = 0;
  uint8_t controlByte = 0;
  const uint8_t* data = nullptr;
  size_t dataCount = 0;
};

// Reads the fields of a response whose length byte (data count + 4) is at
// `lengthOffset`, followed by sub number, object number (little-endian) and
// control byte, then the data. The data count comes from the length byte but
// never reaches past `size`. False when the bytes end before the control byte.
bool ResponseFieldsAt(const uint8_t* bytes, size_t size, size_t lengthOffset, AcyclicResponseFields& fields);

// Applies the response; false when no record takes it (none has its
// address, the response carries no data, or fewer bytes than the record's
// value). `notSupported` is the text for 15244/29 with control byte 0x88, as
// Windows-1252 bytes.
bool ApplyResponse(ParameterTable& table, const AcyclicResponseFields& response, const QByteArray& notSupported);

// A file's responses reach the table only once the whole file has been
// read: they are applied to a copy of the table (`staged`) while the file
// is read, each record they reach marked in `reached` (one flag per record,
// in the table's order), and then taken into the table at once. Taking
// copies of each reached record what ApplyResponse changes (value, status,
// show mark, unshown controls, from a file), nothing else: what else
// changed in the table meanwhile stays.
bool StageResponse(ParameterTable& staged, std::vector<bool>& reached, const AcyclicResponseFields& response,
                   const QByteArray& notSupported);
void TakeStagedResponses(ParameterTable& table, const ParameterTable& staged, const std::vector<bool>& reached);

}  // namespace dosiran
