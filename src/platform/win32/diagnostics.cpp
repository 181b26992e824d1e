// A developer's line for the debugger (DebugView, a debugger's output window, or wine's
// WINEDEBUG=+debugstr), in UTF-16 from a fixed buffer.
#include <array>

#include "platform/platform.h"
#include "windows_api.h"

namespace zemcom::platform {

void writeDiagnostic(std::string_view line) {
  std::array<wchar_t, 512> wide{};
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                          wide.data(), static_cast<int>(wide.size() - 1));
  if (units <= 0) return;
  wide[static_cast<std::size_t>(units)] = L'\0';
  ::OutputDebugStringW(wide.data());
}

}  // namespace zemcom::platform
