/* A C program against the installed zemcom: loads the library, reads the versions of a new
 * block and leaves a value that it reads back. */
#include <stdio.h>
#include <zemcom/zemcom.h>

#if ZEMCOM_VERSION_NUMBER < 10000 || ZEMCOM_VERSION_NUMBER / 10000 != ZEMCOM_VERSION_MAJOR
#error "ZEMCOM_VERSION_NUMBER does not compare in #if"
#endif

int main(void) {
  static const ZemUnit path[] = {'\\', 'z', 0};
  const uint32_t hostVersion = 5;
  VersionTriple versions = DLL_GetVersion();
  if (versions.moduleVersion != 10110012u || versions.companionVersion != 0 ||
      versions.hostVersion != 0) {
    fprintf(stderr, "unexpected versions %u %u %u\n", (unsigned)versions.moduleVersion,
            (unsigned)versions.companionVersion, (unsigned)versions.hostVersion);
    return 1;
  }
  HX_SetVersion(&hostVersion);
  HX_SetPathToExecuteable(path);
  versions = DLL_GetVersion();
  {
    const ZemString back = PLUGIN_GetPathToExecuteable();
    if (versions.hostVersion != 5 || back.text[0] != '\\' || back.text[1] != 'z' ||
        back.text[2] != 0) {
      fprintf(stderr, "values did not come back\n");
      return 1;
    }
  }
  printf("consumer ok %u %s\n", (unsigned)versions.moduleVersion, ZEMCOM_VERSION_STRING);
  return 0;
}
