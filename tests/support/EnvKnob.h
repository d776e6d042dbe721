// Knobs that a test takes from the environment (a run's length, a bound, a
// seed). An unset or empty variable gives the fallback; anything else must
// be what the knob asks for, or the test is refused at once, naming the
// variable and what it holds, instead of running with a value nobody typed.
#pragma once

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// A time in seconds, fractions taken ("2", "0.5", "1e1"); never negative.
inline std::chrono::milliseconds EnvSeconds(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // A day is more than any run of a test; it also keeps the milliseconds in range.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
    throw std::invalid_argument(std::string(name) + "=\"" + text +
                                "\" is no number of seconds (a decimal number from 0 to 86400, as 2 or 0.5)");
  }
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// A whole number, decimal or with 0x, as a seed.
inline uint64_t EnvWhole(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // strtoull takes a minus sign and negates: "-1" would be 2^64 - 1.
  const bool negative = std::string(text).find('-') != std::string::npos;
  if (end == text || *end != '\0' || errno != 0 || negative) {
    throw std::invalid_argument(std::string(name) + "=\"" + text +
                                "\" is no whole number (decimal digits, or 0x and hexadecimal ones, below 2^64)");
  }
  return value;
}

}  // namespace quorvel::testing
