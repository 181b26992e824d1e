// Plain members of the Win32 handles. Every named object is a kernel object in the session's
// default namespace, under exactly its own name, so that any peer that opens the same names
// through the Win32 API meets this library. The handles are kept as void* here (what HANDLE
// is) so that this header, which the portable layer includes, needs no system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/creation_wait_budget.h"

namespace zemcom::platform {

// A started program under watch: its process handle, kept only for the watch.
struct NativeStarted {
  void* process = nullptr;
  std::uint32_t processId = 0;
};

// Named objects live in the session's default namespace; there is nothing to hold open, only
// what the opens through it may still wait for the library's creation lock.
struct NativeNamespace {
  CreationWaitBudget creationWaits;
};

// The library's creation mutex: the handle the attempts opened, and whether one took it.
struct NativeCreationLock {
  void* mutex = nullptr;
  bool held = false;
};

struct NativeMapping {
  void* handle = nullptr;  // the file mapping; keeps the block alive while held
  void* address = nullptr;
  std::size_t size = 0;
};

struct NativeEvent {
  void* handle = nullptr;
};

struct NativeMutex {
  void* handle = nullptr;
};

// A process is never copied by fork() here: its id never changes.
struct NativeProcessIdCell {
  std::uint32_t id = 0;
};

}  // namespace zemcom::platform
