/*
 * Sets an environment variable for this process; an empty value removes it.
 */
#include <cstdlib>

#include "support/environment.h"

namespace zemcom::test {

void setEnvironment(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

}  // namespace zemcom::test
