// Top-level windows by title, on a system without a window system of ours. A process that
// shows a window announces its title by holding a shared lock on a per-title object in the
// user's objects directory; the kernel drops the lock when the process ends, so a crashed
// companion has no window. Finding a window is the probe for a held object that every named
// object uses, with the same checks on the directory and the file.
#include <cstdint>
#include <new>
#include <string>

#include "named_file.h"
#include "platform.h"
#include "system_services.h"

namespace zemcom::platform {
namespace {

// The object of a title: "window-" and the title's UTF-16 units in hex, so that any title,
// "/" and "." included, gives a plain file name of its own.
std::optional<std::string> objectNameOf(std::u16string_view title) {
  if (title.empty() || title.size() > WindowAnnouncement::kMaxTitleUnits) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "window-";
  for (const char16_t unit : title) {
    for (int shift = 12; shift >= 0; shift -= 4) name.push_back(kHex[(unit >> shift) & 0xF]);
  }
  return name;
}

// Holders keep a lock on the object; nothing is stored in it.
constexpr std::size_t kObjectSize = sizeof(std::uint64_t);

}  // namespace

struct WindowAnnouncement::Held {
  posix::OpenedFile file;
  ~Held() { posix::closeNamedFile(file.fd, file.address, kObjectSize); }
};

bool windowExists(std::u16string_view title) {
  const auto name = objectNameOf(title);
  if (!name) return false;
  const auto ns = ObjectNamespace::openDefault();
  return ns && ns->objectExists(*name);
}

std::optional<WindowAnnouncement> WindowAnnouncement::announce(std::u16string_view title) {
  const auto name = objectNameOf(title);
  if (!name) return std::nullopt;
  const auto ns = ObjectNamespace::openDefault();
  if (!ns) return std::nullopt;
  std::unique_ptr<Held> held(new (std::nothrow) Held{});
  if (!held) return std::nullopt;
  auto nothingToInitialise = [](void*) {};
  if (!posix::openNamedFile(ns->native(), *name, kObjectSize, nothingToInitialise, held->file)) {
    return std::nullopt;
  }
  return WindowAnnouncement(std::move(held));
}

WindowAnnouncement::WindowAnnouncement(std::unique_ptr<Held> held) : held_(std::move(held)) {}
WindowAnnouncement::WindowAnnouncement(WindowAnnouncement&&) noexcept = default;
WindowAnnouncement& WindowAnnouncement::operator=(WindowAnnouncement&&) noexcept = default;
WindowAnnouncement::~WindowAnnouncement() = default;

}  // namespace zemcom::platform
