// Frame decoding: every type with and without CRC and adapter stamp, the
// length rules, the broadcast codes and the stored-frame entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel.h"
#include "telegram/BroadcastTexts.h"
#include "telegram/TelegramDecoder.h"
#include "telegram/TelegramEncoder.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

// Each call fills the record with 0x5A bytes before decoding. Any field the decoder forgets to set
// then shows up as garbage instead of passing by chance as zero.
TelegramRecord Decode(const Bytes& frame) {
  TelegramRecord record;
  std::memset(&record, 0x5A, sizeof record);  // garbage the decoder must overwrite
  DecodeTelegram(frame, record);
  return record;
}

// The state of a record that did not decode beyond its raw bytes.
void ExpectUndecoded(const TelegramRecord& r) {
  // These checks cover every field besides the raw bytes, so against a 0x5A-filled record each one
  // fails unless the decoder resets it. Type -1 with the text "Length Error" is how a frame that
  // fits no layout shows.
  EXPECT_EQ(r.type, -1);
  EXPECT_STREQ(r.typeText, "Length Error");
  EXPECT_EQ(r.description, nullptr);
  EXPECT_EQ(r.node, -1);
  EXPECT_EQ(r.dataOffset, -1);
  EXPECT_EQ(r.adapterTimestamp, -1);
  EXPECT_EQ(r.value, 0.0);
  EXPECT_EQ(r.floatValue, 0.0f);
  EXPECT_EQ(r.controlByte, 0);
  EXPECT_EQ(r.dataCount, 0);
  EXPECT_EQ(r.objectNo, 0);
  EXPECT_EQ(r.subNo, 0);
  EXPECT_EQ(r.delay, 0);
  EXPECT_EQ(r.longStatus, 0u);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.deviceTimestamp, 0u);
  EXPECT_EQ(r.checksumKind, 0);
  EXPECT_EQ(r.checksum, 0);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.isDelayedResponse, 0);
  EXPECT_EQ(r.hasAdapterTimestamp, 0);
}

// The length is asserted first, so the comparison only reads as many bytes as the record claims to
// hold.
void ExpectRaw(const TelegramRecord& r, const Bytes& frame) {
  ASSERT_EQ(r.rawLength, static_cast<int32_t>(frame.size()));
  EXPECT_EQ(Bytes(r.raw, r.raw + frame.size()), frame);
  // Bytes past the frame must be zero, which also proves that the 0x5A fill from Decode was
  // cleared.
  for (size_t i = frame.size(); i < sizeof r.raw; ++i) ASSERT_EQ(r.raw[i], 0) << i;
}

