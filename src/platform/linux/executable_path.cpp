// The running executable's path, from the kernel's own record of it.
#include <unistd.h>

#include <string>

#include "device_path.h"
#include "platform/launch_primitives.h"

namespace zemcom::platform {

std::u16string executablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return linux_os::toDevicePath(buffer);
    }
    // Possibly cut short: try again with room to spare.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zemcom::platform
