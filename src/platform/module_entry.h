// The library's load and unload in a process, as the platform reports them. Each backend's
// entry routine (module_entry.cpp: an ELF constructor and destructor, or DllMain) calls these
// two; the library's module (state/module.cpp) defines them.
#pragma once

namespace zemcom::platform {

// At load: creates the process's instance over the named objects; true when it is live. When
// they cannot be opened, `inertWhenRefused` decides: an inert instance (the library stays
// loaded and behaves as if its peer never came), or none (the platform fails the load).
bool attachLibrary(bool inertWhenRefused);

// At unload: lets go of the block. The instance itself, with its list lock and its four
// events, stays until the process ends.
void detachLibrary();

}  // namespace zemcom::platform
