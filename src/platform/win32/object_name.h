// The wide name under which a named object is created or opened: exactly the library's name
// for it, with no prefix, so it lands in the session's default namespace as the peers expect.
#pragma once

#include <string>
#include <string_view>

namespace zemcom::platform::win32 {

// Names are plain ASCII; anything else is carried over as UTF-8. Empty when the name cannot be
// converted (the open then fails rather than reaching a different object).
[[nodiscard]] std::wstring objectName(std::string_view name);

// The library's own mutex that serialises creating and first initialising a named mapping, so
// that no process ever sees a new block before its start values are written.
inline constexpr std::string_view kCreationLockName = "ZemcomCreationLock";

}  // namespace zemcom::platform::win32
