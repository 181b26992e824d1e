// Load and unload of the library in a process, and the process's one instance.
#pragma once

#include "shared/instance.h"

namespace zemcom::module {

// At load: creates the process's instance. When the named objects cannot be opened the
// library stays inert: processInstance() is null and every entry point does nothing.
bool attachProcess();

// At unload: lets go of the block and the list lock. The instance itself, with its four
// events, stays until the process ends.
void detachProcess();

// Null while the library is inert.
[[nodiscard]] Instance* processInstance();

}  // namespace zemcom::module