TEST(TelegramDecoder, HandBuiltFramesDecode) {
  // Type 0, node 21: status 1, 1.0f, device stamp 0x12345678, 8-bit sum 0xE9.
  const Bytes flow{0xFA, 0x00, 0x00, 0x15, 0x01, 0x00, 0x00, 0x80, 0x3F, 0x78, 0x56, 0x34, 0x12, 0xE9, 0xFB};
  // The encoder must rebuild these exact bytes. That ties the encoder used by the later tests to
  // this fixed layout.
  EXPECT_EQ(TelegramEncoder::FloatTimestamp(21, 1, 1.0f, 0x12345678), flow);
  // In these frames byte 3 holds the type in its top three bits and the node in its low five, so
  // 0x15 gives type 0, node 21. The 8-bit sum 0xE9 is the low byte of bytes 1 to 12 added together
  // (0x1E9).
  TelegramRecord r = Decode(flow);
  EXPECT_EQ(r.type, 0);
  EXPECT_STREQ(r.typeText, "Float + Timestamp");
  EXPECT_EQ(r.node, 21);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.floatValue, 1.0f);
  EXPECT_EQ(r.deviceTimestamp, 0x12345678u);
  EXPECT_EQ(r.checksumKind, 2);
  EXPECT_EQ(r.checksum, 0xE9);
  EXPECT_EQ(r.valid, 1);
  // The same 15 bytes claiming a CRC must be 16 bytes long.
  Bytes flowCrc = flow;
  // Bit 0x80 of byte 2 claims a CRC. A CRC takes two checksum bytes where the 8-bit sum took one,
  // so 15 bytes are one too few.
  flowCrc[2] = 0x80;
  ExpectUndecoded(Decode(flowCrc));

  // Control telegram of node 4; with the stamp flag it needs 9 bytes.
  r = Decode({0xFA, 0x77, 0x00, 0x84, 0xFB});
  // Byte 3 is 0x84: top bits 4 give type Control, low bits give node 4.
  EXPECT_EQ(r.type, 4);
  EXPECT_STREQ(r.typeText, "Control");
  EXPECT_EQ(r.node, 4);
  EXPECT_EQ(r.valid, 1);
  // Checksum kind 0: a Control frame carries no checksum.
  EXPECT_EQ(r.checksumKind, 0);
  // Bit 0x40 of byte 2 asks for a four-byte adapter stamp, which the five-byte frame lacks. With
  // four bytes added, the nine-byte frame decodes.
  ExpectUndecoded(Decode({0xFA, 0x77, 0x40, 0x84, 0xFB}));
  EXPECT_EQ(Decode({0xFA, 0x77, 0x40, 0x84, 1, 2, 3, 4, 0xFB}).type, 4);

  // Broadcast "request warmstart" from node 2 with its 16-bit sum 0x00EB.
  const Bytes warmstart{0xFA, 0x00, 0x00, 0xE2, 0x04, 0x01, 0x01, 0x00, 0x03, 0xEB, 0x00, 0xFB};
  // Argument order: type 7, node 2, subNo 1, objectNo 1, code 3. Byte 4 is the length byte (4 with
  // no data), byte 5 subNo, bytes 6 and 7 the objectNo low byte first, byte 8 the code. The sum of
  // bytes 1 to 8 is 0xEB, stored low byte first.
  EXPECT_EQ(TelegramEncoder::Acyclic(7, 2, 1, 1, 3, {}), warmstart);
  r = Decode(warmstart);
  EXPECT_EQ(r.type, 7);
  EXPECT_STREQ(r.typeText, "Broadcast");
  EXPECT_STREQ(r.description, "request warmstart");
  EXPECT_EQ(r.node, 2);
  EXPECT_EQ(r.objectNo, 1);
  EXPECT_EQ(r.subNo, 1);
  EXPECT_EQ(r.controlByte, 3);
  // No data bytes, so there is no data offset.
  EXPECT_EQ(r.dataOffset, -1);
  EXPECT_EQ(r.checksumKind, 3);
  EXPECT_EQ(r.checksum, 0x00EB);
  EXPECT_EQ(r.valid, 1);
}

struct TypeCase {
  int32_t type;
  const char* text;
  // build takes FrameOptions so one case can be encoded in all four CRC and stamp variants. check
  // holds the expectations of that type's own fields.
  std::function<Bytes(const FrameOptions&)> build;
  std::function<void(const TelegramRecord&)> check;
};

std::vector<TypeCase> EveryType() {
  // The payload, like the stamps below, contains 0xF9 to 0xFB, the values of the frame's markers.
  // The raw and data checks show those bytes come through unchanged.
  const uint8_t data[] = {0x10, 0xF9, 0xFA, 0xFB, 0x20};
  return {
      {0, "Float + Timestamp", [](auto& o) { return TelegramEncoder::FloatTimestamp(21, 0x81, -2.5f, 0xFBFAF9FF, o); },
       [](auto& r) {
         EXPECT_EQ(r.status, 0x81);
         EXPECT_EQ(r.floatValue, -2.5f);
         EXPECT_EQ(r.deviceTimestamp, 0xFBFAF9FFu);
       }},
      {1, "Float", [](auto& o) { return TelegramEncoder::Float(3, 7, 123.25f, o); },
       [](auto& r) {
         EXPECT_EQ(r.status, 7);
         EXPECT_EQ(r.floatValue, 123.25f);
         EXPECT_EQ(r.deviceTimestamp, 0u);
       }},
      {2, "Double", [](auto& o) { return TelegramEncoder::Double(31, 2, 1.0 / 3.0, o); },
       [](auto& r) {
         EXPECT_EQ(r.status, 2);
         EXPECT_EQ(r.value, 1.0 / 3.0);
       }},
      {3, "Long Status", [](auto& o) { return TelegramEncoder::LongStatus(0, 0x01A2B3C4, o); },
       [](auto& r) {
         EXPECT_EQ(r.longStatus, 0x01A2B3C4u);
         EXPECT_EQ(r.status, 0);
       }},
      {4, "Control", [](auto& o) { return TelegramEncoder::Control(9, o); }, [](auto&) {}},
      {5, "Acyclic Request", [](auto& o) { return TelegramEncoder::Acyclic(5, 1, 33, 42202, 0xC0, {}, o); },
       [](auto& r) {
         EXPECT_EQ(r.subNo, 33);
         EXPECT_EQ(r.objectNo, 42202);
         EXPECT_EQ(r.controlByte, 0xC0);
         EXPECT_EQ(r.dataCount, 0);
         EXPECT_EQ(r.dataOffset, -1);
       }},
      {6, "Acyclic Response", [data](auto& o) { return TelegramEncoder::Acyclic(6, 21, 13, 1102, 0x41, data, o); },
       [](auto& r) {
         EXPECT_EQ(r.controlByte, 0x41);
         EXPECT_EQ(r.dataCount, 5);
         // Data starts at offset 9, right after the nine header bytes 0 to 8.
         EXPECT_EQ(r.dataOffset, 9);
         EXPECT_EQ(Bytes(r.raw + 9, r.raw + 14), (Bytes{0x10, 0xF9, 0xFA, 0xFB, 0x20}));
         // Delay stays 0 here because the control byte is 0x41; only control byte 1 announces a
         // delay.
         EXPECT_EQ(r.delay, 0);
       }},
      {7, "Broadcast", [](auto& o) { return TelegramEncoder::Acyclic(7, 21, 0, 64, 8, {}, o); },
       [](auto& r) { EXPECT_STREQ(r.description, "bus control given to objectNo 64 (CPU: Sensor 1)"); }},
  };
}

