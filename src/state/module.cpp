#include "state/module.h"

#include <cstddef>

#include "platform/module_entry.h"

namespace zemcom {
namespace {

// The one process-wide object of the library, built in storage of its own so that a load
// needs no heap for it. Never destroyed: its events and list lock stay open until the process
// ends, also after an unload.
alignas(Instance) std::byte storage[sizeof(Instance)];
Instance* instance = nullptr;

}  // namespace

bool platform::attachLibrary(bool inertWhenRefused) {
  if (instance == nullptr) instance = Instance::createForProcess(storage, inertWhenRefused);
  return instance != nullptr && !instance->inert();
}

void platform::detachLibrary() {
  if (instance != nullptr) instance->detach();
}

Instance* module::processInstance() { return instance; }

}  // namespace zemcom
