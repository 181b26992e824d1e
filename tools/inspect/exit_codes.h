// Exit codes of zemcom-inspect; the --help text lists them, scripts and tests rely on them.
#pragma once

namespace zemcom::inspect {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNoBlock = 2;
inline constexpr int kExitUnsafeDirectory = 3;
inline constexpr int kExitUsage = 64;

}  // namespace zemcom::inspect
