// Window titles: which titles may be announced and looked for, on every platform; the
// announcing and finding are the backend's (window_presence.cpp there).
#include "platform/backend.h"
#include "platform/launch_primitives.h"

namespace zemcom::platform {
namespace {

bool isAnnounceable(std::u16string_view title) {
  return !title.empty() && title.size() <= WindowPresence::kMaxTitleUnits;
}

}  // namespace

bool windowExists(std::u16string_view title) {
  return isAnnounceable(title) && backend::windowExists(title);
}

std::optional<WindowPresence> WindowPresence::announce(std::u16string_view title) {
  if (!isAnnounceable(title)) return std::nullopt;
  auto held = backend::announceWindow(title);
  if (!held) return std::nullopt;
  return WindowPresence(std::move(held));
}

}  // namespace zemcom::platform
