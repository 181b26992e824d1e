// Access to fields of the shared block. Another process may write any field at any moment, so
// every access is atomic at the field's own width: 8- and 32-bit fields with one aligned load
// or store, wider records word by word. A reader therefore sees each single field either old
// or new, never torn; records that span several words are not atomic as a whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// Adds to a 32-bit counter in one atomic read-modify-write; gives the new value.
inline std::int32_t addShared(std::int32_t& field, std::int32_t delta) {
  return std::atomic_ref<std::int32_t>(field).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Copies a record between shared and private memory. Both addresses and the size are multiples
// of 4 for every record of the block; anything else is copied byte by byte.
inline void copyShared(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  const bool wordAligned =
      ((reinterpret_cast<std::uintptr_t>(to) | reinterpret_cast<std::uintptr_t>(from) | size) &
       3U) == 0;
  if (wordAligned) {
    for (std::size_t i = 0; i < size; i += 4) {
      auto* fromWord = reinterpret_cast<std::uint32_t*>(const_cast<unsigned char*>(from + i));
      auto* toWord = reinterpret_cast<std::uint32_t*>(to + i);
      std::atomic_ref<std::uint32_t>(*toWord).store(
          std::atomic_ref<std::uint32_t>(*fromWord).load(std::memory_order_relaxed),
          std::memory_order_relaxed);
    }
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      storeShared(to[i], loadShared(from[i]));
    }
  }
  std::atomic_thread_fence(std::memory_order_acq_rel);
}

}  // namespace zemcom