TEST(TelegramDecoder, EveryTypeWithAndWithoutCrcAndStamp) {
  for (const auto& c : EveryType()) {
    // Bit 0 of variant turns on the CRC and bit 1 the adapter stamp, giving all four combinations.
    for (int variant = 0; variant < 4; ++variant) {
      FrameOptions options;
      options.crc = variant & 1;
      options.hasAdapterStamp = variant & 2;
      // The stamp and spare values hold 0xFB too, so marker values also sit in the trailing bytes.
      options.adapterStamp = 0xFB000102;
      options.spare = 0xFB;
      SCOPED_TRACE(std::string(c.text) + (options.crc ? " crc" : "") + (options.hasAdapterStamp ? " stamp" : ""));
      const Bytes frame = c.build(options);
      const TelegramRecord r = Decode(frame);
      ExpectRaw(r, frame);
      EXPECT_EQ(r.type, c.type);
      EXPECT_STREQ(r.typeText, c.text);
      EXPECT_EQ(r.node, frame[3] & 0x1F);
      EXPECT_EQ(r.valid, 1);
      // The stamp is for the reception path to extend; the decoder leaves it.
      EXPECT_EQ(r.hasAdapterTimestamp, 0);
      EXPECT_EQ(r.adapterTimestamp, -1);
      // Checksum kinds: 0 for Control, 4 for any CRC frame, 3 (16-bit sum) for acyclic types 5 to
      // 7, 2 (8-bit sum) for types 0 to 3. For example, type 6 without CRC gives 3.
      const int32_t kind = c.type == 4 ? 0 : options.crc ? 4 : c.type > 4 ? 3 : 2;
      EXPECT_EQ(r.checksumKind, kind);
      // The checksum sits before the end marker and the optional four stamp bytes. For the 15-byte
      // frame above (kind 2, no stamp): 15 - 1 - 0 - 1 = 13, and frame[13] is 0xE9.
      const size_t at = frame.size() - 1 - (options.hasAdapterStamp ? 4 : 0) - (kind == 2 ? 1 : kind ? 2 : 0);
      if (kind == 2) {
        EXPECT_EQ(r.checksum, frame[at]);
      } else if (kind > 2) {
        // Two-byte checksums are read low byte first.
        EXPECT_EQ(r.checksum, frame[at] | (frame[at + 1] << 8));
      }
      c.check(r);

      // A wrong checksum leaves a complete record that is not valid.
      FrameOptions corrupt = options;
      corrupt.corruptChecksum = true;
      const TelegramRecord bad = Decode(c.build(corrupt));
      EXPECT_EQ(bad.type, c.type);
      // Control has no checksum to corrupt, so it stays valid.
      EXPECT_EQ(bad.valid, c.type == 4 ? 1 : 0);

      // One byte more or less does not fit the type's layout.
      Bytes longer = frame;
      // The extra byte goes in just after the header bytes the type is read from.
      longer.insert(longer.begin() + 4, 0x00);
      const TelegramRecord tooLong = Decode(longer);
      ExpectRaw(tooLong, longer);
      ExpectUndecoded(tooLong);
      Bytes shorter = frame;
      // Removes the last byte before the end marker.
      shorter.erase(shorter.end() - 2);
      if (c.type < 5) ExpectUndecoded(Decode(shorter));  // for 5 to 7 byte 4 moves
    }
  }
}

