#include <signal.h>
#include <unistd.h>

#include "console.h"

namespace zemcom::inspect {
namespace {

// Set by the signal handler, so it lives outside any object: the one thing a handler may
// touch.
volatile sig_atomic_t stopSignal = 0;

void requestStop(int signal) { stopSignal = signal; }

}  // namespace

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void catchStopRequests() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  // The first request is caught; the next one finds the default again and ends the process.
  action.sa_flags = SA_RESETHAND;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool stopRequested() { return stopSignal != 0; }

}  // namespace zemcom::inspect
