// What the download tests share: the reports of a DownloadCallback and the
// bytes they move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quorvel.h"

namespace quorvel::testing {

// One report of a DownloadCallback.
struct DownloadCall {
  int32_t kind;
  std::string text;
  bool operator==(const DownloadCall&) const = default;
};

// Shown as {kind, "text"} in a failed assertion.
inline void PrintTo(const DownloadCall& call, std::ostream* out) {
  *out << "{" << call.kind << ", \"" << call.text << "\"}";
}

// A DownloadCallback whose context is a std::vector<DownloadCall>*.
inline void CollectDownloadCall(intptr_t context, int32_t, int32_t kind, const char* text) {
  reinterpret_cast<std::vector<DownloadCall>*>(context)->push_back({kind, text});
}

// The trace with each run of percentages folded into one entry
// "first..last".
inline std::vector<DownloadCall> Folded(const std::vector<DownloadCall>& calls) {
  std::vector<DownloadCall> folded;
  for (const DownloadCall& c : calls) {
    if (c.kind == QVL_DOWNLOAD_BLOCK_PROGRESS && !folded.empty() && folded.back().kind == c.kind) {
      std::string& text = folded.back().text;
      text = text.substr(0, 3) + ".." + c.text;
    } else {
      folded.push_back(c);
    }
  }
  return folded;
}

// Bytes that differ from block to block (no period of a power of two), so a
// block in the wrong place shows; `seed` makes another such pattern.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 29 + i / 509 + seed);
  return bytes;
}

}  // namespace quorvel::testing
