#include "journal/journal_reader.h"

#include <atomic>

namespace zemcom::journal {

platform::Opening<JournalReader> JournalReader::open(const platform::ObjectNamespace& ns) {
  auto mapping = openJournalMapping(ns);
  if (!mapping) {
    platform::ReasonText why;
    why.append(mapping.reason());
    return platform::Opening<JournalReader>::failed(why);
  }
  return platform::Opening<JournalReader>::opened(JournalReader(std::move(*mapping)));
}

JournalReader::JournalReader(platform::SharedMapping mapping)
    : mapping_(std::move(mapping)), layout_(static_cast<Layout*>(mapping_.address())) {
  startAtNewest();
}

void JournalReader::want() noexcept {
  std::atomic<std::int64_t>& lease = layout_->header.leaseUntil;
  const std::int64_t now = steadyNanoseconds();
  const std::int64_t until = now + kLeaseNanoseconds;
  // One word that publishes nothing else (Journal::write): relaxed.
  std::int64_t current = lease.load(std::memory_order_relaxed);
  // Another reader's longer lease stands, unless it runs further than any reader may ask.
  auto replaces = [&] { return current < until || current - now > kLongestLeaseNanoseconds; };
  while (replaces() && !lease.compare_exchange_weak(current, until, std::memory_order_relaxed)) {
  }
}

// The ticket counter only tells how far to look: writers take tickets with relaxed increments,
// so it publishes nothing, and each record is published by its slot's sequence (read below).
// A head read a moment late leaves the newest records for the next read.
void JournalReader::startAtNewest() noexcept {
  position_ = layout_->header.next.load(std::memory_order_relaxed);
}

void JournalReader::startAtOldest() noexcept {
  const std::uint64_t head = layout_->header.next.load(std::memory_order_relaxed);
  position_ = head > kSlotCount ? head - kSlotCount : 0;
}

std::size_t JournalReader::read(Entry* out, std::size_t capacity, std::uint64_t& missed) noexcept {
  const std::uint64_t head = layout_->header.next.load(std::memory_order_relaxed);
  if (head < position_) {
    position_ = head;  // the ring was made anew
  } else if (head - position_ > kSlotCount) {
    missed += head - kSlotCount - position_;
    position_ = head - kSlotCount;
  }
  std::size_t count = 0;
  std::array<std::uint64_t, Slot::kWords> words{};
  while (position_ < head && count < capacity) {
    Slot& slot = layout_->slots[position_ % kSlotCount];
    const std::uint64_t wanted = sequenceComplete(position_);
    // Acquire: pairs with the writer's release of the complete sequence, so the words copied
    // below are at least that record's.
    const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
    if (before == wanted) {
      for (std::size_t i = 0; i < Slot::kWords; ++i) {
        words[i] = slot.words[i].load(std::memory_order_relaxed);
      }
      const std::uint64_t check = slot.check.load(std::memory_order_relaxed);
      // Keeps the copy above the second load of the sequence (ARM could otherwise load the
      // sequence first and a word of a newer writer after it) and pairs with the writer's
      // release fence: a copy that holds a newer writer's word sees its odd sequence here.
      std::atomic_thread_fence(std::memory_order_acquire);
      const std::uint64_t after = slot.sequence.load(std::memory_order_relaxed);
      if (after == wanted && check == checkOf(position_, words)) {
        out[count++] = decode(position_, words);
      } else {
        ++missed;  // overwritten while it was copied
      }
      ++position_;
    } else if (before > wanted) {
      ++missed;  // a later lap has the slot
      ++position_;
    } else {
      // Its writer has the ticket but has not completed the record: wait for it, unless it has
      // been at it for so long that it must have stopped.
      const std::int64_t now = steadyNanoseconds();
      if (stuckTicket_ != position_) {
        stuckTicket_ = position_;
        stuckSince_ = now;
        break;
      }
      if (now - stuckSince_ < kStuckNanoseconds) break;
      ++missed;
      ++position_;
    }
  }
  return count;
}

}  // namespace zemcom::journal
