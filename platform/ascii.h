// Letters compared without regard to case, as the meter compares adapter
// descriptions, keywords and device types: only A to Z fold, every other
// character (any non-ASCII one included) stands for itself, whatever the
// locale.
#pragma once

#include <cstddef>

namespace wanmeter::platform {

// `c` with A to Z made a to z.
template <typename Char>
constexpr Char FoldAscii(Char c) {
  return c >= Char('A') && c <= Char('Z')
             ? static_cast<Char>(c - Char('A') + Char('a'))
             : c;
}

// Whether the `length` characters at `text` contain the `sought_length`
// characters at `sought`, letters compared as FoldAscii folds them. An empty
// `sought` is contained in every text.
template <typename Char>
constexpr bool ContainsNoCase(const Char* text, std::size_t length,
                              const Char* sought, std::size_t sought_length) {
  for (std::size_t start = 0; start + sought_length <= length; ++start) {
    std::size_t i = 0;
    while (i < sought_length &&
           FoldAscii(text[start + i]) == FoldAscii(sought[i])) {
      ++i;
    }
    if (i == sought_length) return true;
  }
  return false;
}

}  // namespace wanmeter::platform
