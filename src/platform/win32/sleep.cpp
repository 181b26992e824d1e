#include <algorithm>

#include "platform/backend.h"
#include "wait_milliseconds.h"
#include "windows_api.h"

namespace zemcom::platform {

// Sleep() may end up to a clock tick early; the caller sleeps again for what remains.
void backend::sleepTowards(const Deadline& deadline) {
  ::Sleep(std::max<DWORD>(win32::waitMilliseconds(deadline), 1));
}

}  // namespace zemcom::platform
