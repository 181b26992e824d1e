// Named mappings: the portable front over the backend's operations (backend.h).
#include "platform/backend.h"
#include "platform/platform.h"

namespace zemcom::platform {

std::optional<SharedMapping> SharedMapping::open(const ObjectNamespace& ns, std::string_view name,
                                                 std::size_t size, InitialiseFn initialise) {
  auto opened = backend::openMapping(ns, name, size, initialise);
  if (!opened) return std::nullopt;
  return SharedMapping(opened->native, opened->isNew);
}

std::optional<SharedMapping> SharedMapping::openFixedSize(const ObjectNamespace& ns,
                                                          std::string_view name, std::size_t size,
                                                          InitialiseFn initialise) {
  auto opened = backend::openFixedSizeMapping(ns, name, size, initialise);
  if (!opened) return std::nullopt;
  return SharedMapping(opened->native, opened->isNew);
}

std::optional<SharedMapping> SharedMapping::openExistingReadOnly(const ObjectNamespace& ns,
                                                                 std::string_view name,
                                                                 std::size_t size) {
  auto native = backend::openMappingReadOnly(ns, name, size);
  if (!native) return std::nullopt;
  return SharedMapping(*native, false);
}

}  // namespace zemcom::platform