TEST(TelegramDecoder, LengthRules) {
  // Too short to hold a type byte.
  for (const Bytes& frame : {Bytes{}, Bytes{0xFA}, Bytes{0xFA, 0x00, 0x00, 0xFB}}) {
    const TelegramRecord r = Decode(frame);
    ExpectRaw(r, frame);
    ExpectUndecoded(r);
  }
  // This record is not pre-filled, and the null pointer with length 12 must leave rawLength at 0
  // with nothing copied.
  TelegramRecord r;
  DecodeTelegram(nullptr, 12, r);
  EXPECT_EQ(r.rawLength, 0);
  ExpectUndecoded(r);

  // An acyclic length byte below 4 is wrong whatever the frame's length.
  Bytes request = TelegramEncoder::Acyclic(5, 1, 1, 1, 0xC0, {});
  // Acyclic length bytes 0 to 3 are rejected. Padding the frame by 12 bytes shows the rule holds
  // whatever the frame's size.
  for (uint8_t length : {0, 1, 2, 3}) {
    request[4] = length;
    ExpectUndecoded(Decode(request));
    Bytes padded = request;
    padded.insert(padded.end() - 1, static_cast<size_t>(12), 0x00);
    ExpectUndecoded(Decode(padded));
  }
  // The length byte must match the frame exactly.
  Bytes response = TelegramEncoder::Acyclic(6, 1, 1, 1, 0x41, Bytes{1, 2, 3});
  // Now the length byte claims one more byte than the frame holds.
  response[4] += 1;
  ExpectUndecoded(Decode(response));

  // The longest frames: 128 data bytes with CRC and stamp, and 132 data
  // bytes without stamp, both 144 bytes; the record keeps them whole.
  const Bytes data132(132, 0xFB);
  // 9 header bytes + 128 data + 2 CRC + 4 stamp + 1 end marker = 144. Without the stamp, 9 + 132 +
  // 2 + 1 is also 144, the size of the record's raw array.
  FrameOptions crcStamp{.crc = true, .hasAdapterStamp = true};
  const Bytes longest = TelegramEncoder::Acyclic(6, 5, 1, 2, 0x41, {data132.data(), 128}, crcStamp);
  ASSERT_EQ(longest.size(), 144u);
  r = Decode(longest);
  EXPECT_EQ(r.type, 6);
  EXPECT_EQ(r.dataCount, 128);
  EXPECT_EQ(r.valid, 1);
  const Bytes widest = TelegramEncoder::Acyclic(5, 5, 1, 2, 0xC1, data132, {.crc = true});
  ASSERT_EQ(widest.size(), 144u);
  r = Decode(widest);
  EXPECT_EQ(r.type, 5);
  EXPECT_EQ(r.dataCount, 132);
  EXPECT_EQ(r.valid, 1);
  ExpectRaw(r, widest);
}

TEST(TelegramDecoder, FramesOver144BytesKeepTheirFirstBytes) {
  // Every frame here is longer than the 144 bytes the record holds.
  for (size_t length : {145u, 200u, 4000u}) {
    SCOPED_TRACE(length);
    Bytes frame(length);
    for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(i * 7);
    // Byte i is i * 7 truncated, which makes byte 0 a zero, so the start marker is set by hand.
    frame[0] = 0xFA;
    const TelegramRecord r = Decode(frame);
    ASSERT_EQ(r.rawLength, 144);
    EXPECT_EQ(Bytes(r.raw, r.raw + 143), Bytes(frame.begin(), frame.begin() + 143));
    // The last kept byte is replaced by the end marker 0xFB, so the truncated copy is still
    // framed.
    EXPECT_EQ(r.raw[143], 0xFB);
    ExpectUndecoded(r);
  }
  // 133 data bytes are one too many.
  ExpectUndecoded(Decode(TelegramEncoder::Acyclic(5, 1, 1, 1, 0xC1, Bytes(133, 0))));
}

