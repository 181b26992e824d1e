#include <unistd.h>

#include "console.h"

namespace zemcom::inspect {

bool outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace zemcom::inspect
