#include "support/environment.h"

#include <cstdlib>

namespace zemcom::test {

void setEnvironment(const std::string& name, const std::string& value) {
  // Tests set their variables before they start any thread of their own.
  ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace zemcom::test
