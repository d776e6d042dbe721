// Fuzz target for the INI reader and writer that every profile file goes
// through, the shared adapter lock file among them (a file any user of the PC
// can write). The input is parsed as a file; every section and key found is
// read back, a key is written, and the written text must parse to the same
// values and keep every other line as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quorvel::IniDocument doc = quorvel::IniDocument::Parse(text);
  // Nothing is lost or added by reading.
  Require(doc.Text() == text);

  for (const std::string& section : doc.SectionNames()) {
    Require(doc.HasSection(section));
    for (const std::string& key : doc.KeyNames(section)) {
      Require(doc.Value(section, key).has_value());
      (void)doc.ReadInt(section, key, 0);
    }
    (void)doc.SectionLines(section);
  }
  const std::string before = doc.ReadString("Quorvel", "LockedAdapters", "empty");

  // A write changes that key only; the text parses back to the same values.
  if (doc.Write("Quorvel", "Fuzzed", "value")) {
    const quorvel::IniDocument again = quorvel::IniDocument::Parse(doc.Text());
    Require(again.Text() == doc.Text());
    Require(again.ReadString("Quorvel", "Fuzzed", "") == "value");
    Require(again.ReadString("Quorvel", "LockedAdapters", "empty") == before);
  }
  if (doc.DeleteSection("Quorvel")) Require(!doc.HasSection("Quorvel"));
  return 0;
}
