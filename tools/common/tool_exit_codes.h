// The exit codes that every zemcom tool gives alike (zemcom-inspect, zemcom-sim and the demo);
// each tool's --help lists the ones it gives. Scripts and tests rely on them. They follow
// sysexits.h where it has a code of that meaning.
#pragma once

namespace zemcom::tools {

inline constexpr int kExitOk = 0;
// The library's objects directory cannot be used: a symlink, another owner, open to others,
// or out of reach. The library is inert there.
inline constexpr int kExitUnusableObjects = 3;
inline constexpr int kExitUsage = 64;          // EX_USAGE: the command line is not valid
inline constexpr int kExitBadScript = 65;      // EX_DATAERR: a script with a fault in it
inline constexpr int kExitNoScript = 66;       // EX_NOINPUT: a script that cannot be read
inline constexpr int kExitNoPeer = 69;         // EX_UNAVAILABLE: the peer never took part
inline constexpr int kExitMissingPart = 72;    // EX_OSFILE: a file of the tool itself is missing
inline constexpr int kExitCannotWrite = 73;    // EX_CANTCREAT: a report that cannot be written
inline constexpr int kExitHostRunning = 75;    // EX_TEMPFAIL: another host runs there
inline constexpr int kExitPeerBrokeRule = 76;  // EX_PROTOCOL: the peer broke a rule

}  // namespace zemcom::tools
