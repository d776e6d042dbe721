// TelegramReception: reading the adapter's telegram stream into the
// adapter's list of telegrams, once per worker cycle.
//
// ReceiveTelegrams reads data packets until the adapter's end flag, checks
// their 3-bit sequence numbers (a gap gives 100906 once for the read; the
// data is used all the same), joins their stream bytes and parses them:
// frames run from 0xFA to 0xFB, bytes outside frames are padding, 0xF9
// inside a frame stands with the next byte for that byte minus 7, and a frame
// that has not ended when the stream ends is dropped. Each frame is decoded
// and its adapter time stamp (30 significant bits, counting modulo
// 0x3FFFFFFF) extended to a running 64-bit stamp: equal raw stamps give equal
// extended stamps, a smaller one is taken as a wrap of the counter.
//
// A read is bounded: an adapter that never sends the end flag ends it after
// kMaxPacketsPerRead packets or about a second, with 100907; the complete
// frames read so far are kept. Five failed packet reads in a row end a read
// without a code (the worker's status reads notice a lost adapter).
//
// Runs on the slot's worker thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "device_link/adapters/TlxDevice.h"
#include "quorvel.h"

namespace quorvel {

inline constexpr int kMaxPacketsPerRead = 1024;

// Reads the stream once per cycle (nothing while reception is stopped or
// after this cycle's read): 0, 100906 (sequence gap) or 100907 (no end).
EventCode ReceiveTelegrams(TlxDevice& device);
// Replaces the device's telegrams with the frames of `stream`.
void ParseTelegramStream(TlxDevice& device, const std::vector<uint8_t>& stream);
// Sets the record's adapter time stamp from the unescaped frame's stamp bytes.
void ExtendTimestamp(const std::vector<uint8_t>& frame, TlxDevice& device, TelegramRecord& record);
// A broadcast of this cycle whose description contains `text`.
bool ContainsBroadcastText(const TlxDevice& device, std::string_view text);
// A broadcast of this cycle with the request's objectNo, controlByte and dataCount.
bool BroadcastSeen(const TlxDevice& device, const AcyclicRequest& request);

}  // namespace quorvel
