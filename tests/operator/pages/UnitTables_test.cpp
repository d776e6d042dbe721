// The unit conversions of the pages over every unit, and the code tables
// of the coded settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "operator/pages/UnitTables.h"

namespace dosiran {
namespace {

// Used below both as bad free factors and as bad values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row per unit: the value 1 in the device's unit shown, and the stored
// factor (what one shown unit is in the device's unit).
TEST(UnitTables, EveryVolumeFlowUnitShowsAndStoresByItsFactors) {
  struct Row {
    const char* unit;
    double shownPerCubicMetrePerSecond;
    double storedPerShown;
  };
  // There is one row for every item below kFlowItems - 1. The free item is checked after the loop.
  // The factor 10 passed for fixed items does not change their results, as the rows show.
  const Row rows[units::kFlowItems - 1] = {
      {"L/s", 1000, 0.001},
      {"L/min", 60000, 0.00001666666667},
      {"L/h", 3600000, 2.777777778e-7},
      {"m³/s", 1, 1},
      {"m³/min", 60, 0.01666666667},
      {"m³/h", 3600, 0.0002777777778},
      {"ft³/s", 35.31466672, 0.02831684659},
      {"ft³/min", 2118.880003, 0.0004719474432},
      {"ft³/h", 127132.8002, 7.86579072e-6},
      {"gal/s", 264.1720524, 0.003785411784},
      {"gal/min", 15850.32314, 0.0000630901964},
      {"gal/h", 951019.3885, 1.051503273e-6},
      {"IG/s", 219.9692483, 0.00454609},
      {"IG/min", 13198.1549, 0.00007576816667},
      {"IG/h", 791889.2939, 1.262802778e-6},
  };
  for (int item = 0; item < units::kFlowItems - 1; ++item) {
    const Row& row = rows[item];
    SCOPED_TRACE(row.unit);
    // The tolerance is relative: 1e-12 of the expected value.
    EXPECT_NEAR(*units::FlowShown(item, 1, 10), row.shownPerCubicMetrePerSecond,
                row.shownPerCubicMetrePerSecond * 1e-12);
    // The stored factor is the maker's decimal, not the exact reciprocal.
    EXPECT_DOUBLE_EQ(*units::FlowStored(item, 1, 10), row.storedPerShown);
    // Showing and storing are a round trip only up to the stored decimals. For L/min, 0.5 shows as
    // 30000, and 30000 × 0.00001666666667 = 0.5000000001, within 0.5e-8.
    EXPECT_NEAR(*units::FlowStored(item, *units::FlowShown(item, 0.5, 10), 10), 0.5, 0.5e-8);
  }
  // For the free item, showing multiplies by the factor passed (0.5 × 4 = 2) and storing divides
  // by it (2 / 4 = 0.5).
  EXPECT_DOUBLE_EQ(*units::FlowShown(units::kFlowFreeItem, 0.5, 4), 2);
  EXPECT_DOUBLE_EQ(*units::FlowStored(units::kFlowFreeItem, 2, 4), 0.5);
}

TEST(UnitTables, EveryVolumeUnitStoresByTheFactorItShowsWith) {
  // Unlike flow, the stored volume is checked as the exact inverse of the shown factor, within
  // 1e-12.
  const std::pair<const char*, double> rows[units::kVolumeItems - 1] = {
      {"ml", 1000000},       {"L", 1000},          {"hl", 10},           {"m³", 1},          {"in³", 61023.74409},
      {"ft³", 35.314666721}, {"yd³", 1.307950619}, {"gal", 264.1720524}, {"IG", 219.9692483}};
  for (int item = 0; item < units::kVolumeItems - 1; ++item) {
    SCOPED_TRACE(rows[item].first);
    EXPECT_NEAR(*units::VolumeShown(item, 1, 10), rows[item].second, rows[item].second * 1e-12);
    EXPECT_NEAR(*units::VolumeStored(item, rows[item].second, 10), 1, 1e-12);
  }
  EXPECT_DOUBLE_EQ(*units::VolumeShown(units::kVolumeFreeItem, 3, 10), 30);
  EXPECT_DOUBLE_EQ(*units::VolumeStored(units::kVolumeFreeItem, 30, 10), 3);
}

TEST(UnitTables, VelocityShowsInFeetAndStoresFeetAsMetres) {
  // Showing accepts only 20 and 21, and storing only 0 and 1. Storing with 0 multiplies by 0.3048,
  // so 10 becomes 3.048.
  EXPECT_DOUBLE_EQ(*units::VelocityShown(20, 1), 3.280839895);
  EXPECT_DOUBLE_EQ(*units::VelocityShown(21, 1.5), 1.5);
  EXPECT_FALSE(units::VelocityShown(22, 1));
  EXPECT_DOUBLE_EQ(*units::VelocityStored(0, 10), 3.048);
  EXPECT_DOUBLE_EQ(*units::VelocityStored(1, 10), 10);
  EXPECT_FALSE(units::VelocityStored(-1, 10));
}

// Nothing that has no sound value is ever shown or stored.
TEST(UnitTables, ConversionsWithoutASoundResultGiveNothing) {
  // Storing divides by the factor, so zero, negative zero, NaN and infinity all give nothing.
  for (double factor : {0.0, -0.0, kNaN, kInf}) {
    EXPECT_FALSE(units::FlowStored(units::kFlowFreeItem, 1, factor)) << factor;
    EXPECT_FALSE(units::VolumeStored(units::kVolumeFreeItem, 1, factor)) << factor;
  }
  // Showing multiplies, so only NaN and the infinities are refused; zero is covered by the next
  // test.
  for (double factor : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(units::FlowShown(units::kFlowFreeItem, 1, factor)) << factor;
    EXPECT_FALSE(units::VolumeShown(units::kVolumeFreeItem, 1, factor)) << factor;
  }
  // Items outside the flow list give nothing in both directions.
  for (int item : {-1, 16, 1000}) {
    EXPECT_FALSE(units::FlowShown(item, 1, 10)) << item;
    EXPECT_FALSE(units::FlowStored(item, 1, 10)) << item;
  }
  for (int item : {-1, 10}) EXPECT_FALSE(units::VolumeStored(item, 1, 10)) << item;
  // 1e308 × 3600000 exceeds the double range, and the infinite result is refused.
  EXPECT_FALSE(units::FlowShown(2, 1e308, 10));  // L/h of a huge value overflows
  EXPECT_FALSE(units::VolumeShown(0, kNaN, 10));
}

// Showing multiplies by the free factor, so a factor of 0 shows 0 (never
// "-0"); only storing divides by it.
TEST(UnitTables, AFreeFactorOfZeroShowsZero) {
  for (double factor : {0.0, -0.0}) {
    for (double value : {1.0, -1.0, 0.0, -0.0, 3e38}) {
      SCOPED_TRACE(testing::Message() << factor << " x " << value);
      for (std::optional<double> shown : {units::FlowShown(units::kFlowFreeItem, value, factor),
                                          units::VolumeShown(units::kVolumeFreeItem, value, factor)}) {
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, 0);
        // In IEEE arithmetic, -1 × 0 gives -0, so the sign bit is checked as well as the value.
        EXPECT_FALSE(std::signbit(*shown));
      }
    }
  }
  // NaN × 0 is NaN, so the zero factor still gives nothing here.
  EXPECT_FALSE(units::FlowShown(units::kFlowFreeItem, kNaN, 0));
}

TEST(UnitTables, CodeTablesMapBothWays) {
  // ItemOf maps a device code to its list index and gives -1 for an unknown code. CodeOf maps
  // back.
  EXPECT_EQ(codes::kFlowUnit.ItemOf(245), 15);
  EXPECT_EQ(codes::kFlowUnit.ItemOf(0), -1);
  EXPECT_EQ(codes::kFlowUnit.CodeOf(5), 19);
  EXPECT_EQ(codes::kFlowUnit.CodeOf(-1), -1);
  EXPECT_EQ(codes::kVolumeUnit.ItemOf(242), 9);
  EXPECT_EQ(codes::kSize.ItemOf(2000), 15);
  EXPECT_EQ(codes::kSize.ItemOf(33), -1);
  EXPECT_EQ(codes::kFieldFrequency.ItemOf(3), 5);
  EXPECT_EQ(codes::kFieldFrequency.CodeOf(5), 7);
  EXPECT_EQ(codes::kStatusMode.ItemOf(12), 1);
  // Unlike the flow table, kStatusMode gives a code (5) for index -1.
  EXPECT_EQ(codes::kStatusMode.CodeOf(-1), 5);
  EXPECT_EQ(codes::kInvertSignal.ItemOf(9), 1);
  // The code mapping round-trips for each of the 16 flow items.
  for (int item = 0; item < 16; ++item) EXPECT_EQ(codes::kFlowUnit.ItemOf(codes::kFlowUnit.CodeOf(item)), item);
}

}  // namespace
}  // namespace dosiran
