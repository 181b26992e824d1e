// Access to fields of the shared block. Another process may write any field at any moment, so
// every access is atomic at the field's own width: 8- and 32-bit fields with one aligned load
// or store, wider records word by word. A reader therefore sees each single field either old
// or new, never torn; records that span several words are not atomic as a whole.
//
// Ordering: a field is often what tells a peer that others are ready (the counter a snapshot
// carries, hostRunning, companionWaiting, monitoringActive, the command code), and the peer may
// read it with no lock and no event in between. So every store of a field is a release and
// every load an acquire: a peer that sees the new value also sees whatever this thread wrote
// before it, the word-by-word copies included. On x86 both are plain moves; ARM reorders plain
// stores and loads, and there each costs a barrier, which the exchange's rates (a frame every
// few milliseconds, a request now and then) bear without notice.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "state/wide_copy.h"

namespace zemcom {

template <typename T>
[[nodiscard]] inline T loadShared(const T& field) {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4));
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

template <typename T>
inline void storeShared(T& field, T value) {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4));
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Adds to a 32-bit counter in one atomic read-modify-write; gives the new value. A peer may
// have left any value there, so the sum wraps at 2^32 (in unsigned arithmetic, which is
// defined) instead of overflowing. Acquire and release: a raise publishes what was written
// before it (a tap's fields before the counter that makes the companion's turn stale), and the
// writer that raises after another sees that one's fields.
inline std::int32_t addShared(std::int32_t& field, std::int32_t delta) {
  const std::int32_t before =
      std::atomic_ref<std::int32_t>(field).fetch_add(delta, std::memory_order_acq_rel);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(before) +
                                   static_cast<std::uint32_t>(delta));
}

namespace detail {

template <typename Word>
inline void copyWord(unsigned char* to, const unsigned char* from) {
  auto* fromWord = reinterpret_cast<Word*>(const_cast<unsigned char*>(from));
  auto* toWord = reinterpret_cast<Word*>(to);
  std::atomic_ref<Word>(*toWord).store(
      std::atomic_ref<Word>(*fromWord).load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace detail

// Copies a record between shared and private memory without tearing any aligned 8- or 32-bit
// field in it. The words are copied with relaxed order, the cheapest atomic access: a copy
// publishes nothing by itself. A writer whose copy a peer must see whole makes a release
// after it (a raise of changeCounter, a store of a flag, setting an event), and a reader
// copies after the acquire that tells it the record is ready. Every record of the block is
// 4-aligned with a size that is a multiple of 4; such copies go by aligned 16-byte units where
// both sides allow it and the processor has them (state/wide_copy.h), by aligned 8-byte words
// where both sides allow that (an aligned 8-byte load holds two whole 32-bit fields) and by
// 4-byte words otherwise. Anything else is copied byte by byte.
inline void copyShared(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  const auto toAddress = reinterpret_cast<std::uintptr_t>(to);
  const auto fromAddress = reinterpret_cast<std::uintptr_t>(from);
  std::size_t i = 0;
  if (((toAddress | fromAddress | size) & 3U) == 0) {
    if (((toAddress ^ fromAddress) & 7U) == 0) {
      if ((toAddress & 7U) != 0 && size >= 4) {
        detail::copyWord<std::uint32_t>(to, from);
        i = 4;
      }
      if (detail::kWideCopy && ((toAddress ^ fromAddress) & 15U) == 0) {
        if (((toAddress + i) & 15U) != 0 && i + 8 <= size) {
          detail::copyWord<std::uint64_t>(to + i, from + i);
          i += 8;
        }
        if (((toAddress + i) & 15U) == 0) i += detail::copyWide(to + i, from + i, size - i);
      }
      for (; i + 8 <= size; i += 8) detail::copyWord<std::uint64_t>(to + i, from + i);
    }
    for (; i < size; i += 4) detail::copyWord<std::uint32_t>(to + i, from + i);
  } else {
    for (; i < size; ++i) storeShared(to[i], loadShared(from[i]));
  }
}

}  // namespace zemcom
