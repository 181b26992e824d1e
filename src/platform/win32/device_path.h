// Device paths on Windows. A device path ("\"-separated, no drive letter) is a path that the
// system resolves against the current drive, so it is used as it is; paths that the system
// itself reports (the running executable's, with its drive letter) are used as they are too.
// What the services need is a 0-terminated wide string, and the assurance that the path is
// absolute: a relative one would depend on the process's current folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemcom::platform::win32 {

// The path as a 0-terminated wide string. Nothing when it is empty, holds a 0 unit, or is not
// absolute ("\..." or "X:\...").
[[nodiscard]] std::optional<std::wstring> toWindowsPath(std::u16string_view path);

// The text as a wide string. Nothing when it holds a 0 unit.
[[nodiscard]] std::optional<std::wstring> toWide(std::u16string_view text);

}  // namespace zemcom::platform::win32
