// The library's entry routine on Windows: the loader calls it with the process attach and
// detach, and for every thread that starts or ends.
#include "platform/module_entry.h"
#include "windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // A load whose named objects cannot be opened fails, and the loader unloads the library.
      return zemcom::platform::attachLibrary(false) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // Unmaps the block and closes its mapping, whether the library is unloaded or the
      // process ends; the list lock and the events stay open until the process is gone.
      zemcom::platform::detachLibrary();
      return TRUE;
    default:
      // Threads starting and ending change nothing.
      return TRUE;
  }
}
