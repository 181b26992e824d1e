// The one rule of every timed operation of this layer (an event's wait, a mutex's lock), written
// once over a backend's single attempts: an attempt that ends before the deadline without
// success is made again for what remains, and a refusal by the system counts as a time-out
// that comes only when the time has passed. So a timed operation never ends early, never
// reports a failure as success, and a caller that repeats it never spins.
#pragma once

#include "platform/deadline.h"
#include "platform/platform.h"

namespace zemcom::platform {

// What one attempt of a backend gave.
enum class Attempt {
  succeeded,  // signalled, locked
  timedOut,   // not yet (or not at all without waiting), possibly before the deadline
  refused,    // the system refused: waiting again would fail again
};

// `first` is the outcome of one attempt made without waiting. When it did not succeed and
// `timeout` is not 0, `waitUntil(deadline)` is made until it succeeds or the deadline has
// passed. True when an attempt succeeded.
template <typename WaitUntil>
bool completeWithin(Attempt first, Milliseconds timeout, WaitUntil&& waitUntil) {
  if (first == Attempt::succeeded) return true;
  if (timeout.count() <= 0) return false;
  const Deadline deadline(timeout);
  Attempt attempt = first;
  while (attempt == Attempt::timedOut) {
    attempt = waitUntil(deadline);
    if (attempt == Attempt::timedOut && deadline.reached()) return false;
  }
  if (attempt == Attempt::succeeded) return true;
  sleepUntil(deadline);
  return false;
}

}  // namespace zemcom::platform
