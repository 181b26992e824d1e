/*
 * Places an object's state directly behind a fixed header, in a named file or in an anonymous
 * private mapping, and converts between the two addresses. Callers get the state's address alone;
 * the start of the mapping is worked out from it again on closing, so opening and closing must be
 * given the same format. The header is written before the caller's initialiser runs, and a named
 * file's header is compared after the open, before its state is handed out.
 */
#include "object_memory.h"

#include <sys/mman.h>

#include <cerrno>

#include "named_file.h"
#include "sanitizer_sync.h"

namespace zemcom::platform::linux_os {
namespace {

std::size_t fileSize(const ObjectFormat& format) {
  return kObjectFileHeaderSize + format.stateSize;
}

void* stateOf(void* file) { return static_cast<unsigned char*>(file) + kObjectFileHeaderSize; }

// Undoes stateOf, so it takes only an address that stateOf gave.
void* fileOf(void* state) { return static_cast<unsigned char*>(state) - kObjectFileHeaderSize; }

void writeHeader(void* file, const ObjectFormat& format) {
  auto* header = static_cast<ObjectFileHeader*>(file);
  header->magic = format.magic;
  header->version = format.version;
  header->stateSize = static_cast<std::uint32_t>(format.stateSize);
  header->headerSize = static_cast<std::uint32_t>(kObjectFileHeaderSize);
}

bool headerFits(const ObjectFileHeader& header, const ObjectFormat& format) {
  return header.magic == format.magic && header.version == format.version &&
         header.stateSize == format.stateSize && header.headerSize == kObjectFileHeaderSize;
}

}  // namespace

std::optional<ObjectMemory> openObjectMemory(const NativeNamespace& ns, std::string_view name,
                                             const ObjectFormat& format, InitialiseFn initialise,
                                             ReasonText& why) {
  auto initialiseFile = [&](void* file) {
    writeHeader(file, format);
    initialise(stateOf(file));
  };
  OpenedFile file;
  if (!openNamedFile(ns, name, fileSize(format), InitialiseFn(initialiseFile), file, why)) {
    return std::nullopt;
  }
  // The header was written under the creation lock by the open that made the object, before
  // any other process could see it, and never changes: this open, made under the same lock
  // later, reads it as written.
  const auto& header = *static_cast<const ObjectFileHeader*>(file.address);
  if (!headerFits(header, format)) {
    why.append(ns.path).append("/").append(name).append(" holds another format (magic ");
    why.appendHex(header.magic).append(", version ").appendNumber(header.version);
    why.append("), not this library's");
    // `header` refers into the mapping given up here, so the reason is composed first.
    closeNamedFile(file.fd, file.address, fileSize(format));
    return std::nullopt;
  }
  return ObjectMemory{file.fd, stateOf(file.address), sanitizerKeyFor(file.fd)};
}

std::optional<ObjectMemory> openPrivateMemory(const ObjectFormat& format, InitialiseFn initialise) {
  void* memory =
      ::mmap(nullptr, fileSize(format), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return std::nullopt;
  writeHeader(memory, format);
  initialise(stateOf(memory));
  // Without a descriptor to derive a key from, the mapping's own address serves, which no other
  // live mapping of the process shares.
  return ObjectMemory{-1, stateOf(memory), memory};
}

void closeObjectMemory(int fd, void* state, const ObjectFormat& format) {
  // A null state is passed on as null, not as an address 64 bytes before it.
  closeNamedFile(fd, state != nullptr ? fileOf(state) : nullptr, fileSize(format));
}

}  // namespace zemcom::platform::linux_os
