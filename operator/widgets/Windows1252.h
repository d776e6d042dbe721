// Texts at the boundary to the library and to files are Windows-1252 bytes;
// inside the program they are QString.
#pragma once

#include <QString>

namespace dosiran {

// The zero-terminated Windows-1252 text; bytes the code page leaves
// undefined become U+FFFD.
QString FromWindows1252(const char* text);
// The text as Windows-1252 bytes; characters the code page lacks become '?'.
QByteArray ToWindows1252(const QString& text);
// Whether the code page has a byte for every character of the text.
bool FitsWindows1252(const QString& text);

}  // namespace dosiran
