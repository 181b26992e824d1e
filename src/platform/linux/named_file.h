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

// What an open does with the object's file while it has it to itself (under the creation lock),
// called with the descriptor, whether the object is new (nobody held it: whatever the file
// holds is an earlier generation's) and the file's size; false refuses the object. A callable
// reference that does not own or allocate.
class FileContents {
 public:
  template <typename F>
  explicit FileContents(F& f)
      : object_(&f), call_([](void* o, int fd, bool isNew, std::size_t fileSize) {
          return (*static_cast<F*>(o))(fd, isNew, fileSize);
        }) {}
  bool operator()(int fd, bool isNew, std::size_t fileSize) const {
    return call_(object_, fd, isNew, fileSize);
  }

 private:
  void* object_;
  bool (*call_)(void*, int, bool, std::size_t);
};

// Opens `name` as openNamedFile does, with the same checks and the same lifetime, but leaves
// the file's contents to `contents`. The descriptor that holds the shared lock goes to
// `heldFd`; on failure nothing of this function's stays open (what `contents` made is its own).
[[nodiscard]] bool holdNamedFile(const NativeNamespace& ns, std::string_view name,
                                 const FileContents& contents, int& heldFd, bool& isNew);

// Unmaps and closes; the lock goes with the descriptor.
void closeNamedFile(int fd, void* address, std::size_t size);

}  // namespace zemcom::platform::linux_os
