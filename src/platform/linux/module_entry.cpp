// The library's entry routine on ELF systems: attach at load, detach at unload. A load cannot
// fail here, so a library whose named objects cannot be opened stays loaded, inert.
#include "state/module.h"

namespace {

[[gnu::constructor]] void onLoad() { zemcom::module::attachProcess(true); }

[[gnu::destructor]] void onUnload() { zemcom::module::detachProcess(); }

}  // namespace
