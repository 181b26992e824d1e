// What differs by platform in the launcher's road over the real system (the stand-in
// companion, the host and the test in tests/process): how a started program names itself and
// what it inherited, and what the starting host keeps of it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zemcom::test {

// A started stand-in's report of its own start: its arguments and, where the platform tells,
// the descriptors it was given.
[[nodiscard]] std::string standInStartLine(int argc, char** argv);

// Whether `line`, a stand-in's report, is the start of the program built at `programPath` with
// the single argument "Start_Silent_POI" and nothing inherited beyond the standard streams. On
// Windows the program names itself as the system reports it (a drive letter, "\" between
// folders); elsewhere by the path it was built at.
[[nodiscard]] ::testing::AssertionResult isSilentStartOf(const std::string& line,
                                                         const std::string& programPath);

// True when the calling process has no child left that it would have to reap: the launcher
// detaches what it starts (Linux). A Windows process keeps no children to reap.
[[nodiscard]] bool noChildToReap();

}  // namespace zemcom::test
