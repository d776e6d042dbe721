/*
 * Holds the bus-independent helpers: readable names for UsbResult values, and the formatting,
 * parsing and ordering of device paths "<bus>-<port>.<port>...". UsbPathLess compares paths by
 * their numbers, so enumeration follows bus, then port chain, rather than string order.
 */
#include "usb/UsbBus.h"

#include <cstdlib>

#include "usb/UsbPath.h"

namespace quorvel {

const char* UsbResultName(UsbResult result) {
  switch (result) {
    case UsbResult::Ok:
      return "ok";
    case UsbResult::Timeout:
      return "time-out";
    case UsbResult::NoDevice:
      return "no device";
    case UsbResult::NotFound:
      return "not found";
    case UsbResult::Pipe:
      return "pipe error";
    case UsbResult::Io:
      return "I/O error";
    case UsbResult::Access:
      return "access denied";
    case UsbResult::Busy:
      return "busy";
    case UsbResult::InvalidParam:
      return "invalid parameter";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

std::string FormatUsbPath(int bus, const std::vector<int>& ports) {
  // For example, bus 1 with ports {2, 4} gives "1-2.4".
  std::string path = std::to_string(bus) + "-";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) path += '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

bool ParseUsbPath(const std::string& path, std::vector<int>* numbers) {
  numbers->clear();
  size_t dash = path.find('-');
  // The path needs a dash that is not its first character.
  if (dash == std::string::npos || dash == 0) return false;
  std::string digits;
  auto take = [&]() {
    // Each field needs 1 to 6 digits, which keeps atoi within int range and rejects empty fields
    // such as "1-.2".
    if (digits.empty() || digits.size() > 6) return false;
    numbers->push_back(std::atoi(digits.c_str()));
    digits.clear();
    return true;
  };
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if ((c == '-' && i == dash) || (c == '.' && i > dash)) {
      if (!take()) return false;
    } else {
      return false;
    }
  }
  // At least the bus and one port are needed. "1-2.4" gives {1, 2, 4}, while "1-" fails on the
  // empty last field.
  return take() && numbers->size() >= 2;
}

bool UsbPathLess(const std::string& a, const std::string& b) {
  std::vector<int> na, nb;
  bool okA = ParseUsbPath(a, &na);
  bool okB = ParseUsbPath(b, &nb);
  // Parsable paths sort before unparsable ones; unparsable ones compare as plain strings.
  if (okA != okB) return okA;
  if (!okA) return a < b;
  // Vectors compare element by element, and a prefix comes first: "1-2" before "1-2.1" before
  // "1-10".
  return na < nb;
}

}  // namespace quorvel
