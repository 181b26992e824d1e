/*
 * Replaces the global operator new and delete for the whole program and makes one chosen
 * allocation fail. Each form of new ends in one of two helpers, which first ask a shared atomic
 * countdown whether this request is the one to refuse. Arming sets the countdown, and disarming
 * stops it and reports whether it ran out. Allocations of every thread count towards it.
 */
#include "allocation/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace zemcom::test::allocation {
namespace {

// Allocations still to pass before the one that fails; negative: none fails.
std::atomic<long> passing{-1};
std::atomic<bool> hit{false};

// Takes one step of the countdown. After arm(3) it holds 2: two requests pass, the third finds 0,
// fails and leaves -1, so later ones pass again.
bool failsNow() {
  long left = passing.load(std::memory_order_relaxed);
  while (left >= 0) {
    // A failed exchange reloads `left`, so two threads can't both claim the same step.
    if (passing.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 0) return false;
      hit.store(true, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void* allocate(std::size_t size) noexcept {
  if (failsNow()) return nullptr;
  // malloc(0) may give null, which the callers would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (failsNow()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment for aligned_alloc: 20 bytes at 16 become 32.
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

}  // namespace

void arm(long n) {
  hit.store(false, std::memory_order_relaxed);
  passing.store(n - 1, std::memory_order_relaxed);
}

bool disarm() {
  passing.store(-1, std::memory_order_relaxed);
  // The flag stays set until the next arm().
  return hit.load(std::memory_order_relaxed);
}

}  // namespace zemcom::test::allocation

using zemcom::test::allocation::allocate;
using zemcom::test::allocation::allocateAligned;

// Throws at once without calling a new-handler, so a refused request is not retried.
void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* memory = allocateAligned(size, alignment)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* memory = allocateAligned(size, alignment)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
// Memory from malloc and aligned_alloc alike goes back through free, so every form of delete can
// ignore size and alignment.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
