// Splitting a tapped item's text into the seven slots of ClickDetails.
#include <gtest/gtest.h>

#include <string>

#include "exchange/click_details.h"

namespace zemcom {
namespace {

ClickRecord recordWith(const std::u16string& text) {
  ClickRecord record{};
  record.clickCode = 7;
  text.copy(record.clickText, std::min<std::size_t>(text.size(), ZEM_TEXT_UNITS));
  return record;
}

std::u16string str(const ZemString& s) {
  std::size_t n = 0;
  while (n < ZEM_TEXT_UNITS && s.text[n] != 0) ++n;
  return std::u16string(s.text, n);
}

struct Case {
  const char* name;
  std::u16string text;
  // text1 .. text7 in record order
  std::u16string slots[7];
};

class ClickDetailsTest : public testing::TestWithParam<Case> {};

TEST_P(ClickDetailsTest, SplitsIntoTheSlotOrder) {
  const Case& c = GetParam();
  const ClickDetails details = click::splitClickDetails(recordWith(c.text));
  EXPECT_EQ(details.leadingWord, 0U);
  const ZemString* got[7] = {&details.text1, &details.text2, &details.text3, &details.text4,
                             &details.text5, &details.text6, &details.text7};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(str(*got[i]), c.slots[i]) << "text" << (i + 1);
    for (std::size_t u = c.slots[i].size(); u < ZEM_TEXT_UNITS; ++u) {
      ASSERT_EQ(got[i]->text[u], 0) << "text" << (i + 1) << " unit " << u;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClickDetailsTest,
    testing::Values(
        Case{"AllClosed", u"a#b#c#d#e#f#g#", {u"c", u"a", u"e", u"b", u"f", u"g", u"d"}},
        Case{"EighthFieldIgnored", u"1#2#3#4#5#6#7#8#", {u"3", u"1", u"5", u"2", u"6", u"7", u"4"}},
        Case{"MapPosition", u"#######", {}},
        Case{"EmptyFieldsFirst", u"##x#", {u"x", u"", u"", u"", u"", u"", u""}},
        Case{"LastFieldNotClosed", u"a#b", {u"", u"a", u"", u"", u"", u"", u""}},
        Case{"NoHash", u"abc", {}}, Case{"Empty", u"", {}},
        Case{"LongerFields",
             u"Fuel#Main St 1#Berlin#+4930#note#x#y#",
             {u"Berlin", u"Fuel", u"note", u"Main St 1", u"x", u"y", u"+4930"}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ClickDetailsLimits, TextWithoutTerminatorIsCutAt499Units) {
  // Six empty fields, then a seventh whose '#' sits in unit 500, the terminator's place: the
  // cut leaves that field open, so it is not returned.
  ClickRecord record{};
  for (std::size_t i = 0; i < ZEM_TEXT_UNITS; ++i) record.clickText[i] = i < 6 ? u'#' : u'z';
  record.clickText[ZEM_TEXT_UNITS - 1] = u'#';
  EXPECT_EQ(str(click::splitClickDetails(record).text6), u"");

  // One unit earlier the field is closed and comes back whole: 492 units.
  record.clickText[ZEM_TEXT_UNITS - 1] = u'z';
  record.clickText[ZEM_TEXT_UNITS - 2] = u'#';
  EXPECT_EQ(str(click::splitClickDetails(record).text6), std::u16string(492, u'z'));
}

}  // namespace
}  // namespace zemcom
