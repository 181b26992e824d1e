#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace zemcom::platform {
namespace {

struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

}  // namespace

bool startDetachedThread(ThreadEntry entry, void* argument) {
  // The start record lives on the heap only until the new thread has copied it.
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        const ThreadStart copy = *static_cast<ThreadStart*>(raw);
        delete static_cast<ThreadStart*>(raw);
        // Nobody joins the thread, so nobody reads what it ends with.
        (void)copy.entry(copy.argument);
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) delete start;
  return rc == 0;
}

}  // namespace zemcom::platform
