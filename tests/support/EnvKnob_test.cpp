// The environment's knobs of the tests: a value that is not what the knob
// asks for is refused, naming it; fractions of a second are taken.
#include "tests/support/EnvKnob.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace quorvel::testing {
namespace {

// TearDown unsets this variable, so a value from one case cannot leak into later tests.
constexpr const char* kName = "QUORVEL_KNOB_UNDER_TEST";

class EnvKnob : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(kName); }
  // The knob's value for `text` (nullptr: unset), or nothing with the refusal in `refusal_`.
  template <typename Parse>
  auto With(const char* text, Parse parse) -> std::optional<decltype(parse())> {
    // nullptr unsets the variable instead of setting it to "", so both fallback paths get
    // exercised.
    if (text) {
      setenv(kName, text, 1);
    } else {
      unsetenv(kName);
    }
    // Cleared first, so a refusal left over from an earlier case cannot pass for this one.
    refusal_.clear();
    try {
      // The parsed value comes back wrapped in an optional. An invalid_argument becomes nullopt,
      // and its message is kept in refusal_.
      return parse();
    } catch (const std::invalid_argument& refused) {
      refusal_ = refused.what();
      return std::nullopt;
    }
  }
  std::string refusal_;
};

TEST_F(EnvKnob, SecondsTakeFractionsAndRefuseWhatIsNoNumber) {
  using std::chrono::milliseconds;
  struct Case {
    const char* text;
    std::optional<milliseconds> taken;
  };
  // "0.0004" is 0.4 ms, which llround turns into 0. "1e300" is finite but above 86400, "86401" is
  // just past that bound, and "2,5" stops at the comma, so the end pointer does not reach the
  // terminator.
  const Case cases[] = {
      {nullptr, milliseconds(7000)}, {"", milliseconds(7000)}, {"2", milliseconds(2000)},
      {"0.5", milliseconds(500)},    {"0", milliseconds(0)},   {"1e1", milliseconds(10000)},
      {"0.0004", milliseconds(0)},   {"abc", std::nullopt},    {"2s", std::nullopt},
      {"2,5", std::nullopt},         {"-1", std::nullopt},     {"inf", std::nullopt},
      {"nan", std::nullopt},         {"1e300", std::nullopt},  {"86401", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(With(c.text, [] { return EnvSeconds(kName, milliseconds(7000)); }), c.taken);
    if (!c.taken) {
      // The refusal must begin with name="text". Only set, non-empty values are ever refused, so
      // c.text is non-null here.
      EXPECT_EQ(refusal_.find(std::string(kName) + "=\"" + c.text + "\" is no number of seconds"), 0u) << refusal_;
    }
  }
}

TEST_F(EnvKnob, AWholeNumberRefusesSignsFractionsAndText) {
  struct Case {
    const char* text;
    std::optional<uint64_t> taken;
  };
  // "18446744073709551616" overflows and sets errno. strtoull skips the space in " -1", so that
  // case is caught by the minus-sign check. "7x" has trailing text.
  const Case cases[] = {
      {nullptr, 42},
      {"", 42},
      {"12345", 12345},
      {"0x10", 16},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {" -1", std::nullopt},
      {"1.5", std::nullopt},
      {"abc", std::nullopt},
      {"7x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(With(c.text, [] { return EnvWhole(kName, 42); }), c.taken);
    if (!c.taken) {
      EXPECT_EQ(refusal_.find(std::string(kName) + "=\"" + c.text + "\" is no whole number"), 0u) << refusal_;
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
