// The library's entry routine on ELF systems: attach at load, detach at unload.
#include "shared/module.h"

namespace {

[[gnu::constructor]] void onLoad() { zemcom::module::attachProcess(); }

[[gnu::destructor]] void onUnload() { zemcom::module::detachProcess(); }

}  // namespace
