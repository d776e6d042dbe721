#include "telegram/BroadcastTexts.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {
namespace {

// Code 8 for objectNo 64 to 95: the bus module that got bus control.
constexpr const char* kBusControlTexts[32] = {
    "bus control given to objectNo 64 (CPU: Sensor 1)",
    "bus control given to objectNo 65 (CPU: Sensor 2)",
    "bus control given to objectNo 66 (CPU: )",
    "bus control given to objectNo 67 (CPU: Sensor Option)",
    "bus control given to objectNo 68 (CPU: Display)",
    "bus control given to objectNo 69 (CPU: )",
    "bus control given to objectNo 70 (CPU: )",
    "bus control given to objectNo 71 (CPU: IO 2 on Exi Option)",
    "bus control given to objectNo 72 (CPU: IO 2 on modular carrier)",
    "bus control given to objectNo 73 (CPU: Current output A)",
    "bus control given to objectNo 74 (CPU: Current output B)",
    "bus control given to objectNo 75 (CPU: Current output C)",
    "bus control given to objectNo 76 (CPU: Current input A)",
    "bus control given to objectNo 77 (CPU: Current input B)",
    "bus control given to objectNo 78 (CPU: )",
    "bus control given to objectNo 79 (CPU: )",
    "bus control given to objectNo 80 (CPU: )",
    "bus control given to objectNo 81 (CPU: )",
    "bus control given to objectNo 82 (CPU: )",
    "bus control given to objectNo 83 (CPU: Profibus DP)",
    "bus control given to objectNo 84 (CPU: Foundation Fieldbus IO)",
    "bus control given to objectNo 85 (CPU: Profibus PA)",
    "bus control given to objectNo 86 (CPU: Modbus)",
    "bus control given to objectNo 87 (CPU: )",
    "bus control given to objectNo 88 (CPU: Extended Display)",
    "bus control given to objectNo 89 (CPU: )",
    "bus control given to objectNo 90 (CPU: )",
    "bus control given to objectNo 91 (CPU: )",
    "bus control given to objectNo 92 (CPU: )",
    "bus control given to objectNo 93 (CPU: )",
    "bus control given to objectNo 94 (CPU: )",
    "bus control given to objectNo 95 (CPU: )",
};

// The interned texts. Entries are never freed or moved; the index only
// speeds up the search for an equal entry (a device flooding the bus with
// distinct texts would otherwise make every broadcast cost a scan of all).
struct InternedTexts {
  std::mutex lock;
  std::vector<std::unique_ptr<char[]>> entries;
  std::unordered_map<std::string_view, const char*> index;
};

// Created on first use and never destroyed, so a worker still decoding at
// process exit never meets a destroyed list.
InternedTexts& Texts() {
  static InternedTexts* texts = new InternedTexts;
  return *texts;
}

}  // namespace

const char* InternBroadcastText(const uint8_t* bytes, int32_t count) {
  const size_t length = (bytes == nullptr || count < 1) ? 0 : static_cast<size_t>(count);
  const std::string_view key(reinterpret_cast<const char*>(bytes), length);
  InternedTexts& texts = Texts();
  std::lock_guard<std::mutex> guard(texts.lock);
  if (auto found = texts.index.find(key); found != texts.index.end()) return found->second;
  auto entry = std::make_unique<char[]>(length + 1);
  if (length > 0) std::memcpy(entry.get(), bytes, length);
  entry[length] = '\0';
  const char* text = entry.get();
  texts.entries.push_back(std::move(entry));
  texts.index.emplace(std::string_view(text, length), text);
  return text;
}

const char* BroadcastDescription(int32_t code, int32_t objectNo) {
  switch (code) {
    case 1:
      return "request coldstart";
    case 2:
      return "coldstart is running";
    case 3:
      return "request warmstart";
    case 4:
      return "warmstart is running";
    case 5:
      return "switch measureing mode off";
    case 6:
      return "switch measureing mode on";
    case 7:
      return "reset errors";
    case 8:
      if (objectNo >= 64 && objectNo <= 95) return kBusControlTexts[objectNo - 64];
      return "bus control given to <objectNo>";
    case 9:
      return "power fail";
    default:
      return nullptr;
  }
}

}  // namespace quorvel
