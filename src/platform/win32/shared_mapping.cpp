// Named mapping backed by the paging file. The kernel keeps it while any process holds a handle
// and hands out a new one zero-filled; whether this open created it comes from
// ERROR_ALREADY_EXISTS right after CreateFileMappingW.
#include <utility>

#include "object_name.h"
#include "open_failure.h"
#include "platform/backend.h"
#include "platform/creation_lock.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {
namespace {

// A mapping of this name that someone else created smaller than ours would let a view end
// before the block does; such a mapping is refused.
bool viewCovers(const void* address, std::size_t size) {
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(address, &region, sizeof region) != sizeof region) return false;
  return region.RegionSize >= size;
}

// A view of `mapping` (FILE_MAP_WRITE or FILE_MAP_READ) that covers the object's `size` bytes;
// nothing, and why, otherwise.
void* viewOf(void* mapping, DWORD access, std::string_view name, std::size_t size,
             ReasonText& why) {
  void* address = ::MapViewOfFile(mapping, access, 0, 0, 0);
  if (address == nullptr) {
    win32::appendOpenFailure(name, "cannot be mapped", ::GetLastError(), why);
    return nullptr;
  }
  if (!viewCovers(address, size)) {
    ::UnmapViewOfFile(address);
    why.append("the mapping \"").append(name).append("\" is smaller than the object's ");
    why.appendNumber(size).append(" bytes");
    return nullptr;
  }
  return address;
}

// Runs `open` with the mapping's wide name under the library's creation lock, so that a
// mapping being created right now is seen only once its start values are in; nothing, and why,
// for a name the system cannot take or a lock that could not be had in time.
template <typename Open>
auto underCreationLock(const ObjectNamespace& ns, std::string_view name, std::size_t size,
                       ReasonText& why, Open open) -> decltype(open(std::wstring{})) {
  const std::wstring wide = win32::objectName(name);
  if (wide.empty() || size == 0) {
    win32::appendUnnamable(name, why);
    return std::nullopt;
  }
  CreationLock creation(ns.native());
  if (!creation.held()) {
    win32::appendCreationLockBusy(why);
    return std::nullopt;
  }
  return open(wide);
}

}  // namespace

void backend::closeMapping(NativeMapping& native) noexcept {
  if (native.address != nullptr) ::UnmapViewOfFile(std::exchange(native.address, nullptr));
  win32::closeHandle(native.handle);
}

// Windows ends every other thread of a process before it unloads the libraries of a process
// that ends, so no thread can meet the view afterwards; the view goes as it does on close.
void backend::retireMapping(NativeMapping& native) noexcept { closeMapping(native); }

std::optional<backend::OpenedMapping> backend::openMapping(const ObjectNamespace& ns,
                                                           std::string_view name, std::size_t size,
                                                           InitialiseFn initialise,
                                                           ReasonText& why) {
  // Created, mapped and initialised under the creation lock: a process that opens the
  // mapping after us waits until the start values are in.
  return underCreationLock(
      ns, name, size, why, [&](const std::wstring& wide) -> std::optional<OpenedMapping> {
        win32::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                                         PAGE_READWRITE, 0,
                                                         static_cast<DWORD>(size), wide.c_str()));
        if (!mapping) {
          win32::appendOpenFailure(name, "cannot be created or opened", ::GetLastError(), why);
          return std::nullopt;
        }
        const bool isNew = ::GetLastError() != ERROR_ALREADY_EXISTS;
        void* address = viewOf(mapping.get(), FILE_MAP_WRITE, name, size, why);
        if (address == nullptr) return std::nullopt;
        // A new mapping comes zero-filled from the kernel.
        if (isNew) initialise(address);
        return OpenedMapping{NativeMapping{mapping.release(), address, size}, isNew};
      });
}

// A kernel mapping keeps its size for as long as it exists: nobody can shrink it.
std::optional<backend::OpenedMapping> backend::openFixedSizeMapping(const ObjectNamespace& ns,
                                                                    std::string_view name,
                                                                    std::size_t size,
                                                                    InitialiseFn initialise,
                                                                    ReasonText& why) {
  return openMapping(ns, name, size, initialise, why);
}

std::optional<NativeMapping> backend::openMappingReadOnly(const ObjectNamespace& ns,
                                                          std::string_view name, std::size_t size,
                                                          ReasonText& why) {
  // Unlike on Linux, the handle held here keeps the mapping alive: a reader should copy what
  // it needs and let go.
  return underCreationLock(
      ns, name, size, why, [&](const std::wstring& wide) -> std::optional<NativeMapping> {
        win32::UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str()));
        if (!mapping) {
          win32::appendOpenFailure(name, "cannot be opened", ::GetLastError(), why);
          return std::nullopt;
        }
        void* address = viewOf(mapping.get(), FILE_MAP_READ, name, size, why);
        if (address == nullptr) return std::nullopt;
        return NativeMapping{mapping.release(), address, size};
      });
}

}  // namespace zemcom::platform
