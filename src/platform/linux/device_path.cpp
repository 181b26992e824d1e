/*
 * Converts between device paths and the file system's UTF-8 paths, in both directions. Going down,
 * the whole path is transcoded first and its separators are swapped afterwards; going up, the path
 * is split at each "/" and its names are checked and appended one at a time. A path that cannot be
 * converted gives nothing or an empty string, never a partial result.
 */
#include "device_path.h"

#include "platform/launch_primitives.h"
#include "unicode/utf.h"

namespace zemcom::platform::linux_os {

std::optional<std::string> toPosixPath(std::u16string_view devicePath) {
  if (devicePath.empty() || devicePath.front() != u'\\') return std::nullopt;
  auto path = unicode::utf8FromUtf16(devicePath);
  if (!path) return std::nullopt;
  // "\\" is a single byte in UTF-8 and never part of a longer sequence.
  for (char& byte : *path) {
    if (byte == '\\') byte = '/';
  }
  return path;
}

bool appendDeviceName(std::string_view utf8Name, std::u16string& out) {
  // Units are appended as they are read, so a failure midway ("ab\c" fails after "ab") is undone
  // by cutting back to this length.
  const std::size_t before = out.size();
  std::size_t i = 0;
  while (i < utf8Name.size()) {
    const char byte = utf8Name[i];
    // Plain ASCII is by far the most common case; keep it cheap.
    if (static_cast<unsigned char>(byte) < 0x80) {
      if (byte == '\\') {
        out.resize(before);
        return false;
      }
      out.push_back(static_cast<char16_t>(byte));
      ++i;
      continue;
    }
    // The decoder itself moves i past the sequence, so this branch has no increment.
    const auto c = unicode::decodeUtf8(utf8Name, i);
    if (!c) {
      out.resize(before);
      return false;
    }
    unicode::appendUtf16(*c, out);
  }
  return true;
}

std::u16string toDevicePath(std::string_view posixPath) {
  if (posixPath.empty() || posixPath.front() != '/') return {};
  std::u16string out;
  std::size_t start = 0;
  while (start < posixPath.size()) {
    std::size_t slash = posixPath.find('/', start);
    if (slash == std::string_view::npos) slash = posixPath.size();
    // An empty piece is the leading "/" or a repeated one, and each is kept: "/a//b" becomes
    // "\a\\b", and "/a/" keeps its end as "\a\".
    if (slash == start) {
      out.push_back(u'\\');
    } else {
      if (!appendDeviceName(posixPath.substr(start, slash - start), out)) return {};
      if (slash < posixPath.size()) out.push_back(u'\\');
    }
    start = slash + 1;
  }
  return out;
}

}  // namespace zemcom::platform::linux_os

namespace zemcom::platform {

std::string systemPathOf(std::u16string_view devicePath) {
  return linux_os::toPosixPath(devicePath).value_or(std::string());
}

}  // namespace zemcom::platform