struct BroadcastCase {
  uint8_t code;
  uint16_t objectNo;
  Bytes data;
  int32_t type;
  // type is -1 where the frame should come out as "Broadcast Error", and delayed is the expected
  // isDelayedResponse.
  const char* description;  // null: none
  uint8_t delayed;
};

TEST(TelegramDecoder, BroadcastCodes) {
  // Code 0 takes its text from the data and fails without data. Code 8 names a CPU only for
  // objectNo 64 to 95, some of them with an empty name. Code 10 needs two data bytes and marks a
  // delayed response. Codes 11 and 255 decode with no description.
  const BroadcastCase cases[] = {
      {0, 1, {'S', 'o', 'n'}, 7, "Son", 0},
      {0, 1, {}, -1, nullptr, 0},
      {1, 1, {}, 7, "request coldstart", 0},
      {2, 1, {}, 7, "coldstart is running", 0},
      {3, 1, {}, 7, "request warmstart", 0},
      {4, 1, {}, 7, "warmstart is running", 0},
      {5, 1, {}, 7, "switch measureing mode off", 0},
      {6, 1, {}, 7, "switch measureing mode on", 0},
      {7, 1, {9}, 7, "reset errors", 0},
      {8, 63, {}, 7, "bus control given to <objectNo>", 0},
      {8, 64, {}, 7, "bus control given to objectNo 64 (CPU: Sensor 1)", 0},
      {8, 67, {}, 7, "bus control given to objectNo 67 (CPU: Sensor Option)", 0},
      {8, 70, {}, 7, "bus control given to objectNo 70 (CPU: )", 0},
      {8, 72, {}, 7, "bus control given to objectNo 72 (CPU: IO 2 on modular carrier)", 0},
      {8, 84, {}, 7, "bus control given to objectNo 84 (CPU: Foundation Fieldbus IO)", 0},
      {8, 88, {}, 7, "bus control given to objectNo 88 (CPU: Extended Display)", 0},
      {8, 95, {}, 7, "bus control given to objectNo 95 (CPU: )", 0},
      {8, 96, {}, 7, "bus control given to <objectNo>", 0},
      {8, 100, {}, 7, "bus control given to <objectNo>", 0},
      {9, 1, {}, 7, "power fail", 0},
      {10, 1102, {0x1E, 0x00}, 7, nullptr, 1},
      {10, 1102, {0x1E}, -1, nullptr, 0},
      {10, 1102, {}, -1, nullptr, 0},
      {11, 1, {}, 7, nullptr, 0},
      {255, 1, {1, 2}, 7, nullptr, 0},
  };
  for (const auto& c : cases) {
    for (bool crc : {false, true}) {
      SCOPED_TRACE("code " + std::to_string(c.code) + " objectNo " + std::to_string(c.objectNo) + " data " +
                   std::to_string(c.data.size()) + (crc ? " crc" : ""));
      // Every case uses node 17 and subNo 13, with the code in the control byte.
      const Bytes frame = TelegramEncoder::Acyclic(7, 17, 13, c.objectNo, c.code, c.data, {.crc = crc});
      const TelegramRecord r = Decode(frame);
      EXPECT_EQ(r.type, c.type);
      EXPECT_STREQ(r.typeText, c.type == 7 ? "Broadcast" : "Broadcast Error");
      if (c.description == nullptr) {
        EXPECT_EQ(r.description, nullptr);
      } else {
        EXPECT_STREQ(r.description, c.description);
      }
      EXPECT_EQ(r.isDelayedResponse, c.delayed);
      // Header fields stay filled also for a "Broadcast Error".
      EXPECT_EQ(r.node, 17);
      EXPECT_EQ(r.subNo, 13);
      EXPECT_EQ(r.objectNo, c.objectNo);
      EXPECT_EQ(r.controlByte, c.code);
      EXPECT_EQ(r.dataCount, static_cast<int32_t>(c.data.size()));
      // A data offset exists only when a well-formed broadcast carries data.
      EXPECT_EQ(r.dataOffset, c.type == 7 && !c.data.empty() ? 9 : -1);
      // A "Broadcast Error" has its first checksum byte taken as an 8-bit sum;
      // the low byte of the node's 16-bit sum is just that.
      EXPECT_EQ(r.checksumKind, crc ? 4 : c.type == 7 ? 3 : 2);
      // The checksum starts right after the data at 9 + count. For "Son" that is frame[12], with
      // frame[13] as the high byte.
      EXPECT_EQ(r.checksum, r.checksumKind == 2 ? frame[9 + c.data.size()]
                                                : frame[9 + c.data.size()] | (frame[10 + c.data.size()] << 8));
      EXPECT_EQ(r.valid, 1);
    }
  }
}

