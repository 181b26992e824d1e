#include "object_memory.h"

#include <sys/mman.h>

#include "named_file.h"
#include "sanitizer_sync.h"

namespace zemcom::platform::linux_os {

std::optional<ObjectMemory> openObjectMemory(const NativeNamespace& ns, std::string_view name,
                                             std::size_t size, InitialiseFn initialise,
                                             ReasonText& why) {
  OpenedFile file;
  if (!openNamedFile(ns, name, size, initialise, file, why)) return std::nullopt;
  return ObjectMemory{file.fd, file.address, sanitizerKeyFor(file.fd)};
}

std::optional<ObjectMemory> openPrivateMemory(std::size_t size, InitialiseFn initialise) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return std::nullopt;
  initialise(memory);
  return ObjectMemory{-1, memory, memory};
}

}  // namespace zemcom::platform::linux_os
