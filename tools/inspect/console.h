// The few things the inspector asks of the operating system itself, one source per backend
// (console_linux.cpp, console_win32.cpp), chosen by the build.
#pragma once

#include <string>

namespace zemcom::inspect {

// True when standard output is a terminal, which the watch mode then redraws in place.
[[nodiscard]] bool outputIsTerminal();

}  // namespace zemcom::inspect