TEST(TelegramDecoder, BroadcastTextsAreInternedOnce) {
  const Bytes son{'S', 'o', 'n'};
  // The same text arrives from different nodes, objectNos and checksum kinds.
  const TelegramRecord a = Decode(TelegramEncoder::Acyclic(7, 1, 0, 1, 0, son));
  const TelegramRecord b = Decode(TelegramEncoder::Acyclic(7, 2, 0, 9, 0, son, {.crc = true}));
  ASSERT_NE(a.description, nullptr);
  EXPECT_EQ(a.description, b.description);
  // Interning the same three bytes directly must also return the pointer the decoder stored.
  EXPECT_EQ(InternBroadcastText(son.data(), 3), a.description);

  // Equal means same length and bytes; a zero byte inside belongs to the text.
  const uint8_t withZero[] = {'S', 'o', 'n', 0, 'X'};
  // The interned copy keeps all five bytes, inner zero included, and adds a terminating zero.
  const char* longer = InternBroadcastText(withZero, 5);
  EXPECT_NE(longer, a.description);
  EXPECT_EQ(std::memcmp(longer, withZero, 5), 0);
  EXPECT_EQ(longer[5], '\0');
  // Four bytes "Son\0" read like "Son" as a C string, yet they are a different text with their own
  // pointer.
  EXPECT_NE(InternBroadcastText(withZero, 4), a.description);
  EXPECT_EQ(InternBroadcastText(withZero, 4), InternBroadcastText(withZero, 4));
  EXPECT_STREQ(InternBroadcastText(nullptr, 3), "");
  // A null pointer and a negative length both give the same empty text.
  EXPECT_EQ(InternBroadcastText(nullptr, 3), InternBroadcastText(son.data(), -1));
}

TEST(TelegramDecoder, InterningFromManyThreadsGivesOnePointerPerText) {
  constexpr int kThreads = 4, kTexts = 64;
  std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kTexts));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kTexts; ++i) {
          // The offset t * 7 makes each thread walk the texts in its own order (t = 1, i = 60
          // gives text 3), so threads race on different texts at once. Twenty rounds repeat that
          // race.
          const std::string text = "thread text " + std::to_string((i + t * 7) % kTexts);
          const char* p =
              InternBroadcastText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
          seen[t][(i + t * 7) % kTexts] = p;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kTexts; ++i) {
    EXPECT_STREQ(seen[0][i], ("thread text " + std::to_string(i)).c_str());
    // Every thread must have received the very pointer thread 0 got for the same text.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
  }
}

TEST(TelegramDecoder, DelayAnnouncementOfAResponse) {
  TelegramRecord r = Decode(TelegramEncoder::Acyclic(6, 21, 13, 1102, 1, Bytes{0x1E, 0x00}));
  // The two data bytes are read low byte first and multiplied by 100: 0x001E = 30 gives 3000.
  EXPECT_EQ(r.delay, 3000);
  r = Decode(TelegramEncoder::Acyclic(6, 21, 13, 1102, 1, Bytes{0xFF, 0xFF, 7}));
  // 0xFFFF is the largest count, and a third data byte does not take part.
  EXPECT_EQ(r.delay, 65535 * 100);
  // Only responses announce; and without two data bytes there is no delay
  // (the checksum behind the control byte is not a delay).
  EXPECT_EQ(Decode(TelegramEncoder::Acyclic(5, 21, 13, 1102, 1, Bytes{0x1E, 0x00})).delay, 0);
  EXPECT_EQ(Decode(TelegramEncoder::Acyclic(6, 21, 13, 1102, 0x41, Bytes{0x1E, 0x00})).delay, 0);
  // A single data byte is not enough for a delay.
  EXPECT_EQ(Decode(TelegramEncoder::Acyclic(6, 21, 13, 1102, 1, Bytes{0x1E})).delay, 0);
  EXPECT_EQ(Decode(TelegramEncoder::Acyclic(6, 21, 13, 1102, 1, {})).delay, 0);
}

