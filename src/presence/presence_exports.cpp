// The companion's side of window presence, as C functions over the platform's WindowPresence.
#include <zemcom/zemcom_presence.h>

#include <new>
#include <optional>
#include <string_view>

#include "platform/launch_primitives.h"

struct ZemWindowPresence {
  zemcom::platform::WindowPresence announcement;
};

extern "C" {

ZEM_API ZemWindowPresence* ZEM_CALL zem_announce_window(const ZemUnit* title) {
  if (title == nullptr) return nullptr;
  // Reads no further than one unit past the longest title.
  constexpr std::size_t kLimit = zemcom::platform::WindowPresence::kMaxTitleUnits + 1;
  std::size_t length = 0;
  while (length < kLimit && title[length] != 0) ++length;
  try {
    auto announcement =
        zemcom::platform::WindowPresence::announce(std::u16string_view(title, length));
    if (!announcement) return nullptr;
    return new (std::nothrow) ZemWindowPresence{std::move(*announcement)};
  } catch (...) {
    return nullptr;  // out of memory: no announcement, and no exception into C
  }
}

ZEM_API void ZEM_CALL zem_withdraw_window(ZemWindowPresence* presence) { delete presence; }

}  // extern "C"
