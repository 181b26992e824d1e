// Load and unload of the library in a process, and the process's one instance.
#pragma once

#include "state/instance.h"

namespace zemcom::module {

// At load: creates the process's instance over the named objects; true when it is live. When
// they cannot be opened, `inertWhenRefused` decides: an inert instance (the library stays
// loaded and behaves as if its peer never came), or none (the platform fails the load).
bool attachProcess(bool inertWhenRefused);

// At unload: lets go of the block. The instance itself, with its list lock and its four
// events, stays until the process ends.
void detachProcess();

// The process's instance, live or inert; null only when none could be built.
[[nodiscard]] Instance* processInstance();

}  // namespace zemcom::module
