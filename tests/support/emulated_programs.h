// Programs of the tests' own processor where the tests run under an emulator (qemu-user, for a
// build of another processor): the kernel cannot run such a program by itself, so a test starts
// it through the emulator, as CTest starts the test. Everywhere else a program starts as it is.
#pragma once

#include <string>
#include <vector>

namespace zemcom::test {

// The command line that runs `program` with `arguments`: the emulator's words come first when
// the tests run emulated and `program` is built for the same processor as this test.
[[nodiscard]] std::vector<std::string> commandLineFor(const std::string& program,
                                                      const std::vector<std::string>& arguments);

// The words that run `program` from a shell's command line, each quoted for /bin/sh.
[[nodiscard]] std::string shellWordsFor(const std::string& program);

}  // namespace zemcom::test
