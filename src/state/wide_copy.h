// The wide part of a copy between shared and private memory: 16-byte aligned SSE loads and
// stores, 64 bytes per step, where the processor has them (x86-64). Both vendors document an
// aligned 16-byte SSE access as one access on processors with AVX; older ones split it at worst
// into its aligned 8-byte halves. Either way no aligned 4- or 8-byte field in it is ever torn:
// the same promise as the word-by-word copy, at about a third of its cost for the 3184-byte
// snapshot (bench/README.md).
//
// The moves are written in assembly, not with intrinsics: the compiler may turn a loop of
// plain vector loads and stores into a call of memcpy or a `rep movs`, which promises nothing
// about tearing. Each step is also a compiler barrier (the "memory" clobber), so no load or
// store of the caller moves across it; the processor keeps the order of plain moves anyway.
//
// Under AddressSanitizer and ThreadSanitizer, which cannot see into assembly, and on other
// processors, nothing is copied here and the caller copies word by word, as the sanitizers can
// check.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEMCOM_SANITIZED_ACCESSES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEMCOM_SANITIZED_ACCESSES 1
#endif

namespace zemcom::detail {

#if defined(__x86_64__) && defined(__SSE2__) && !defined(ZEMCOM_SANITIZED_ACCESSES)

inline constexpr bool kWideCopy = true;

// Copies whole 16-byte units from `from` to `to`, both 16-aligned; gives the bytes copied (the
// part of `size` that is a multiple of 16).
inline std::size_t copyWide(unsigned char* to, const unsigned char* from, std::size_t size) {
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    asm volatile(
        "movdqa (%[from]), %%xmm0\n\t"
        "movdqa 16(%[from]), %%xmm1\n\t"
        "movdqa 32(%[from]), %%xmm2\n\t"
        "movdqa 48(%[from]), %%xmm3\n\t"
        "movdqa %%xmm0, (%[to])\n\t"
        "movdqa %%xmm1, 16(%[to])\n\t"
        "movdqa %%xmm2, 32(%[to])\n\t"
        "movdqa %%xmm3, 48(%[to])"
        :
        : [from] "r"(from + i), [to] "r"(to + i)
        : "xmm0", "xmm1", "xmm2", "xmm3", "memory");
  }
  for (; i + 16 <= size; i += 16) {
    asm volatile(
        "movdqa (%[from]), %%xmm0\n\t"
        "movdqa %%xmm0, (%[to])"
        :
        : [from] "r"(from + i), [to] "r"(to + i)
        : "xmm0", "memory");
  }
  return i;
}

#else

inline constexpr bool kWideCopy = false;

inline std::size_t copyWide(unsigned char* /*to*/, const unsigned char* /*from*/,
                            std::size_t /*size*/) {
  return 0;
}

#endif

}  // namespace zemcom::detail
