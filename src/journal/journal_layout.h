// The journal: a fixed-size ring in one named mapping, shared by every process of the user
// that has the library loaded. While a reader wants it (its lease runs), each exchange event is
// written as one record; while nobody reads, an event point costs one load and a branch.
//
// Writers never wait for anyone: a writer takes the next ticket, claims the ticket's slot and
// fills it. Each slot carries a sequence word (odd while its record is written, even when it is
// complete) and a check word over the record, so a reader copies a record and keeps it only
// when both still agree with the ticket it asked for: it is never shown a torn record, and it
// learns how many records went by before it could read them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zemcom::journal {

// Who an event belongs to.
enum class Side : std::uint8_t { host = 1, companion = 2, library = 3 };

// Every event, with its side. The fields that matter (change counter, code, value) are given
// where each is written; docs/journal.md lists them.
#define ZEMCOM_JOURNAL_EVENTS(X) \
  X(libraryLoaded, library)      \
  X(libraryInert, library)       \
  X(libraryUnloaded, library)    \
  X(hostStarted, host)           \
  X(hostEnded, host)             \
  X(framePublished, host)        \
  X(frameDropped, host)          \
  X(frameFinished, host)         \
  X(noticeSent, host)            \
  X(positionStored, host)        \
  X(positionDropped, host)       \
  X(commandReceived, host)       \
  X(commandReplied, host)        \
  X(searchRun, host)             \
  X(companionStarted, host)      \
  X(companionRefused, host)      \
  X(turnTaken, companion)        \
  X(turnFinished, companion)     \
  X(noticeSeen, companion)       \
  X(commandSent, companion)      \
  X(commandAnswered, companion)  \
  X(commandTimedOut, companion)  \
  X(companionCutOff, companion)  \
  X(roleTaken, library)          \
  X(searchRefused, host)         \
  X(launchSkipped, host)

#define ZEMCOM_JOURNAL_EVENT_ENUM(name, side) name,
enum class Event : std::uint16_t { ZEMCOM_JOURNAL_EVENTS(ZEMCOM_JOURNAL_EVENT_ENUM) };
#undef ZEMCOM_JOURNAL_EVENT_ENUM

#define ZEMCOM_JOURNAL_EVENT_NAME(name, side) std::string_view(#name),
inline constexpr std::array kEventNames = {ZEMCOM_JOURNAL_EVENTS(ZEMCOM_JOURNAL_EVENT_NAME)};
#undef ZEMCOM_JOURNAL_EVENT_NAME

#define ZEMCOM_JOURNAL_EVENT_SIDE(name, side) Side::side,
inline constexpr std::array kEventSides = {ZEMCOM_JOURNAL_EVENTS(ZEMCOM_JOURNAL_EVENT_SIDE)};
#undef ZEMCOM_JOURNAL_EVENT_SIDE

inline constexpr std::size_t kEventCount = kEventNames.size();

[[nodiscard]] constexpr Side sideOf(Event event) {
  return kEventSides[static_cast<std::size_t>(event)];
}

// The name of the mapping, beside the block's.
inline constexpr std::string_view kJournalName = "ZemcomJournal";
inline constexpr std::uint32_t kMagic = 0x4C4E524AU;  // "JRNL"
inline constexpr std::uint32_t kLayoutVersion = 1;

// The text a record carries: a tap's text, the reason a library is inert (UTF-8, cut).
inline constexpr std::size_t kTextBytes = 72;

// Every process reaches these words directly: an atomic that needed a lock would take a lock of
// its own process only.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// One record, as it lies in its slot: 128 bytes, every word read and written atomically.
struct alignas(64) Slot {
  // sequenceWriting(t) while the record of ticket t is written, sequenceComplete(t) once it is
  // complete; 0 never written.
  std::atomic<std::uint64_t> sequence;
  static constexpr std::size_t kWords = 14;
  // time, pid/event/side, counter/code, value, text, thread: see encode() in record_codec.h.
  std::array<std::atomic<std::uint64_t>, kWords> words;
  // Mixes the ticket and the words: a record that two writers wrote over each other fails it.
  std::atomic<std::uint64_t> check;
};
static_assert(sizeof(Slot) == 128);

// A slot's sequence for ticket t: odd while its record is written, even once it is complete, and
// growing with the ticket, so that a reader tells an older or newer lap's record from the one it
// asked for.
[[nodiscard]] constexpr std::uint64_t sequenceWriting(std::uint64_t ticket) {
  return 2 * ticket + 1;
}
[[nodiscard]] constexpr std::uint64_t sequenceComplete(std::uint64_t ticket) {
  return 2 * ticket + 2;
}
// The ticket whose record a sequence other than 0 is of, written or complete.
[[nodiscard]] constexpr std::uint64_t ticketOfSequence(std::uint64_t sequence) {
  return (sequence - 1) / 2;
}
static_assert(ticketOfSequence(sequenceWriting(7)) == 7 &&
              ticketOfSequence(sequenceComplete(7)) == 7);

// The ticket and the lease each on a cache line of their own: every writer changes the one,
// readers the other, and neither should slow the other down.
struct alignas(64) Header {  // NOLINT(clang-analyzer-optin.performance.Padding)
  std::atomic<std::uint32_t> magic;
  std::atomic<std::uint32_t> layoutVersion;
  std::atomic<std::uint32_t> slotCount;
  std::atomic<std::uint32_t> slotSize;
  // The next ticket; ticket t lives in slot t % slotCount.
  alignas(64) std::atomic<std::uint64_t> next;
  // Until when (steady clock, nanoseconds) a reader wants records; 0: nobody reads. A reader
  // renews it while it follows, so a reader that dies turns the journal off within its lease.
  // A lease further ahead than kLongestLease is a peer's garbage, and writers end it.
  alignas(64) std::atomic<std::int64_t> leaseUntil;
};
static_assert(sizeof(Header) == 192);

// The longest a reader may ask the writers to go on writing without asking again.
inline constexpr std::int64_t kLongestLeaseNanoseconds = 10'000'000'000;

// 8192 records of 128 bytes: about a second of the busiest exchange, a megabyte in all.
inline constexpr std::uint32_t kSlotCount = 8192;

struct Layout {
  Header header;
  std::array<Slot, kSlotCount> slots;
};
inline constexpr std::size_t kMappingSize = sizeof(Layout);

}  // namespace zemcom::journal
