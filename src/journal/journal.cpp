#include "journal/journal.h"

#include <algorithm>
#include <cstring>

namespace zemcom::journal {
namespace {

constexpr std::uint64_t writing(std::uint64_t ticket) { return 2 * ticket + 1; }
constexpr std::uint64_t complete(std::uint64_t ticket) { return 2 * ticket + 2; }

// A writer still inside a slot two laps after it claimed it has stopped or died: its slot may be
// taken over (its late stores, should it ever go on, fail the check).
constexpr std::uint64_t kLapsBeforeTakeOver = 2;

bool layoutFits(const Header& header) {
  return header.magic.load(std::memory_order_relaxed) == kMagic &&
         header.layoutVersion.load(std::memory_order_relaxed) == kLayoutVersion &&
         header.slotCount.load(std::memory_order_relaxed) == kSlotCount &&
         header.slotSize.load(std::memory_order_relaxed) == sizeof(Slot);
}

}  // namespace

std::optional<platform::SharedMapping> openJournalMapping(const platform::ObjectNamespace& ns) {
  auto initialise = [](void* memory) {
    auto& header = static_cast<Layout*>(memory)->header;
    header.magic.store(kMagic, std::memory_order_relaxed);
    header.layoutVersion.store(kLayoutVersion, std::memory_order_relaxed);
    header.slotCount.store(kSlotCount, std::memory_order_relaxed);
    header.slotSize.store(sizeof(Slot), std::memory_order_relaxed);
  };
  auto mapping = platform::SharedMapping::openFixedSize(ns, kJournalName, kMappingSize, initialise);
  // A journal of another layout (another version of the library) is left to its own readers.
  if (mapping && !layoutFits(static_cast<Layout*>(mapping->address())->header)) return std::nullopt;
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
  std::int64_t lease = lease_->load(std::memory_order_relaxed);
  if (lease == 0) return;
  const std::int64_t now = steadyNanoseconds();
  if (now > lease || lease - now > kLongestLeaseNanoseconds) {
    // The last reader has gone, or the lease is garbage that would keep every process writing
    // for good: back to the one load per event point until a reader asks again.
    lease_->compare_exchange_strong(lease, 0, std::memory_order_relaxed);
    return;
  }

  Entry entry;
  entry.time = now;
  entry.processId = processId_.get();
  entry.event = static_cast<std::uint16_t>(event);
  entry.side = sideOf(event);
  entry.counter = counter;
  entry.code = code;
  entry.value = value;
  entry.textLength = static_cast<std::uint8_t>(std::min(text.size(), kTextBytes));
  if (entry.textLength > 0) std::memcpy(entry.text.data(), text.data(), entry.textLength);
  std::array<std::uint64_t, Slot::kWords> words{};
  encode(entry, words);

  const std::uint64_t ticket = header_->next.fetch_add(1, std::memory_order_relaxed);
  Slot& slot = slots_[ticket % kSlotCount];
  std::uint64_t seen = slot.sequence.load(std::memory_order_relaxed);
  for (;;) {
    // A sequence of no ticket taken so far is a peer's garbage: the slot is simply taken.
    const bool garbage = seen > complete(header_->next.load(std::memory_order_relaxed));
    if (!garbage) {
      // A later lap has the slot already: this writer was held up for a whole lap.
      if (seen >= writing(ticket)) return;
      const bool busy = (seen & 1U) != 0;
      if (busy && (seen - 1) / 2 + kLapsBeforeTakeOver * kSlotCount > ticket) return;
    }
    if (slot.sequence.compare_exchange_weak(seen, writing(ticket), std::memory_order_relaxed)) {
      break;
    }
  }
  // The odd sequence is visible before any word changes.
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t i = 0; i < Slot::kWords; ++i) {
    slot.words[i].store(words[i], std::memory_order_relaxed);
  }
  slot.check.store(checkOf(ticket, words), std::memory_order_relaxed);
  std::uint64_t mine = writing(ticket);
  // Fails only when a later writer took the slot over: then its record stands, not this one.
  slot.sequence.compare_exchange_strong(mine, complete(ticket), std::memory_order_release,
                                        std::memory_order_relaxed);
}

void Journal::turnTaken(std::int32_t counter) noexcept {
  turnCounter_.store(counter, std::memory_order_relaxed);
  turnTakenAt_.store(steadyNanoseconds(), std::memory_order_relaxed);
}

std::optional<Journal::EndedTurn> Journal::turnEnded() noexcept {
  const std::int64_t taken = turnTakenAt_.exchange(0, std::memory_order_relaxed);
  if (taken == 0) return std::nullopt;
  return EndedTurn{turnCounter_.load(std::memory_order_relaxed), steadyNanoseconds() - taken};
}

// Words: 0 time; 1 process id, event, side, text length; 2 counter, code; 3 value; 4.. text.
void encode(const Entry& entry, std::array<std::uint64_t, Slot::kWords>& words) noexcept {
  words[0] = static_cast<std::uint64_t>(entry.time);
  words[1] = std::uint64_t{entry.processId} | (std::uint64_t{entry.event} << 32U) |
             (std::uint64_t{static_cast<std::uint8_t>(entry.side)} << 48U) |
             (std::uint64_t{entry.textLength} << 56U);
  words[2] = std::uint64_t{static_cast<std::uint32_t>(entry.counter)} |
             (std::uint64_t{static_cast<std::uint32_t>(entry.code)} << 32U);
  words[3] = static_cast<std::uint64_t>(entry.value);
  static_assert(kTextBytes <= (Slot::kWords - 4) * sizeof(std::uint64_t));
  std::memcpy(&words[4], entry.text.data(), kTextBytes);
}

Entry decode(std::uint64_t ticket, const std::array<std::uint64_t, Slot::kWords>& words) noexcept {
  Entry entry;
  entry.ticket = ticket;
  entry.time = static_cast<std::int64_t>(words[0]);
  entry.processId = static_cast<std::uint32_t>(words[1]);
  entry.event = static_cast<std::uint16_t>(words[1] >> 32U);
  entry.side = static_cast<Side>(static_cast<std::uint8_t>(words[1] >> 48U));
  // A length beyond the field (a writer of another build) is cut to it.
  entry.textLength = static_cast<std::uint8_t>(
      std::min<std::uint64_t>(words[1] >> 56U, static_cast<std::uint64_t>(kTextBytes)));
  entry.counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[2]));
  entry.code = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[2] >> 32U));
  entry.value = static_cast<std::int64_t>(words[3]);
  std::memcpy(entry.text.data(), &words[4], kTextBytes);
  return entry;
}

std::uint64_t checkOf(std::uint64_t ticket,
                      const std::array<std::uint64_t, Slot::kWords>& words) noexcept {
  // A multiply-and-fold mix: any changed word, or the same words under another ticket, gives
  // another check with overwhelming likelihood.
  std::uint64_t mix = ticket * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
  for (const std::uint64_t word : words) {
    mix ^= word;
    mix *= 0xFF51AFD7ED558CCDULL;
    mix ^= mix >> 33U;
  }
  return mix;
}

}  // namespace zemcom::journal
