#include <new>

#include "platform/platform.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {
namespace {

struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

DWORD WINAPI runThread(LPVOID raw) {
  const ThreadStart copy = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  return copy.entry(copy.argument);
}

}  // namespace

bool startDetachedThread(ThreadEntry entry, void* argument) {
  // The start record lives on the heap only until the new thread has copied it.
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return false;
  // Nobody joins the thread: its handle is closed at once and the thread runs on.
  win32::UniqueHandle thread(::CreateThread(nullptr, 0, runThread, start, 0, nullptr));
  if (!thread) {
    delete start;
    return false;
  }
  return true;
}

}  // namespace zemcom::platform
