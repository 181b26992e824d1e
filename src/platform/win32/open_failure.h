// Why a named kernel object could not be created or opened, said by the call that failed with
// the error the system has just left behind (GetLastError, read right there).
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace zemcom::platform::win32 {

// `step` is what failed, for example "cannot be created or opened"; `error` GetLastError()'s
// value right after it.
void appendOpenFailure(std::string_view name, std::string_view step, unsigned long error,
                       ReasonText& out);
// The reason an open gives for a name that cannot be turned into the system's (objectName).
void appendUnnamable(std::string_view name, ReasonText& out);
// The reason an open gives when the library's creation lock could not be had in time.
void appendCreationLockBusy(ReasonText& out);

}  // namespace zemcom::platform::win32
