// zemcom-inspect --events: the live journal followed, or a saved capture read back, shown as a
// table or JSON lines, or written as a trace file for the trace viewers.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zemcom::inspect {

struct EventOptions {
  bool json = false;
  double sinceSeconds = -1;    // below 0: from now on (live), from the start (a capture)
  double durationSeconds = 0;  // 0: no bound
  unsigned count = 0;          // 0: no bound
  std::vector<std::string> sides;
  std::vector<std::string> kinds;
  std::string tracePath;    // empty: a table or JSON lines on standard output
  std::string capturePath;  // empty: the live journal; "-": standard input
  std::string producer;     // who wrote the trace, with its version
};

// Follows the journal of `ns` until a bound is reached or a stop is requested (Ctrl-C); the
// process's exit code.
[[nodiscard]] int followJournal(const platform::ObjectNamespace& ns, const EventOptions& options);

// Reads the capture named in `options`; the process's exit code.
[[nodiscard]] int readCapture(const EventOptions& options);

}  // namespace zemcom::inspect
