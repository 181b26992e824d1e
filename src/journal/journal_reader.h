// Reading the journal back (for zemcom-inspect --events and for tests): records in the order
// their writers took their tickets, each whole, and the number of those that went by unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "journal/journal.h"
#include "platform/platform.h"

namespace zemcom::journal {

class JournalReader {
 public:
  // Opens the user's journal, creating it when no process holds one yet: processes that load
  // the library later find it. Refused, with the reason, when it cannot be opened.
  static platform::Opening<JournalReader> open(const platform::ObjectNamespace& ns);

  // How long one call of want() keeps the writers writing (at most kLongestLeaseNanoseconds).
  static constexpr std::int64_t kLeaseNanoseconds = 2'000'000'000;
  static_assert(kLeaseNanoseconds <= kLongestLeaseNanoseconds);
  // A record whose writer has not completed it after this long is given up as missed (its
  // writer was stopped or killed in the middle).
  static constexpr std::int64_t kStuckNanoseconds = 100'000'000;

  // Asks every writer for records for the next kLeaseNanoseconds; call it again while reading.
  void want() noexcept;

  // Where reading starts: at the next record written (the default), or at the oldest one still
  // in the ring.
  void startAtNewest() noexcept;
  void startAtOldest() noexcept;

  // Reads up to `capacity` records written since the last call into `out` and returns their
  // number; `missed` grows by the records that went by unread (overwritten before this reader
  // came to them, or given up by their writer). Never waits.
  std::size_t read(Entry* out, std::size_t capacity, std::uint64_t& missed) noexcept;

 private:
  explicit JournalReader(platform::SharedMapping mapping);

  platform::SharedMapping mapping_;
  Layout* layout_;
  std::uint64_t position_ = 0;
  std::uint64_t stuckTicket_ = ~std::uint64_t{0};
  std::int64_t stuckSince_ = 0;
};

}  // namespace zemcom::journal
