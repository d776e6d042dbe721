// UsbPath: the stable device path "<bus>-<port>[.<port>...]" and its order.
//
// Paths order by bus number, then port by port as numbers (so "1-2" comes
// before "1-10", and a hub's port "1-2" before the devices behind it,
// "1-2.1"): the bus and port order in which the adapters are numbered.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

std::string FormatUsbPath(int bus, const std::vector<int>& ports);
// Splits a path into its numbers (bus first); false for a malformed path.
bool ParseUsbPath(const std::string& path, std::vector<int>* numbers);
// Malformed paths sort after well-formed ones, by their text.
bool UsbPathLess(const std::string& a, const std::string& b);

}  // namespace quorvel
