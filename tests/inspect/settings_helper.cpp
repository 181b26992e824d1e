// A process that loads the library and leaves values in the block, as a host (--role host) or
// a companion (--role companion) would, or that is a running host (--role running-host: from
// HX_Init_V01 until its stdin closes, then HX_Exit_V01). Prints "ready", then obeys "volume N"
// lines (answering "done") until its stdin closes.
#include <zemcom/zemcom.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "helper_values.h"

namespace values = zemcom::test::inspect_values;

int main(int argc, char** argv) {
  const std::string role = argc == 3 && std::string(argv[1]) == "--role" ? argv[2] : "";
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
  } else {
    std::cerr << "usage: zemcom_settings_helper --role host|companion|running-host\n";
    return 64;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("volume ", 0) == 0) {
      const auto volume = static_cast<std::int32_t>(std::stol(line.substr(7)));
      HX_SetVolume(&volume);
      std::cout << "done" << std::endl;
    }
  }
  if (role == "running-host") HX_Exit_V01();
  return 0;
}
