/* A program against the installed Windows package. It refers to every export of ZEMCOM.dll,
 * so it links only when the import library resolves each of them as the compiler names it
 * (decorated on 32-bit Windows), then calls some that return records by value, and announces
 * the companion's window through zemcom_presence.dll. */
#include <stdio.h>
#include <windows.h>
#include <zemcom/zemcom.h>
#include <zemcom/zemcom_presence.h>

typedef void (*AnyEntry)(void);

static const AnyEntry entries[] = {
#define ZEM_EXPORT(name) (AnyEntry) name,
#include "all_exports.h"
#undef ZEM_EXPORT
};

int main(void) {
  static const ZemUnit path[] = {'\\', 'z', 0};
  static const ZemUnit title[] = {'T', 'a', 'r', 'v', 'e', 'x', 0};
  const uint32_t hostVersion = 5;
  const size_t count = sizeof entries / sizeof entries[0];
  size_t i;
  for (i = 0; i < count; ++i) {
    if (entries[i] == NULL) {
      fprintf(stderr, "entry %u is null\n", (unsigned)i);
      return 1;
    }
  }

  HX_SetVersion(&hostVersion);
  HX_SetPathToExecuteable(path);
  {
    const VersionTriple versions = DLL_GetVersion();
    const ZemString back = PLUGIN_GetPathToExecuteable();
    const PositionRecord position =
        TARVEX_Get_GPS_V01(ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3);
    const unsigned char* bytes = (const unsigned char*)&position;
    size_t b;
    if (versions.moduleVersion != ZEM_MODULE_VERSION || versions.hostVersion != 5 ||
        back.text[0] != '\\' || back.text[1] != 'z' || back.text[2] != 0) {
      fprintf(stderr, "values did not come back\n");
      return 1;
    }
    for (b = 0; b < sizeof position; ++b) {
      if (bytes[b] != 0) {
        fprintf(stderr, "a new block has no position\n");
        return 1;
      }
    }
  }

  {
    ZemWindowPresence* presence = zem_announce_window(title);
    if (presence == NULL || FindWindowW(NULL, L"Tarvex") == NULL) {
      fprintf(stderr, "the announced window is not found\n");
      return 1;
    }
    zem_withdraw_window(presence);
    if (FindWindowW(NULL, L"Tarvex") != NULL) {
      fprintf(stderr, "the withdrawn window is still found\n");
      return 1;
    }
  }
  printf("consumer ok %u entries %u\n", (unsigned)DLL_GetVersion().moduleVersion, (unsigned)count);
  return 0;
}
