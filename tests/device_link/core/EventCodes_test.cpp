/*
 * Checks the event code table. Levels follow code ranges, the table holds a fixed number of texts
 * with their exact spelling, some codes share one text, unknown codes have no text, and every text
 * is short printable ASCII.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_link/core/EventCodes.h"

namespace quorvel {
namespace {

// Codes below 200000, negatives and 0 included, are errors. Warnings run to 299999, system codes
// to 399999, and custom codes go up to INT32_MAX.
TEST(EventCodes, LevelFollowsTheCodeRange) {
  struct Case {
    EventCode code;
    EventLevel level;
  };
  const Case cases[] = {
      {-100, EventLevel::Error},        {-1, EventLevel::Error},       {0, EventLevel::Error},
      {199999, EventLevel::Error},      {200000, EventLevel::Warning}, {299999, EventLevel::Warning},
      {300000, EventLevel::System},     {399999, EventLevel::System},  {400000, EventLevel::Custom},
      {2147483647, EventLevel::Custom},
  };
  for (const Case& c : cases) EXPECT_EQ(LevelOf(c.code), c.level) << c.code;
}

TEST(EventCodes, TableHoldsTheSystemTexts) {
  EXPECT_EQ(EventTextCount(), 175);
  EXPECT_STREQ(EventText(200302), "TTS file in use by another application, telegrams dropped");
  EXPECT_STREQ(EventText(0), "OK");
  EXPECT_STREQ(EventText(-1), "Acyclic operation pending");
  EXPECT_STREQ(EventText(100500), "Invalid adapter thread index");
  EXPECT_STREQ(EventText(300049), "Monitoring: Stopped");
  // The texts keep their spelling.
  EXPECT_STREQ(EventText(100302), "TTS error occured");
  EXPECT_STREQ(EventText(400000), "Additional acyclic request decription");
  EXPECT_NE(std::string(EventText(100114)).find(">= 2.67"), std::string::npos);
  EXPECT_NE(std::string(EventText(100115)).find(">= 3.24"), std::string::npos);
}

TEST(EventCodes, SomeCodesShareOneText) {
  const std::pair<EventCode, EventCode> pairs[] = {{100218, 200217}, {100440, 200240}, {100441, 200241}};
  for (auto [a, b] : pairs) {
    ASSERT_NE(EventText(a), nullptr);
    EXPECT_STREQ(EventText(a), EventText(b));
  }
}

// Unknown codes yield nullptr, not an empty string.
TEST(EventCodes, CodesOutsideTheTableHaveNoText) {
  for (EventCode code : {100700, 123, -2, 100501, 499999}) EXPECT_EQ(EventText(code), nullptr) << code;
}

TEST(EventCodes, TextsAreShortPrintableAscii) {
  int seen = 0;
  // The scan counts every text from -1 up to 499999. Matching EventTextCount shows that every
  // table entry lies in that range.
  for (EventCode code = -1; code < 500000; ++code) {
    const char* text = EventText(code);
    if (!text) continue;
    ++seen;
    EXPECT_LE(std::strlen(text), 105u) << code;
    for (const char* p = text; *p; ++p) EXPECT_TRUE(*p >= 0x20 && *p < 0x7F) << code;
  }
  EXPECT_EQ(seen, EventTextCount());
}

}  // namespace
}  // namespace quorvel
