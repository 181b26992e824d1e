// A process that loads the built library, sets and reads the block's settings as a host or a
// companion would, and follows commands on stdin, one per line.
//
// Usage: zemcom_settings_peer [--role host|companion|running-host]
//   host           leaves the host's values of support/settings_peer.h in the block: volume,
//                  host version, target window, path, speaking
//   companion      leaves the companion's version in the block
//   running-host   a running host: HX_Init_V01 now, HX_Exit_V01 when it ends
// Without a role it leaves the block as it finds it.
//
// It prints "ready" once it runs, that is after the library's load-time attach, and then
// follows these commands:
//   window?          prints "window <value>" (PLUGIN_GetTargetWindowHandle)
//   set-window <n>   HX_SetTargetWindowHandle, prints "ok"
//   versions?        prints "versions <module> <companion> <host>" (DLL_GetVersion)
//   set-host <n>     HX_SetVersion, prints "ok"
//   set-volume <n>   HX_SetVolume, prints "ok"
//   quit             ends with exit code 0, as the end of its stdin does
#include <zemcom/zemcom.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "support/peer_roles.h"
#include "support/settings_peer.h"

namespace {

namespace values = zemcom::test::settings_values;

// Leaves the role's values in the block; false for a role it does not know.
bool takeRole(const std::string& role) {
  if (role == "host") {
    HX_SetVolume(&values::kVolume);
    HX_SetVersion(&values::kHostVersion);
    HX_SetTargetWindowHandle(&values::kTargetWindow);
    HX_SetPathToExecuteable(values::kPath);
    HX_SpeakOutStart();
  } else if (role == "companion") {
    PLUGIN_SetVersion(&values::kCompanionVersion);
  } else if (role == "running-host") {
    HX_Init_V01();
  } else if (!role.empty()) {
    return false;
  }
  return true;
}

// Reads the value after a setter's command and sets it; answers "ok".
template <typename Value>
void setFrom(std::istream& words, void(ZEM_CALL* set)(const Value*)) {
  Value value = 0;
  words >> value;
  set(&value);
  std::cout << "ok" << std::endl;
}

// Follows one command; false for quit.
bool follow(const std::string& command, std::istream& words) {
  if (command == "window?") {
    std::cout << "window " << PLUGIN_GetTargetWindowHandle() << std::endl;
  } else if (command == "set-window") {
    setFrom(words, HX_SetTargetWindowHandle);
  } else if (command == "versions?") {
    const VersionTriple v = DLL_GetVersion();
    std::cout << "versions " << v.moduleVersion << ' ' << v.companionVersion << ' ' << v.hostVersion
              << std::endl;
  } else if (command == "set-host") {
    setFrom(words, HX_SetVersion);
  } else if (command == "set-volume") {
    setFrom(words, HX_SetVolume);
  } else if (command == "quit") {
    return false;
  } else {
    std::cout << "unknown " << command << std::endl;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool roleGiven = argc == 3 && std::string(argv[1]) == "--role";
  const std::string role = roleGiven ? argv[2] : "";
  if ((argc != 1 && !roleGiven) || !takeRole(role)) {
    std::cerr << "usage: zemcom_settings_peer [--role host|companion|running-host]\n";
    return 64;
  }
  std::cout << "ready" << std::endl;
  zemcom::test::peer::followCommands(follow);
  if (role == "running-host") HX_Exit_V01();
  return 0;
}
