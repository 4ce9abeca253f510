// The Linux build's one conversion between wide text and UTF-8, with the
// bytes and characters that are no valid text on their side.
#include "platform/linux/utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace wanmeter::platform::linux_backend {
namespace {

TEST(LinuxUtf8, Utf8BecomesWideTextAndBrokenBytesBecomeReplacements) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"abc", L"abc"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00FC\u20AC\U0001F600"},
      {"a\xFFz", L"a\uFFFDz"},                            // not a lead byte
      {"\xE2\x82", L"\uFFFD\uFFFD"},                      // cut short
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xE0\x80\xAE", L"\uFFFD\uFFFD\uFFFD"},            // overlong '.'
      {"\x80x", L"\uFFFDx"},                              // a stray continuation
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xC3", L"\uFFFD"},                                // cut short at the end
  };
  for (const Case& c : cases) EXPECT_EQ(c.wide, FromUtf8(c.utf8)) << c.utf8;
}

TEST(LinuxUtf8, WideTextBecomesUtf8AndWhatIsNoCharacterBecomesAReplacement) {
  struct Case {
    std::wstring wide;
    const char* utf8;
    std::wstring back;  // what FromUtf8 makes of the bytes again
  };
  const std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
  const std::wstring too_high(1, static_cast<wchar_t>(0x110000));
  const Case cases[] = {
      {L"abc", "abc", L"abc"},
      {L"\u00FC\u20AC\U0001F600", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00FC\u20AC\U0001F600"},
      {L"a" + surrogate, "a\xEF\xBF\xBD", L"a\uFFFD"},
      {too_high + L"z", "\xEF\xBF\xBDz", L"\uFFFDz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf8, ToUtf8(c.wide.c_str()));
    EXPECT_EQ(c.back, FromUtf8(c.utf8));
    // The same bytes into a buffer that holds them and the terminator
    // exactly; one byte less holds nothing.
    const std::size_t length = std::strlen(c.utf8);
    std::string buffer(length + 1, 'x');
    EXPECT_TRUE(ToUtf8(c.wide.c_str(), buffer.data(), length + 1));
    EXPECT_STREQ(buffer.c_str(), c.utf8);
    buffer.assign(length + 1, 'x');
    EXPECT_FALSE(ToUtf8(c.wide.c_str(), buffer.data(), length));
    EXPECT_EQ(buffer[0], 0);
  }
  char none = 'x';
  EXPECT_FALSE(ToUtf8(L"", &none, 0));
  EXPECT_EQ(none, 'x');
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend
