// The memory that holds an event's or a mutex's shared state: in the object's named file, or,
// for a stand-in that no other process can reach, in memory of this process alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace zemcom::platform::linux_os {

struct ObjectMemory {
  int fd = -1;  // -1 for memory of this process alone
  void* address = nullptr;
  // What ThreadSanitizer builds tie every handle of the object to (sanitizer_sync.h).
  const void* sanitizerKey = nullptr;
};

// The named object's memory (openNamedFile: initialised when this open creates it).
[[nodiscard]] std::optional<ObjectMemory> openObjectMemory(const NativeNamespace& ns,
                                                           std::string_view name, std::size_t size,
                                                           InitialiseFn initialise,
                                                           ReasonText& why);
// Zero-filled memory of this process, initialised.
[[nodiscard]] std::optional<ObjectMemory> openPrivateMemory(std::size_t size,
                                                            InitialiseFn initialise);

}  // namespace zemcom::platform::linux_os
