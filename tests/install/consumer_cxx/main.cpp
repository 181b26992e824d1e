// A C++ program against the installed zemcom: loads the library, reads the versions of a new
// block and leaves a value that it reads back.
#include <zemcom/zemcom.h>
#if defined(CONSUMER_USES_PRESENCE)
#include <zemcom/zemcom_presence.h>
#endif

#include <cstdint>
#include <cstdio>

int main() {
  const VersionTriple fresh = DLL_GetVersion();
  if (fresh.moduleVersion != 10110012u || fresh.companionVersion != 0 || fresh.hostVersion != 0) {
    std::fprintf(stderr, "unexpected versions %u %u %u\n", fresh.moduleVersion,
                 fresh.companionVersion, fresh.hostVersion);
    return 1;
  }
  const std::uint32_t companionVersion = 7;
  PLUGIN_SetVersion(&companionVersion);
  const ZemUnit path[] = u"\\cxx";
  HX_SetPathToExecuteable(path);
  const ZemString back = PLUGIN_GetPathToExecuteable();
  if (DLL_GetVersion().companionVersion != 7 || back.text[0] != u'\\' || back.text[3] != u'x' ||
      back.text[4] != 0) {
    std::fprintf(stderr, "values did not come back\n");
    return 1;
  }
#if defined(CONSUMER_USES_PRESENCE)
  // A companion announces its window (the CMake package's zemcom::zemcom_presence); the
  // announcement lasts while the object does.
  const zemcom::AnnouncedWindow window(u"Tarvex");
  if (!window.announced()) {
    std::fprintf(stderr, "window not announced\n");
    return 1;
  }
#endif
  std::printf("consumer ok %u %s\n", fresh.moduleVersion, ZEMCOM_VERSION_STRING);
  return 0;
}
