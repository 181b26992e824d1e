/* A program of a user's that starts a thread of its own (POSIX threads, as mingw-w64 gives
 * them) and asks the library from there: built with -pthread, with and without -static. */
#include <pthread.h>
#include <stdio.h>
#include <zemcom/zemcom.h>

static void* ask(void* out) {
  *(VersionTriple*)out = DLL_GetVersion();
  return NULL;
}

int main(void) {
  pthread_t thread;
  VersionTriple versions = {0, 0, 0};
  if (pthread_create(&thread, NULL, ask, &versions) != 0) return 1;
  pthread_join(thread, NULL);
  printf("threads ok %u\n", (unsigned)versions.moduleVersion);
  return versions.moduleVersion == ZEM_MODULE_VERSION ? 0 : 1;
}
