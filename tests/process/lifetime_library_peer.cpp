// A process that loads the built library and runs the steps given on its command line:
//   set-host-version N   HX_SetVersion
//   print-versions       prints "versions <module> <companion> <host>"
//   ready                prints "ready"
//   hold                 waits until its stdin ends
#include <zemcom/zemcom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "set-host-version") == 0 && i + 1 < argc) {
      const uint32_t version = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      HX_SetVersion(&version);
    } else if (std::strcmp(step, "print-versions") == 0) {
      const VersionTriple v = DLL_GetVersion();
      std::printf("versions %u %u %u\n", v.moduleVersion, v.companionVersion, v.hostVersion);
    } else if (std::strcmp(step, "ready") == 0) {
      std::printf("ready\n");
    } else if (std::strcmp(step, "hold") == 0) {
      std::fflush(stdout);
      while (std::getchar() != EOF) {
      }
    } else {
      std::fprintf(stderr, "unknown step %s\n", step);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
