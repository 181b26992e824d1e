// Static trace points at the library's exchange events, for system tracers (on Linux, USDT
// probes that perf and bpftrace attach to by name: provider "zemcom", one probe per journal
// event). Where the platform has none, ZEMCOM_PROBE compiles to nothing. An unattached probe
// costs a no-op instruction.
//
//   ZEMCOM_PROBE(name, counter, code, value)   three integer arguments
//   ZEMCOM_PROBE_TEXT(name, text)               one NUL-terminated string
#pragma once

#include "probes.h"
