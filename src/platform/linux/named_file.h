// Opening a named object: a regular file of a fixed size in the objects directory, mapped
// shared, with a shared lock on it held for as long as this process holds the object.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace zemcom::platform::linux_os {

struct OpenedFile {
  int fd = -1;  // holds the shared lock; close-on-exec
  void* address = nullptr;
  bool isNew = false;
};

// Creates or opens `name`. When no process holds it, the file is emptied to `size` zero bytes
// and `initialise` runs on its memory before the object becomes visible to others (all opens
// are serialised by a lock on the directory). Refuses symlinks, non-regular files, files of
// another owner or with a wider mode than 0600, and a held object of the wrong size. On
// failure nothing stays open.
[[nodiscard]] bool openNamedFile(const NativeNamespace& ns, std::string_view name, std::size_t size,
                                 InitialiseFn initialise, OpenedFile& out);

// Unmaps and closes; the lock goes with the descriptor.
void closeNamedFile(int fd, void* address, std::size_t size);

}  // namespace zemcom::platform::linux_os
