// The record of participants: which processes of the user take part as the host or as a
// companion right now, and what each host's launcher did last. It lies in a named mapping of
// the library's own beside the block ("ZemcomParticipants"; no peer of the original platform
// knows it, and the 3184-byte block stays as it is), shared by every process of the user that
// has the library loaded, and read by zemcom-inspect.
//
// A process takes a slot of its own when it first takes a role: it claims a free slot, or one
// whose process has ended, by one compare-and-swap on the slot's claim word, and writes
// everything else of the slot alone. Whether a slot's process still runs is never stored: a
// reader asks the system whether the process of that id that began at that time runs
// (platform/processes.h). So a process that ended, a kill included, never counts as taking
// part, and a forked child, which has an id of its own, never counts as its parent. Every word
// is read and written atomically; a reader bounds every length and count it meets, so a
// peer's garbage costs it a wrong row, never a crash.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zemcom::participants {

inline constexpr std::string_view kMappingName = "ZemcomParticipants";
inline constexpr std::uint32_t kMagic = 0x54524150U;  // "PART"
inline constexpr std::uint32_t kLayoutVersion = 1;

// Roles, as bits of a slot's roles word.
inline constexpr std::uint32_t kHostRole = 1;
inline constexpr std::uint32_t kCompanionRole = 2;

// Every process reaches these words directly: an atomic that needed a lock would take a lock of
// its own process only.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// A UTF-8 text in atomic words, zero-padded; cut to the capacity.
template <std::size_t Words>
struct Text {
  std::array<std::atomic<std::uint64_t>, Words> words;

  static constexpr std::size_t kBytes = Words * 8;

  void store(std::string_view text) noexcept {
    for (std::size_t w = 0; w < Words; ++w) {
      std::uint64_t word = 0;
      for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t at = w * 8 + b;
        if (at < text.size())
          word |= std::uint64_t{static_cast<unsigned char>(text[at])} << (8 * b);
      }
      words[w].store(word, std::memory_order_relaxed);
    }
  }
  [[nodiscard]] std::string load() const {
    std::string text;
    for (std::size_t w = 0; w < Words; ++w) {
      const std::uint64_t word = words[w].load(std::memory_order_relaxed);
      for (std::size_t b = 0; b < 8; ++b) {
        const char c = static_cast<char>((word >> (8 * b)) & 0xFFU);
        if (c == '\0') return text;
        text.push_back(c);
      }
    }
    return text;
  }
};

// What a launch request of a host did; the inspector names them.
enum class LaunchResult : std::uint32_t {
  none = 0,                // no request yet
  windowFound = 1,         // a companion window exists: nothing done
  companionAttached = 2,   // a companion takes part: nothing done
  startedOneRuns = 3,      // a program a launcher started still runs: nothing done
  searchFailedBefore = 4,  // locating failed before in this process: nothing located
  notFound = 5,            // the search found nothing that may be started
  watching = 6,            // started; watched to see whether it takes part or ends at once
  tookPart = 7,            // started, and it took part as a companion (or showed its window)
  running = 8,             // started, and it still ran when the watch ended
  endedAtStart = 9,        // started, but it ended at once (value: its exit status)
  startFailed = 10,        // found, but it did not start
  outOfMemory = 11,        // given up for want of memory
};

// A refusal of the trust rule during the search (platform::Distrust and what it looked at).
struct RefusalRecord {
  std::atomic<std::uint32_t> why;
  std::atomic<std::uint32_t> owner;
  std::atomic<std::uint32_t> group;
  std::atomic<std::uint32_t> mode;
  Text<24> path;
};

inline constexpr std::size_t kRefusalsKept = 4;

// A host's last launch request. Written by the slot's process only, under its sequence (odd
// while written), so a reader copies it and keeps the copy when the sequence was even and the
// same before and after.
struct LaunchRecord {
  std::atomic<std::uint32_t> sequence;
  std::atomic<std::uint32_t> result;  // LaunchResult
  std::atomic<std::int64_t> time;     // steady clock, nanoseconds
  std::atomic<std::int64_t> value;    // a process id, an exit status
  // The program this host started last, while it may still run.
  std::atomic<std::uint32_t> startedId;
  std::atomic<std::uint32_t> refusalCount;  // of the last search, also those not kept
  std::atomic<std::uint64_t> startedStart;
  Text<32> path;  // the program found
  std::array<RefusalRecord, kRefusalsKept> refusals;
};

struct alignas(64) Slot {
  // (generation << 32) | process id; id 0: free. The generation grows with each claim, so a
  // claim decided on an old look fails.
  std::atomic<std::uint64_t> claim;
  // When the slot's process began (platform::processStartTime); 0 until written.
  std::atomic<std::uint64_t> processStart;
  std::atomic<std::uint32_t> roles;
  // Calls of the companion's drawing thread in its paint call right now.
  std::atomic<std::uint32_t> paintWaits;
  std::atomic<std::int64_t> since;  // when the slot was claimed, steady clock, nanoseconds
  Text<8> program;                  // the process's executable file name
  LaunchRecord launch;
};

inline constexpr std::uint32_t kSlotCount = 16;

struct Header {
  std::atomic<std::uint32_t> magic;
  std::atomic<std::uint32_t> layoutVersion;
  std::atomic<std::uint32_t> slotCount;
  std::atomic<std::uint32_t> slotSize;
};

struct Layout {
  Header header;
  std::array<Slot, kSlotCount> slots;
};
inline constexpr std::size_t kMappingSize = sizeof(Layout);

[[nodiscard]] constexpr std::uint32_t processOf(std::uint64_t claim) {
  return static_cast<std::uint32_t>(claim & 0xFFFFFFFFU);
}
[[nodiscard]] constexpr std::uint64_t claimed(std::uint64_t previous, std::uint32_t processId) {
  return ((previous >> 32U) + 1) << 32U | processId;
}

}  // namespace zemcom::participants
