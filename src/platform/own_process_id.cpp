// This process's id for code that asks for it often: the portable front over the backend's
// memory for it (backend.h).
#include "platform/backend.h"
#include "platform/platform.h"

namespace zemcom::platform {

OwnProcessId::OwnProcessId() noexcept : native_(backend::openProcessIdCell()) {}

std::uint32_t OwnProcessId::get() noexcept { return backend::readProcessIdCell(native_.get()); }

void OwnProcessId::forgetAfterFork() noexcept { backend::forgetProcessIdCell(native_.get()); }

}  // namespace zemcom::platform
