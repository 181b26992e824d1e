// Setting an environment variable for helper processes that a test starts (setenv on POSIX,
// _putenv_s on Windows, where an empty value removes the variable).
#pragma once

#include <string>

namespace zemcom::test {

void setEnvironment(const std::string& name, const std::string& value);

}  // namespace zemcom::test
