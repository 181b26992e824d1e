/* A program of the build machine that stands in for a test program of the emulated processor
 * where the library itself starts that program (a stand-in companion): the kernel cannot run
 * the real one, so this one runs it through the emulator, as the kernel's binfmt_misc would. It
 * stays the same process, with the same arguments (argv[0] included), environment and
 * descriptors: what the started program reports of its start is what the library gave.
 *
 * Built by the tests' CMake code with the build machine's compiler, with
 *   ZEMCOM_EMULATOR_WORDS  the emulator's words, as C strings separated by commas
 *   ZEMCOM_GUEST_PROGRAM   the real program, as a C string */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static const char* const emulator[] = {ZEMCOM_EMULATOR_WORDS};
  const size_t words = sizeof emulator / sizeof emulator[0];
  char** line = calloc(words + 3 + (size_t)argc, sizeof *line);
  if (line == NULL || argc < 1) return 127;
  size_t n = 0;
  for (size_t i = 0; i < words; ++i) line[n++] = (char*)emulator[i];
  line[n++] = "-0";
  line[n++] = argv[0];
  line[n++] = (char*)ZEMCOM_GUEST_PROGRAM;
  for (int i = 1; i < argc; ++i) line[n++] = argv[i];
  line[n] = NULL;
  execv(line[0], line);
  perror("emulated_start: cannot start the emulator");
  return 127;
}
