/*
 * Sleeps by repeating backend steps until the deadline is reached, so a short step cannot end it
 * early.
 */
#include "platform/backend.h"
#include "platform/deadline.h"
#include "platform/platform.h"

namespace zemcom::platform {

void sleepUntil(const Deadline& deadline) {
  while (!deadline.reached()) backend::sleepTowards(deadline);
}

void sleepFor(Milliseconds duration) { sleepUntil(Deadline(duration)); }

}  // namespace zemcom::platform
