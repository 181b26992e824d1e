// USDT probes (<sys/sdt.h>): a no-op instruction and a note in the library that names the
// probe and where its arguments are; tracers find them with the library's path.
#pragma once

#include <sys/sdt.h>

#define ZEMCOM_PROBE(name, counter, code, value) STAP_PROBE3(zemcom, name, counter, code, value)
#define ZEMCOM_PROBE_TEXT(name, text) STAP_PROBE1(zemcom, name, text)
