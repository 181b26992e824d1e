// Plain members of the Linux handles. Every named object is a file in the user's objects
// directory: its descriptor carries a shared lock for as long as this process holds the object,
// and its memory is mapped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/creation_wait_budget.h"

namespace zemcom::platform {

// A started program under watch: the intermediate child that watches it (not yet reaped) and
// the pipe on which that child tells when the program ended.
struct NativeStarted {
  pid_t watcher = -1;
  int reportFd = -1;
  std::uint32_t processId = 0;
  bool watchOver = false;
};

struct NativeNamespace {
  NativeNamespace() = default;
  NativeNamespace(int fd, std::string folder) : directoryFd(fd), path(std::move(folder)) {}

  int directoryFd = -1;
  std::string path;
  // What the opens through it may still wait for the directory's creation lock.
  CreationWaitBudget creationWaits;
};

// The objects directory's creation lock, once taken: the descriptor that holds it.
struct NativeCreationLock {
  int lockedFd = -1;
};

struct NativeMapping {
  int fd = -1;
  void* address = nullptr;
  std::size_t size = 0;
};

struct EventWord;  // the shared state of one event (event.cpp)

struct NativeEvent {
  int fd = -1;
  EventWord* word = nullptr;
  const void* sanitizerKey = nullptr;  // ThreadSanitizer builds only (sanitizer_sync.h)
};

struct MutexState;  // the shared state of one mutex (named_mutex.cpp)

struct NativeMutex {
  int fd = -1;
  MutexState* state = nullptr;
  const void* sanitizerKey = nullptr;  // ThreadSanitizer builds only (sanitizer_sync.h)
};

// Memory of this process that a child made by fork() gets zeroed (MADV_WIPEONFORK), holding
// the process's id once it was read; null where the kernel has no such memory.
struct NativeProcessIdCell {
  std::uint32_t* word = nullptr;
};

}  // namespace zemcom::platform
