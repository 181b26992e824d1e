// The few things the inspector asks of the operating system itself, one source per backend
// (console_linux.cpp, console_win32.cpp), chosen by the build.
#pragma once

#include <string>

namespace zemcom::inspect {

// True when standard output is a terminal, which the watch mode then redraws in place.
[[nodiscard]] bool outputIsTerminal();

// From now on Ctrl-C, a request to terminate and the closing of the terminal ask the running
// capture to end (stopRequested() turns true) instead of ending the process, so that it can
// read what is left and close its output. A second such request ends the process at once.
void catchStopRequests();
[[nodiscard]] bool stopRequested();

}  // namespace zemcom::inspect
