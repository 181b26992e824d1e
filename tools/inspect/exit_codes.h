// Exit codes of zemcom-inspect; the --help text lists them, scripts and tests rely on them.
// Those it shares with the other tools come from tool_exit_codes.h.
#pragma once

#include "common/tool_exit_codes.h"

namespace zemcom::inspect {

inline constexpr int kExitOk = tools::kExitOk;
inline constexpr int kExitNoBlock = 2;
inline constexpr int kExitUnsafeDirectory = tools::kExitUnusableObjects;
inline constexpr int kExitUsage = tools::kExitUsage;
inline constexpr int kExitNoJournal = tools::kExitCannotWrite;  // the journal cannot be opened
inline constexpr int kExitCannotWriteTrace = tools::kExitCannotWrite;  // EX_CANTCREAT
inline constexpr int kExitBadCapture = tools::kExitBadScript;          // EX_DATAERR: a wrong line
inline constexpr int kExitNoCapture = tools::kExitNoScript;            // EX_NOINPUT: cannot be read

}  // namespace zemcom::inspect
