#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

namespace wanmeter::platform {
namespace {

struct ContainsCase {
  const char* text;
  const char* sought;
  bool contained;
};

// Goal: only A to Z fold; a byte or a character past ASCII never matches
// another one, whatever the locale says of it.
constexpr ContainsCase kCases[] = {
    {"Mobile Broadband Adapter", "BROADBAND", true},
    {"HUAWEI Mobile", "huawei", true},
    {"abc", "", true},
    {"", "", true},
    {"", "a", false},
    {"ab", "abc", false},
    {"modem", "moDEM", true},
    {"mode", "modem", false},
    {"x[y", "X{Y", false},  // '[' and '{' lie 32 apart like a case pair
    {"caf\xC3\x89", "CAF\xC3\xA9", false},
    {"caf\xC3\x89", "CAF\xC3\x89", true},
};

TEST(AsciiTest, ContainsNoCaseFoldsOnlyAsciiLetters) {
  for (const ContainsCase& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.sought);
    EXPECT_EQ(ContainsNoCase(c.text, std::strlen(c.text), c.sought, std::strlen(c.sought)), c.contained);
    // The same text in wide characters, each byte one character.
    std::wstring text(c.text, c.text + std::strlen(c.text));
    std::wstring sought(c.sought, c.sought + std::strlen(c.sought));
    EXPECT_EQ(ContainsNoCase(text.data(), text.size(), sought.data(), sought.size()), c.contained);
  }
  // Past the given length nothing counts, terminator or not.
  EXPECT_FALSE(ContainsNoCase("ab modem", 5, "modem", 5));
  EXPECT_EQ(FoldAscii(L'\x00C9'), L'\x00C9');
  EXPECT_EQ(FoldAscii(L'Q'), L'q');
}

}  // namespace
}  // namespace wanmeter::platform
