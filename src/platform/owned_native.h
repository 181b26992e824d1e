// A backend's native record (native.h) owned by a portable class: moved, never copied, and let
// go of by the backend's `close` when its owner goes or takes another. A moved-from record is
// the default one, which `close` leaves alone.
#pragma once

#include <utility>

namespace zemcom::platform {

template <typename Native, void (*close)(Native&) noexcept>
class OwnedNative {
 public:
  explicit OwnedNative(Native native) noexcept : native_(std::move(native)) {}
  OwnedNative(OwnedNative&& other) noexcept : native_(std::exchange(other.native_, Native{})) {}
  OwnedNative& operator=(OwnedNative&& other) noexcept {
    if (this != &other) {
      close(native_);
      native_ = std::exchange(other.native_, Native{});
    }
    return *this;
  }
  OwnedNative(const OwnedNative&) = delete;
  OwnedNative& operator=(const OwnedNative&) = delete;
  ~OwnedNative() { close(native_); }

  [[nodiscard]] Native& get() noexcept { return native_; }
  [[nodiscard]] const Native& get() const noexcept { return native_; }

 private:
  Native native_;
};

}  // namespace zemcom::platform
