// A process that loads the built library and follows commands on stdin, one per line:
//   window?          prints "window <value>" (PLUGIN_GetTargetWindowHandle)
//   set-window <n>   HX_SetTargetWindowHandle, prints "ok"
//   versions?        prints "versions <module> <companion> <host>" (DLL_GetVersion)
//   set-host <n>     HX_SetVersion, prints "ok"
//   quit             ends with exit code 0
// It prints "ready" once it runs, that is after the library's load-time attach.
#include <zemcom/zemcom.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

int main() {
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string command;
    std::uint32_t value = 0;
    words >> command >> value;
    if (command == "window?") {
      std::cout << "window " << PLUGIN_GetTargetWindowHandle() << std::endl;
    } else if (command == "set-window") {
      HX_SetTargetWindowHandle(&value);
      std::cout << "ok" << std::endl;
    } else if (command == "versions?") {
      const VersionTriple v = DLL_GetVersion();
      std::cout << "versions " << v.moduleVersion << ' ' << v.companionVersion << ' '
                << v.hostVersion << std::endl;
    } else if (command == "set-host") {
      HX_SetVersion(&value);
      std::cout << "ok" << std::endl;
    } else if (command == "quit") {
      return 0;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 1;
}
