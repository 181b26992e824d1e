/*
 * Converts UTF-8 to UTF-16 in two calls: the first only measures, the second fills a string of
 * exactly that size.
 */
#include "object_name.h"

#include "windows_api.h"

namespace zemcom::platform::win32 {

std::wstring objectName(std::string_view name) {
  if (name.empty()) return {};
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                          static_cast<int>(name.size()), nullptr, 0);
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 yield zero here, where replacement characters could
  // let two bad names meet.
  if (units <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                        wide.data(), units);
  return wide;
}

}  // namespace zemcom::platform::win32
