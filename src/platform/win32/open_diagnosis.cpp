// Why a named kernel object could not be created or opened: the system's own error, which the
// failing call has just left behind.
#include <string>

#include "platform/platform.h"
#include "windows_api.h"

namespace zemcom::platform {

std::string ObjectNamespace::explainOpenFailure(std::string_view name) const {
  const DWORD error = ::GetLastError();
  std::string text = "the object \"";
  text.append(name);
  text += "\" cannot be created or opened in ";
  text += describe();
  if (error == ERROR_INVALID_HANDLE) {
    text += ": the name is taken by an object of another kind";
  } else {
    text += " (Windows error " + std::to_string(error) + ")";
  }
  return text;
}

}  // namespace zemcom::platform
