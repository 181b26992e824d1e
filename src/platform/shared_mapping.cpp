// Named mappings: the portable front over the backend's operations (backend.h).
#include "platform/backend.h"
#include "platform/platform.h"

namespace zemcom::platform {

// The backend writes its reason into `why`, which is handed on only when no mapping came back. On
// success the caller also learns through isNew what the backend reported about the mapping being
// new.
Opening<SharedMapping> SharedMapping::open(const ObjectNamespace& ns, std::string_view name,
                                           std::size_t size, InitialiseFn initialise) {
  ReasonText why;
  auto opened = backend::openMapping(ns, name, size, initialise, why);
  if (!opened) return Opening<SharedMapping>::failed(why);
  return Opening<SharedMapping>::opened(SharedMapping(opened->native, opened->isNew));
}

// Same path as open(), with the same arguments and results; only the backend operation differs.
Opening<SharedMapping> SharedMapping::openFixedSize(const ObjectNamespace& ns,
                                                    std::string_view name, std::size_t size,
                                                    InitialiseFn initialise) {
  ReasonText why;
  auto opened = backend::openFixedSizeMapping(ns, name, size, initialise, why);
  if (!opened) return Opening<SharedMapping>::failed(why);
  return Opening<SharedMapping>::opened(SharedMapping(opened->native, opened->isNew));
}

// Takes no initialiser, and the backend returns the bare native mapping without an isNew flag.
Opening<SharedMapping> SharedMapping::openExistingReadOnly(const ObjectNamespace& ns,
                                                           std::string_view name,
                                                           std::size_t size) {
  ReasonText why;
  auto native = backend::openMappingReadOnly(ns, name, size, why);
  if (!native) return Opening<SharedMapping>::failed(why);
  // The flag is fixed to false because a mapping opened this way must have existed before the
  // call.
  return Opening<SharedMapping>::opened(SharedMapping(*native, false));
}

}  // namespace zemcom::platform
