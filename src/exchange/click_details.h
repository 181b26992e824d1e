// Splits the text of a tapped item into its seven '#'-closed fields. Pure: reads only the
// caller's record, and nothing past its 500 units.
#pragma once

#include <zemcom/zemcom.h>

namespace zemcom::click {

// Token k is the text before the k-th '#' (after the previous one); a field not closed by '#'
// is never returned, and once no '#' is left every further token is empty. The tokens go to
// the slots text2, text4, text1, text7, text3, text5, text6, in that order. A text without a
// 0 unit among its first 499 units is cut there. leadingWord is 0.
[[nodiscard]] ClickDetails splitClickDetails(const ClickRecord& record);

}  // namespace zemcom::click
