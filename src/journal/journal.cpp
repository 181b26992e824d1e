#include "journal/journal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace zemcom::journal {
namespace {

// A writer still inside a slot two laps after it claimed it has stopped or died: its slot may be
// taken over (its late stores, should it ever go on, fail the check).
constexpr std::uint64_t kLapsBeforeTakeOver = 2;

// The header's words are written once, by the initialiser of a new mapping, which runs under
// the objects' creation lock: every process that maps the journal later does so after that
// lock's system calls, which order the stores before its loads. Relaxed loads suffice.
bool layoutFits(const Header& header) {
  return header.magic.load(std::memory_order_relaxed) == kMagic &&
         header.layoutVersion.load(std::memory_order_relaxed) == kLayoutVersion &&
         header.slotCount.load(std::memory_order_relaxed) == kSlotCount &&
         header.slotSize.load(std::memory_order_relaxed) == sizeof(Slot);
}

// The writing thread, as the standard library names it, folded to 32 bits; 0 is left for "not
// recorded". A reader only tells threads apart by it, so a hash serves.
std::uint32_t currentThreadKey() noexcept {
  const std::uint64_t hash = std::hash<std::thread::id>{}(std::this_thread::get_id());
  const auto folded = static_cast<std::uint32_t>(hash ^ (hash >> 32U));
  return folded != 0 ? folded : 1;
}

}  // namespace

platform::Opening<platform::SharedMapping> openJournalMapping(const platform::ObjectNamespace& ns) {
  // Relaxed stores: see layoutFits.
  auto initialise = [](void* memory) {
    auto& header = static_cast<Layout*>(memory)->header;
    header.magic.store(kMagic, std::memory_order_relaxed);
    header.layoutVersion.store(kLayoutVersion, std::memory_order_relaxed);
    header.slotCount.store(kSlotCount, std::memory_order_relaxed);
    header.slotSize.store(sizeof(Slot), std::memory_order_relaxed);
  };
  auto mapping = platform::SharedMapping::openFixedSize(ns, kJournalName, kMappingSize, initialise);
  // A journal of another layout (another version of the library) is left to its own readers.
  if (mapping && !layoutFits(static_cast<Layout*>(mapping->address())->header)) {
    platform::ReasonText why;
    why.append("the journal ").append(kJournalName).append(" in ").append(ns.describe());
    why.append(" holds another layout (another version of the library)");
    return platform::Opening<platform::SharedMapping>::failed(why);
  }
  return mapping;
}

Journal::Journal(std::optional<platform::SharedMapping> mapping) noexcept
    : mapping_(std::move(mapping)), lease_(&noLease_) {
  if (mapping_) {
    auto* layout = static_cast<Layout*>(mapping_->address());
    header_ = &layout->header;
    lease_ = &header_->leaseUntil;
    slots_ = layout->slots.data();
  }
}

void Journal::write(Event event, std::int32_t counter, std::int32_t code, std::int64_t value,
                    std::string_view text) noexcept {
  if (slots_ == nullptr) return;
  // The lease publishes nothing but itself: a writer that sees a reader's new lease a moment
  // late (on a processor that reorders, such as ARM) only leaves out records from before the
  // reader could have asked for them. Relaxed, so that the journal off costs a plain load.
  std::int64_t lease = lease_->load(std::memory_order_relaxed);
  if (lease == 0) return;
  const std::int64_t now = steadyNanoseconds();
  if (now > lease || lease - now > kLongestLeaseNanoseconds) {
    // The last reader has gone, or the lease is garbage that would keep every process writing
    // for good: back to the one load per event point until a reader asks again. The exchange
    // fails when a reader renewed the lease meanwhile; one word, so relaxed.
    lease_->compare_exchange_strong(lease, 0, std::memory_order_relaxed);
    return;
  }

  Entry entry;
  entry.time = now;
  entry.processId = processId_.get();
  entry.threadKey = currentThreadKey();
  entry.event = static_cast<std::uint16_t>(event);
  entry.side = sideOf(event);
  entry.counter = counter;
  entry.code = code;
  entry.value = value;
  entry.textLength = static_cast<std::uint8_t>(std::min(text.size(), kTextBytes));
  if (entry.textLength > 0) std::memcpy(entry.text.data(), text.data(), entry.textLength);
  std::array<std::uint64_t, Slot::kWords> words{};
  encode(entry, words);

  // The ticket only has to be unique, which every atomic increment is; what a record holds is
  // published by its slot's sequence below, not by the ticket.
  const std::uint64_t ticket = header_->next.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = slots_[ticket % kSlotCount];
  // Taking the slot (odd sequence) orders nothing by itself: the fence after it does.
  std::uint64_t seen = slot.sequence.load(std::memory_order_relaxed);
  for (;;) {
    // A sequence of no ticket taken so far is a peer's garbage: the slot is simply taken.
    const bool garbage = seen > sequenceComplete(header_->next.load(std::memory_order_relaxed));
    if (!garbage) {
      // A later lap has the slot already: this writer was held up for a whole lap.
      if (seen >= sequenceWriting(ticket)) return;
      const bool busy = (seen & 1U) != 0;
      if (busy && ticketOfSequence(seen) + kLapsBeforeTakeOver * kSlotCount > ticket) return;
    }
    if (slot.sequence.compare_exchange_weak(seen, sequenceWriting(ticket),
                                            std::memory_order_relaxed)) {
      break;
    }
  }
  // The odd sequence is visible before any word changes. The fence pairs with the reader's
  // acquire fence between its copy of the words and its second load of the sequence: a reader
  // whose copy holds any word stored below then sees this odd sequence (or a later one) and
  // drops the copy. Without it a weakly ordered processor (ARM) may make a word visible before
  // the odd sequence, and a reader could take a half-written record for the old whole one;
  // x86 keeps stores in order, so no x86 test shows the difference.
  std::atomic_thread_fence(std::memory_order_release);
  // Each word is atomic on its own; the order among them does not matter.
  for (std::size_t i = 0; i < Slot::kWords; ++i) {
    slot.words[i].store(words[i], std::memory_order_relaxed);
  }
  slot.check.store(checkOf(ticket, words), std::memory_order_relaxed);
  std::uint64_t mine = sequenceWriting(ticket);
  // Release: the words and the check are visible to whoever loads the complete sequence with
  // acquire. Fails only when a later writer took the slot over: then its record stands, not
  // this one.
  slot.sequence.compare_exchange_strong(mine, sequenceComplete(ticket), std::memory_order_release,
                                        std::memory_order_relaxed);
}

// The turn's words are this process's and only its drawing thread touches them: relaxed.
void Journal::turnTaken(std::int32_t counter) noexcept {
  turnCounter_.store(counter, std::memory_order_relaxed);
  turnTakenAt_.store(steadyNanoseconds(), std::memory_order_relaxed);
}

std::optional<Journal::EndedTurn> Journal::turnEnded() noexcept {
  const std::int64_t taken = turnTakenAt_.exchange(0, std::memory_order_relaxed);
  if (taken == 0) return std::nullopt;
  return EndedTurn{turnCounter_.load(std::memory_order_relaxed), steadyNanoseconds() - taken};
}

}  // namespace zemcom::journal
