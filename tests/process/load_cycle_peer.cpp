// Loads and unloads the built library again and again, as a plug-in host does, and reports what
// the process holds after the first cycle and after the last:
//   load_cycle_peer zemcom|control LIBRARY CYCLES [DESCRIPTOR_LIMIT]
// prints "first <handles> <mappings>", "last <handles> <mappings>" and "live <n>", the number of
// cycles whose load was live: for zemcom, DLL_GetVersion reported the module version; for the
// control library (load_cycle_control.cpp), it answered. With a limit, the process may have no
// more descriptors open than that (Linux; "no-limit" where there is none).
#include <zemcom/zemcom.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/loaded_library.h"
#include "support/process_resources.h"

namespace {

using GetVersion = VersionTriple(ZEM_CALL*)();
using ControlAlive = int (*)();

// Whether the loaded library answers as a live one.
bool live(const zemcom::test::LoadedLibrary& library, bool control) {
  if (control) {
    auto alive = reinterpret_cast<ControlAlive>(library.symbol("zemcom_control_alive"));
    return alive != nullptr && alive() == 1;
  }
  auto getVersion = reinterpret_cast<GetVersion>(library.symbol("DLL_GetVersion"));
  return getVersion != nullptr && getVersion().moduleVersion == ZEM_MODULE_VERSION;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: load_cycle_peer zemcom|control LIBRARY CYCLES [DESCRIPTOR_LIMIT]\n");
    return 64;
  }
  const bool control = std::string_view(argv[1]) == "control";
  const char* path = argv[2];
  const long cycles = std::strtol(argv[3], nullptr, 10);
  if (argc > 4 && !zemcom::test::limitOpenDescriptors(std::strtoul(argv[4], nullptr, 10))) {
    std::printf("no-limit\n");
  }
  zemcom::test::ProcessResources first;
  long liveLoads = 0;
  for (long cycle = 0; cycle < cycles; ++cycle) {
    zemcom::test::LoadedLibrary library(path);
    if (!library.loaded()) {
      std::printf("load %ld failed: %s\n", cycle, library.error().c_str());
      return 1;
    }
    if (live(library, control)) ++liveLoads;
    if (!library.unload()) {
      std::printf("unload %ld failed\n", cycle);
      return 1;
    }
    if (cycle == 0) first = zemcom::test::processResources();
  }
  const zemcom::test::ProcessResources last = zemcom::test::processResources();
  std::printf("first %zu %zu\nlast %zu %zu\nlive %ld\n", first.handles, first.mappings,
              last.handles, last.mappings, liveLoads);
  return 0;
}
