// The font of the program's forms: "MS Sans Serif" 8 pt, which fontconfig
// replaces by the system's sans-serif face where it is not installed.
#pragma once

#include <QFont>

namespace dosiran {

inline QFont FormFont(int pointSize = 8) {
  QFont font(QStringLiteral("MS Sans Serif"), pointSize);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace dosiran
