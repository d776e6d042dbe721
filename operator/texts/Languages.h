// The three user-interface languages, numbered as the INI file and the
// language menu number them.
#pragma once

#include <cstdint>

namespace dosiran {

enum Language : int32_t { kGerman = 1, kEnglish = 2, kFrench = 3 };

// The language itself, or English for a number that names none: the number
// selects a column of the text tables.
constexpr Language ValidLanguage(int32_t language) {
  return language == kGerman || language == kFrench ? static_cast<Language>(language) : kEnglish;
}

}  // namespace dosiran
