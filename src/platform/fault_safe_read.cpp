// Reading a caller's record without risking a fault. A record that lies on the calling
// thread's own stack, between this call's frame and the stack's top, is memory that the
// thread's live frames hold: it is mapped and readable for as long as they run, whatever
// other threads do, so it is copied as it is, with no system call (hosts usually hand their
// frame description over in a local variable). Anything else, including a record on another
// stack (a signal handler's, a coroutine's) or one that runs past the stack's top, the
// backend has the kernel copy, which refuses an unreadable page instead of faulting.
#include <cstdint>
#include <cstring>

#include "platform/backend.h"
#include "platform/platform.h"

namespace zemcom::platform {
namespace {

// `frame` is the address of this call's own frame on the stack it runs on.
bool liesOnTheLiveStack(std::uintptr_t frame, const void* source, std::size_t size) {
  const std::optional<backend::StackRange> stack = backend::currentThreadStack();
  if (!stack) return false;
  // This call must run on the thread's stack itself: on a signal stack or a coroutine's, the
  // memory between the frame and the thread stack's top is not the thread's live frames.
  if (frame < stack->low || frame >= stack->high) return false;
  const auto begin = reinterpret_cast<std::uintptr_t>(source);
  return begin >= frame && begin <= stack->high && size <= stack->high - begin;
}

}  // namespace

bool faultSafeRead(void* destination, const void* source, std::size_t size) {
  if (size == 0) return true;
  if (liesOnTheLiveStack(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), source,
                         size)) {
    std::memcpy(destination, source, size);
    return true;
  }
  return backend::copyByKernel(destination, source, size);
}

}  // namespace zemcom::platform
