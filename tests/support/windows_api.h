// <windows.h> for the Windows tests and their helper programs, trimmed as the library itself
// includes it: through its one include of it.
#pragma once

#include "platform/win32/windows_api.h"
