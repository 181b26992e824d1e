// flock(), retried after an interrupting signal.
#pragma once

#include <sys/file.h>

#include <cerrno>

namespace zemcom::platform::linux_os {

inline int flockRetrying(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace zemcom::platform::linux_os
