// Device paths on a Linux file system. A device path is absolute, UTF-16 and separates folders
// with "\"; the file system below separates them with "/" and keeps names as UTF-8 bytes. A
// name that holds a "\" or is not valid UTF-8 cannot be written as a device path at all, so it
// is never handed up: turned into a device path it would name some other entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemcom::platform::linux_os {

// "\a\b" -> "/a/b". Nothing when the path is not absolute or holds a 0 unit or a lone
// surrogate.
[[nodiscard]] std::optional<std::string> toPosixPath(std::u16string_view devicePath);

// Appends the UTF-16 form of one UTF-8 name. False (with `out` unchanged) when the name is not
// valid UTF-8 or holds a "\".
[[nodiscard]] bool appendDeviceName(std::string_view utf8Name, std::u16string& out);

// "/a/b" -> "\a\b". Empty when the path is not absolute or cannot be written as a device path.
[[nodiscard]] std::u16string toDevicePath(std::string_view posixPath);

}  // namespace zemcom::platform::linux_os
