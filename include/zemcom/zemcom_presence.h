/*
 * zemcom presence: how a companion makes its top-level window known. The host's library
 * starts no companion while a window titled "Tarvex", "Kelvo" or "Sorvane" exists. On Linux,
 * where there is no window system that the library can search, the title is announced to
 * processes of the same user; on Windows the announcement is a real, hidden top-level window
 * with that title (served by a thread of its own), which FindWindowW finds. A companion that
 * shows its own window with one of the titles needs no announcement on Windows.
 *
 * A title stays announced until it is withdrawn, or until the announcing process ends in any
 * way, a crash included. These two functions are not among the library's 44 entry points: they
 * come in a shared library of their own, which a companion links besides the library: on Linux
 * libzemcom_presence.so (-lzemcom_presence, pkg-config zemcom_presence, or the CMake target
 * zemcom::zemcom_presence of find_package(zemcom)); on Windows zemcom_presence.dll through its
 * import library. On Windows, withdraw every announcement before unloading that DLL, and
 * announce nothing from a DllMain: the window's thread has to start.
 */
#ifndef ZEMCOM_ZEMCOM_PRESENCE_H
#define ZEMCOM_ZEMCOM_PRESENCE_H

#include <zemcom/zemcom.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZemWindowPresence ZemWindowPresence;

/* Announces a window with this title (0-terminated UTF-16, 1 to 60 units). Null when it
 * cannot be announced. Any thread; blocks only for a few file system calls. */
ZEM_API ZemWindowPresence* ZEM_CALL zem_announce_window(const ZemUnit* title);

/* Withdraws the announcement and frees it. Null is accepted and does nothing. */
ZEM_API void ZEM_CALL zem_withdraw_window(ZemWindowPresence* presence);

#ifdef __cplusplus
} /* extern "C" */

namespace zemcom {

/* The announcement as an owned object: withdrawn when it is destroyed. */
class AnnouncedWindow {
 public:
  explicit AnnouncedWindow(const ZemUnit* title) : presence_(zem_announce_window(title)) {}
  AnnouncedWindow(AnnouncedWindow&& other) noexcept : presence_(other.presence_) {
    other.presence_ = nullptr;
  }
  AnnouncedWindow& operator=(AnnouncedWindow&& other) noexcept {
    if (this != &other) {
      zem_withdraw_window(presence_);
      presence_ = other.presence_;
      other.presence_ = nullptr;
    }
    return *this;
  }
  AnnouncedWindow(const AnnouncedWindow&) = delete;
  AnnouncedWindow& operator=(const AnnouncedWindow&) = delete;
  ~AnnouncedWindow() { zem_withdraw_window(presence_); }

  /* False when the announcement failed. */
  [[nodiscard]] bool announced() const { return presence_ != nullptr; }

 private:
  ZemWindowPresence* presence_;
};

}  // namespace zemcom
#endif

#endif /* ZEMCOM_ZEMCOM_PRESENCE_H */
