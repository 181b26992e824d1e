// Named objects live in the session's default namespace under their exact names. Nothing needs
// opening for it; objectExists() asks the kernel without creating anything.
#include <utility>

#include "object_name.h"
#include "platform/backend.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {

NamespaceOpening ObjectNamespace::openDefault() noexcept {
  return NamespaceOpening::opened(ObjectNamespace(NativeNamespace{}));
}

void backend::closeNamespace(NativeNamespace& /*ns*/) noexcept {}

std::string ObjectNamespace::describe() const { return "the session's default object namespace"; }

ObjectNamespace::ObjectState ObjectNamespace::objectState(std::string_view name) const {
  const std::wstring wide = win32::objectName(name);
  if (wide.empty()) return ObjectState::absent;
  // An object of any kind under this name means the name is held. OpenFileMappingW opens only
  // a mapping; for an object of another type the kernel answers ERROR_INVALID_HANDLE, and for
  // one that this user may not open ERROR_ACCESS_DENIED. Both mean "held".
  win32::UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str()));
  // A kernel object lives exactly as long as it is held: nothing is ever left over.
  if (mapping) return ObjectState::held;
  const DWORD error = ::GetLastError();
  return error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED ? ObjectState::held
                                                                       : ObjectState::absent;
}

}  // namespace zemcom::platform
