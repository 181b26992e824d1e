// The exit codes that every zemcom tool gives alike (zemcom-inspect, the demo host); each
// tool's --help lists them with its own. Scripts and tests rely on them. 64 is sysexits'
// EX_USAGE.
#pragma once

namespace zemcom::tools {

inline constexpr int kExitOk = 0;
// The library's objects directory cannot be used: a symlink, another owner, open to others,
// or out of reach. The library is inert there.
inline constexpr int kExitUnusableObjects = 3;
inline constexpr int kExitUsage = 64;

}  // namespace zemcom::tools
