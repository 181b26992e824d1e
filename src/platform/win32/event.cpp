// Named auto-reset event: a kernel event. SetEvent releases one waiter or stays signalled for
// the next wait; creating it by name keeps an existing event's state.
#include "object_name.h"
#include "open_failure.h"
#include "platform/backend.h"
#include "unique_handle.h"
#include "wait_milliseconds.h"
#include "windows_api.h"

namespace zemcom::platform {

std::optional<NativeEvent> backend::openEvent(const ObjectNamespace& /*ns*/, std::string_view name,
                                              ReasonText& why) {
  const std::wstring wide = win32::objectName(name);
  if (wide.empty()) {
    win32::appendUnnamable(name, why);
    return std::nullopt;
  }
  // Auto-reset, initially non-signalled. A name held by an object of another type fails here.
  HANDLE handle = ::CreateEventW(nullptr, FALSE, FALSE, wide.c_str());
  if (!win32::UniqueHandle::isValid(handle)) {
    win32::appendOpenFailure(name, "cannot be created or opened", ::GetLastError(), why);
    return std::nullopt;
  }
  return NativeEvent{handle};
}

std::optional<NativeEvent> backend::openPrivateEvent() {
  HANDLE handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!win32::UniqueHandle::isValid(handle)) return std::nullopt;
  return NativeEvent{handle};
}

void backend::closeEvent(NativeEvent& event) noexcept { win32::closeHandle(event.handle); }

void backend::setEvent(NativeEvent& event) { ::SetEvent(event.handle); }

void backend::resetEvent(NativeEvent& event) { ::ResetEvent(event.handle); }

bool backend::takeSignal(NativeEvent& event) {
  return ::WaitForSingleObject(event.handle, 0) == WAIT_OBJECT_0;
}

// The system's timer may end a wait a tick early; the caller waits again for what remains.
Attempt backend::waitForSignal(NativeEvent& event, const Deadline& deadline) {
  return win32::attemptOf(::WaitForSingleObject(event.handle, win32::waitMilliseconds(deadline)));
}

}  // namespace zemcom::platform
