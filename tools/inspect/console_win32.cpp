#include <io.h>

#include <csignal>
#include <cstdio>

#include "console.h"

namespace zemcom::inspect {
namespace {

// Set by the signal handler, so it lives outside any object: the one thing a handler may
// touch.
volatile std::sig_atomic_t stopSignal = 0;

void requestStop(int signal) {
  stopSignal = signal;
  (void)std::signal(signal, SIG_DFL);  // the next request ends the process
}

}  // namespace

bool outputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

void catchStopRequests() {
  for (const int signal : {SIGINT, SIGTERM, SIGBREAK}) (void)std::signal(signal, requestStop);
}

bool stopRequested() { return stopSignal != 0; }

}  // namespace zemcom::inspect