TEST(TelegramDecoder, StoredFramesTakeTheGivenStamp) {
  const Bytes frame = TelegramEncoder::FloatTimestamp(21, 0, 4.0f, 77, {.hasAdapterStamp = true, .adapterStamp = 5});
  // Stored frames lack the 0xFA and 0xFB markers; the decoder restores both, which is why
  // ExpectRaw below compares against the full frame.
  const Bytes stored(frame.begin() + 1, frame.end() - 1);
  TelegramRecord r;
  // Low and high stamp words of 0xFFFFFFFF both mean no stamp.
  ByteArrayToTelegram(stored.data(), static_cast<int32_t>(stored.size()), 0xFFFFFFFF, 0xFFFFFFFF, r);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.floatValue, 4.0f);
  EXPECT_EQ(r.valid, 1);
  ExpectRaw(r, frame);
  EXPECT_EQ(r.hasAdapterTimestamp, 0);  // the frame's own stamp bytes are not read
  EXPECT_EQ(r.adapterTimestamp, -1);

  ByteArrayToTelegram(stored.data(), static_cast<int32_t>(stored.size()), 2, 1, r);
  // The third argument is the low word and the fourth the high word: 1 << 32 | 2 = 0x100000002.
  EXPECT_EQ(r.adapterTimestamp, 0x100000002);
  EXPECT_EQ(r.hasAdapterTimestamp, 1);
  ByteArrayToTelegram(stored.data(), static_cast<int32_t>(stored.size()), 0xFFFFFFFF, 0x7FFFFFFF, r);
  // High word 0x7FFFFFFF with low word 0xFFFFFFFF is the largest int64_t.
  EXPECT_EQ(r.adapterTimestamp, INT64_MAX);

  // Stamp 0 is a stamp, also on a frame that does not decode.
  for (int32_t count : {-3, 0, 2}) {
    ByteArrayToTelegram(stored.data(), count, 0, 0, r);
    // A negative count is taken as 0, plus the two markers.
    EXPECT_EQ(r.rawLength, std::max(count, 0) + 2);
    EXPECT_EQ(r.type, -1);
    EXPECT_EQ(r.adapterTimestamp, 0);
    EXPECT_EQ(r.hasAdapterTimestamp, 1);
  }
  // Stored frames too long to be telegrams keep their first 143 bytes.
  const Bytes big(500, 0x11);
  for (int32_t count : {142, 143, 500}) {
    ByteArrayToTelegram(big.data(), count, 0xFFFFFFFF, 0xFFFFFFFF, r);
    // Counts 142, 143 and 500 give 144, 145 and 502 framed bytes, capped at 144. For count 142,
    // raw[142] is the last data byte.
    EXPECT_EQ(r.rawLength, std::min(count + 2, 144));
    EXPECT_EQ(r.raw[0], 0xFA);
    EXPECT_EQ(r.raw[142], 0x11);
    EXPECT_EQ(r.raw[143], 0xFB);
    EXPECT_EQ(r.type, -1);
  }
}

TEST(TelegramDecoder, FormatsDataBytes) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x0F, 0x00, 0xFF};
  // Bytes come out as two uppercase hex digits, separated by spaces, inside ", data: 0x{ ... }".
  EXPECT_EQ(FormatDataBytes(2, bytes), ", data: 0x{ 01 AB }");
  EXPECT_EQ(FormatDataBytes(1, bytes + 2), ", data: 0x{ 0F }");
  EXPECT_EQ(FormatDataBytes(3, bytes + 2), ", data: 0x{ 0F 00 FF }");
  EXPECT_EQ(FormatDataBytes(0, bytes), "");
  EXPECT_EQ(FormatDataBytes(-1, bytes), "");
  // A count of zero or less, or a null pointer, gives an empty string.
  EXPECT_EQ(FormatDataBytes(4, nullptr), "");
}

TEST(TelegramDecoder, TypeTexts) {
  EXPECT_STREQ(TelegramTypeText(0), "Float + Timestamp");
  EXPECT_STREQ(TelegramTypeText(3), "Long Status");
  EXPECT_STREQ(TelegramTypeText(7), "Broadcast");
  // Only types 0 to 7 have a text; anything outside gives null.
  EXPECT_EQ(TelegramTypeText(-1), nullptr);
  EXPECT_EQ(TelegramTypeText(8), nullptr);
}

}  // namespace
}  // namespace quorvel
