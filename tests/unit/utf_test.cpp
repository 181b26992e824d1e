// The one UTF-8 / UTF-16 codec of the library and the tools: every code point goes both ways
// unchanged; the strict conversions refuse what is no valid text, and the one for display
// shows it as U+FFFD.
#include <gtest/gtest.h>

#include <string>

#include "unicode/utf.h"

namespace zemcom::unicode {
namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(UtfTest, EveryCodePointGoesThroughBothEncodingsUnchanged) {
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (isSurrogate(c)) continue;
    std::u16string utf16;
    appendUtf16(c, utf16);
    const auto utf8 = utf8FromUtf16(utf16);
    ASSERT_TRUE(utf8) << std::hex << static_cast<unsigned>(c);
    std::string expected;
    appendUtf8(c, expected);
    ASSERT_EQ(*utf8, expected) << std::hex << static_cast<unsigned>(c);
    std::size_t at = 0;
    ASSERT_EQ(decodeUtf8(*utf8, at), c) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(at, utf8->size());
    ASSERT_EQ(utf8FromUtf16Replacing(utf16.data(), utf16.size()), expected)
        << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UtfTest, Utf8DecodingRefusesEveryIllFormedSequenceAndStaysPut) {
  const char* cases[] = {
      "\x80",              // a continuation byte without a lead
      "\xC2",              // cut short
      "\xE2\x82",          // cut short
      "\xC0\xAF",          // "/" in two bytes
      "\xE0\x80\xAF",      // "/" in three bytes
      "\xF0\x80\x80\xAF",  // "/" in four bytes
      "\xED\xA0\x80",      // a high surrogate
      "\xED\xBF\xBF",      // a low surrogate
      "\xF4\x90\x80\x80",  // U+110000
      "\xF8\x88\x80\x80",  // a five-byte lead
      "\xFF",              // no lead at all
      "\xC3\x28",          // a lead followed by no continuation
  };
  for (const char* bytes : cases) {
    std::size_t at = 0;
    EXPECT_FALSE(decodeUtf8(bytes, at)) << testing::PrintToString(std::string(bytes));
    EXPECT_EQ(at, 0U);
  }
}

TEST(UtfTest, StrictConversionRefusesWhatNoValidTextHoldsAndDisplayReplacesIt) {
  struct Case {
    const char* what;
    std::u16string text;
    const char* shown;  // utf8FromUtf16Replacing over the whole text
  };
  const Case cases[] = {
      {"a lone low surrogate",
       u"a\xDC00"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD"},
      {"a high surrogate before a plain unit",
       u"\xD83D"
       u"x",
       "\xEF\xBF\xBDx"},
      {"two high surrogates", u"\xD83D\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(utf8FromUtf16(c.text));
    EXPECT_EQ(utf8FromUtf16Replacing(c.text.data(), c.text.size()), c.shown);
  }
  const std::u16string withZero(u"a\0b", 3);
  EXPECT_FALSE(utf8FromUtf16(withZero)) << "a 0 unit names nothing on a file system";
  EXPECT_EQ(utf8FromUtf16Replacing(withZero.data(), withZero.size()), "a")
      << "for display, the text ends at its 0 unit";
  const char16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(utf8FromUtf16Replacing(pair, 1), "\xEF\xBF\xBD") << "a pair cut by the capacity";
  EXPECT_EQ(utf8FromUtf16(u""), "");
}

}  // namespace
}  // namespace zemcom::unicode
