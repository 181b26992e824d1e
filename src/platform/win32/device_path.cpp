/*
 * Converts UTF-16 paths and text for use with Windows: toWindowsPath first insists on an absolute
 * path and then leaves the copying to toWide, while systemPathOf produces UTF-8 and turns a failed
 * conversion into an empty string.
 */
#include "device_path.h"

#include "platform/launch_primitives.h"
#include "unicode/utf.h"

namespace zemcom::platform::win32 {
namespace {

// wchar_t is a UTF-16 unit on Windows, so the text is copied unit by unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

bool isDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

bool isAbsolute(std::u16string_view path) {
  if (!path.empty() && path.front() == u'\\') return true;
  // "C:\x" passes but "C:x" does not, since that form depends on the drive's current folder.
  return path.size() >= 3 && isDriveLetter(path[0]) && path[1] == u':' && path[2] == u'\\';
}

}  // namespace

std::optional<std::wstring> toWide(std::u16string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (const char16_t unit : text) {
    // A 0 unit inside the text would end the string early for a reader that stops at the
    // terminator.
    if (unit == 0) return std::nullopt;
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return wide;
}

std::optional<std::wstring> toWindowsPath(std::u16string_view path) {
  if (!isAbsolute(path)) return std::nullopt;
  return toWide(path);
}

}  // namespace zemcom::platform::win32

namespace zemcom::platform {

std::string systemPathOf(std::u16string_view devicePath) {
  return unicode::utf8FromUtf16(devicePath).value_or(std::string());
}

}  // namespace zemcom::platform
