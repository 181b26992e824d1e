// The memory that holds an event's or a mutex's shared state: in the object's named file, after
// a header that says which of the library's formats the file holds, or, for a stand-in that no
// other process can reach, in memory of this process alone (laid out the same way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace zemcom::platform::linux_os {

// Which object a file holds and in which version of its layout. The size of the words differs
// between processors (they hold pthread mutexes), so it is part of the format: a process of
// another build, or of the other word size on the same machine, refuses the file.
struct ObjectFormat {
  std::uint32_t magic = 0;
  std::uint32_t version = 0;
  std::size_t stateSize = 0;  // the words after the header
};

// What lies before the words in the file: written once, by the open that creates the object,
// under the creation lock, and checked by every later open. 64 bytes, so that the words keep
// the cache-line alignment they have at the start of a page. A change to the header, or to the
// words of any object, is a change of format: the object's version goes up.
struct ObjectFileHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t stateSize;
  std::uint32_t headerSize;
  std::uint8_t reserved[48];
};
static_assert(sizeof(ObjectFileHeader) == 64);
inline constexpr std::size_t kObjectFileHeaderSize = sizeof(ObjectFileHeader);

struct ObjectMemory {
  int fd = -1;            // -1 for memory of this process alone
  void* state = nullptr;  // the words, after the header
  // What ThreadSanitizer builds tie every handle of the object to (sanitizer_sync.h).
  const void* sanitizerKey = nullptr;
};

// The named object's memory (openNamedFile: initialised when this open creates it). A file of
// another format, or of another size, is refused with its reason and never used.
[[nodiscard]] std::optional<ObjectMemory> openObjectMemory(const NativeNamespace& ns,
                                                           std::string_view name,
                                                           const ObjectFormat& format,
                                                           InitialiseFn initialise,
                                                           ReasonText& why);
// Zero-filled memory of this process, initialised.
[[nodiscard]] std::optional<ObjectMemory> openPrivateMemory(const ObjectFormat& format,
                                                            InitialiseFn initialise);
// Lets go of either kind, given the words' address.
void closeObjectMemory(int fd, void* state, const ObjectFormat& format);

}  // namespace zemcom::platform::linux_os
