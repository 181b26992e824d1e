/*
 * Takes a namespace's creation lock through repeated backend attempts and releases it at scope
 * end.
 */
#include "platform/creation_lock.h"

#include "platform/backend.h"

namespace zemcom::platform {

// native_ must stay declared before held_, whose initialiser already writes into it.
CreationLock::CreationLock(const NativeNamespace& ns)
    : held_(acquireCreationLock(ns.creationWaits,
                                [&] { return backend::tryCreationLock(ns, native_); })) {}

// Runs even when held_ is false, as failed attempts may leave something in native_.
CreationLock::~CreationLock() { backend::releaseCreationLock(native_); }

}  // namespace zemcom::platform
