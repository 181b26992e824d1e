// The running executable's path, as the system reports it (with its drive letter: that is the
// one form that names the file whatever the current drive is).
#include <string>

#include "platform/launch_primitives.h"
#include "windows_api.h"

namespace zemcom::platform {

std::u16string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
    }
    // Cut short: try again with room to spare.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zemcom::platform
