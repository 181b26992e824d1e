// The library's entry routine on ELF systems: attach at load, detach at unload. A load cannot
// fail here, so a library whose named objects cannot be opened stays loaded, inert.
#include "platform/module_entry.h"

namespace {

[[gnu::constructor]] void onLoad() { zemcom::platform::attachLibrary(true); }

[[gnu::destructor]] void onUnload() { zemcom::platform::detachLibrary(); }

}  // namespace
