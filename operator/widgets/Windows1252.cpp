#include "operator/widgets/Windows1252.h"

#include <algorithm>

namespace dosiran {

namespace {

// 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr char16_t kHighControls[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The byte of a UTF-16 unit; -1 when the code page has none (for either
// half of a character beyond the BMP too).
int ByteOf(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit && unit != 0xFFFD) return 0x80 + i;
  }
  return -1;
}

}  // namespace

QString FromWindows1252(const char* text) {
  QString result;
  for (const char* p = text; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    result += byte >= 0x80 && byte < 0xA0 ? QChar(kHighControls[byte - 0x80]) : QChar(byte);
  }
  return result;
}

QByteArray ToWindows1252(const QString& text) {
  QByteArray bytes;
  for (QChar each : text) {
    const int byte = ByteOf(each.unicode());
    bytes += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return bytes;
}

bool FitsWindows1252(const QString& text) {
  return std::all_of(text.cbegin(), text.cend(), [](QChar each) { return ByteOf(each.unicode()) >= 0; });
}

}  // namespace dosiran
