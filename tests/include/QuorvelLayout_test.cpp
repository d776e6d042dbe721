// The public header must give C and C++ clients the same record layouts: the
// C side of this comparison lives in layout_c.c.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include "quorvel.h"
#include "tests/include/LayoutEntries.h"

extern "C" {
extern const size_t qvlLayoutFromC[];
extern const size_t qvlLayoutFromCCount;
}

namespace {

struct LayoutEntry {
  const char* name;
  size_t value;
};

#define CXX_SIZE(record) {#record, sizeof(record)},
#define CXX_FIELD(record, field) {#record "." #field, offsetof(record, field)},
constexpr LayoutEntry kLayoutFromCxx[] = {QVL_LAYOUT_ENTRIES(CXX_SIZE, CXX_FIELD)};

// Records are copied with memcpy and shared with C code.
#define PLAIN_RECORD(record)                                                               \
  static_assert(std::is_standard_layout_v<record> && std::is_trivially_copyable_v<record>, \
                #record " must stay a plain C record");
#define IGNORE_FIELD(record, field)
QVL_LAYOUT_ENTRIES(PLAIN_RECORD, IGNORE_FIELD)

TEST(PublicHeader, CAndCxxAgreeOnEveryRecordLayout) {
  ASSERT_EQ(qvlLayoutFromCCount, std::size(kLayoutFromCxx));
  for (size_t i = 0; i < qvlLayoutFromCCount; ++i) {
    EXPECT_EQ(qvlLayoutFromC[i], kLayoutFromCxx[i].value) << kLayoutFromCxx[i].name;
  }
}

}  // namespace
