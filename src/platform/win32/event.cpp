// Named auto-reset event: a kernel event. SetEvent releases one waiter or stays signalled for
// the next wait; creating it by name keeps an existing event's state.
#include <utility>

#include "monotonic_deadline.h"
#include "object_name.h"
#include "platform/platform.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {

std::optional<Event> Event::open(const ObjectNamespace& /*ns*/, std::string_view name) {
  const std::wstring wide = win32::objectName(name);
  if (wide.empty()) return std::nullopt;
  // Auto-reset, initially non-signalled. A name held by an object of another type fails here.
  HANDLE handle = ::CreateEventW(nullptr, FALSE, FALSE, wide.c_str());
  if (!win32::UniqueHandle::isValid(handle)) return std::nullopt;
  return Event(NativeEvent{handle});
}

std::optional<Event> Event::openPrivate() {
  HANDLE handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!win32::UniqueHandle::isValid(handle)) return std::nullopt;
  return Event(NativeEvent{handle});
}

Event::Event(Event&& other) noexcept : native_(std::exchange(other.native_, NativeEvent{})) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    win32::closeHandle(native_.handle);
    native_ = std::exchange(other.native_, NativeEvent{});
  }
  return *this;
}

Event::~Event() { win32::closeHandle(native_.handle); }

void Event::set() { ::SetEvent(native_.handle); }

void Event::reset() { ::ResetEvent(native_.handle); }

WaitResult Event::wait(Milliseconds timeout) {
  const win32::Deadline deadline(timeout);
  for (;;) {
    switch (::WaitForSingleObject(native_.handle, deadline.remainingMilliseconds())) {
      case WAIT_OBJECT_0:
        return WaitResult::signalled;
      case WAIT_TIMEOUT:
        // The system's timer may end a wait a tick early; wait again for what remains.
        if (deadline.reached()) return WaitResult::timeout;
        break;
      default:
        // The wait failed: wait out the time rather than let a caller that repeats timed waits
        // spin, and report a time-out, never a signal.
        deadline.sleepUntil();
        return WaitResult::timeout;
    }
  }
}

}  // namespace zemcom::platform
