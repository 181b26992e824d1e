#include "device_path.h"

#include <cstdint>

namespace zemcom::platform::linux_os {
namespace {

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at `i`, advancing it; false on any ill-formed sequence (overlong
// forms, surrogates and values beyond U+10FFFF included).
bool decodeUtf8(std::string_view s, std::size_t& i, char32_t& c) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    c = lead;
    ++i;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(byte)) return false;
    c = (c << 6) | (byte & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += length;
  return true;
}

}  // namespace

std::optional<std::string> toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == 0) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size()) return std::nullopt;
      const char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    appendUtf8(c, out);
  }
  return out;
}

std::optional<std::string> toPosixPath(std::u16string_view devicePath) {
  if (devicePath.empty() || devicePath.front() != u'\\') return std::nullopt;
  auto path = toUtf8(devicePath);
  if (!path) return std::nullopt;
  // "\\" is a single byte in UTF-8 and never part of a longer sequence.
  for (char& byte : *path) {
    if (byte == '\\') byte = '/';
  }
  return path;
}

bool appendDeviceName(std::string_view utf8Name, std::u16string& out) {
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
    char32_t c = 0;
    if (!decodeUtf8(utf8Name, i, c)) {
      out.resize(before);
      return false;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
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
