#include <io.h>

#include <cstdio>

#include "console.h"

namespace zemcom::inspect {

bool outputIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

}  // namespace zemcom::inspect
