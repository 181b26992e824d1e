#include "shared/module.h"

namespace zemcom::module {
namespace {

// The one process-wide object of the library. Never deleted: its events must stay open until
// the process ends, also after an unload.
Instance* instance = nullptr;

}  // namespace

bool attachProcess() {
  if (instance == nullptr) instance = Instance::attach().release();
  return instance != nullptr;
}

void detachProcess() {
  if (instance != nullptr) instance->detach();
}

Instance* processInstance() {
  return instance != nullptr && instance->attached() ? instance : nullptr;
}

}  // namespace zemcom::module
