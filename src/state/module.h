// The process's one instance. It is made at load and let go of at unload
// (platform/module_entry.h, defined in module.cpp).
#pragma once

#include "state/instance.h"

namespace zemcom::module {

// The process's instance, live or inert; null only when none could be built.
[[nodiscard]] Instance* processInstance();

}  // namespace zemcom::module
